#pragma once
// What the strip of open windows shows on the screen, tab by tab from the left.

#include "App/WindowsPanelManager.h"

#include "../Qt/QtTestSupport.h"

#include <QLineEdit>

#include <algorithm>
#include <vector>

namespace strip_test {

// The part of the widget that its window shows: its rectangle in the window's coordinates, cut by
// every widget that holds it.
inline QRect ShownPart(QWidget* widget) {
  QWidget* top = widget->window();
  QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
  for (QWidget* up = widget->parentWidget(); up != nullptr && up != top; up = up->parentWidget())
    shown &= QRect(up->mapTo(top, QPoint(0, 0)), up->size());
  return widget->isVisible() ? shown : QRect();
}

inline QLineEdit* CaptionOf(const TWindowsPanelManagerButton& tab) {
  QWidget* edit = qtui::WidgetOf(*tab.Edit);
  return edit != nullptr ? edit->findChild<QLineEdit*>() : nullptr;
}

// The tabs in the order the user sees them; each must show the start of its window's caption
// (cut with "…" only where the caption is longer than a tab).
inline std::vector<TWindowsPanelManagerButton*> ExpectEveryTabReadable(const TWindowsPanelManager& strip) {
  std::vector<TWindowsPanelManagerButton*> tabs;
  for (int i = 0; i < strip.Count(); ++i) tabs.push_back(strip.Items(i));
  std::sort(tabs.begin(), tabs.end(), [](auto* a, auto* b) { return a->Panel->Left() < b->Panel->Left(); });
  for (TWindowsPanelManagerButton* tab : tabs) {
    const QString caption = qt_test::Q(tab->Form->Caption());
    SCOPED_TRACE(caption.toStdString());
    QLineEdit* line = CaptionOf(*tab);
    if (line == nullptr) {
      ADD_FAILURE() << "a tab without its caption box";
      continue;
    }
    const QString start = caption.left(6) + QStringLiteral("…");
    EXPECT_GE(ShownPart(line).width(), QFontMetrics(line->font()).horizontalAdvance(start));
    EXPECT_TRUE(caption.startsWith(line->text().chopped(line->text().endsWith(u'…') ? 1 : 0)))
        << line->text().toStdString();
  }
  return tabs;
}

}  // namespace strip_test
