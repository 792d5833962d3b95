#pragma once
// The role rights editor drawn by the Qt backend on the offscreen platform, docked as the program
// docks it, and worked as the user works it: clicks on the rights, the tabs and the buttons, text
// typed into its boxes.

#include "AdminPictures.h"
#include "RoleEditorSupport.h"

#include "../Qt/QtTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

namespace admin_test {

class RoleEditorOnScreen : public RoleEditorFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    RoleEditorFixture::SetUp();
    main_->SetBounds(0, 0, 860, 820);
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
  }
  void TearDown() override {
    RoleEditorFixture::TearDown();
    qt_.reset();
  }

  static void Compare(const QImage& picture, const std::string& name) { ExpectAdminPicture(picture, name); }

  std::unique_ptr<qt_test::TQtSession> qt_;
};

// The row of the rights grid that shows that action on that table; -1 without one.
inline int RightRow(QAbstractItemView& rights, const QString& action, const QString& table) {
  QAbstractItemModel* m = rights.model();
  for (int r = 0; r < m->rowCount(); ++r)
    if (m->data(m->index(r, 0)).toString() == action && m->data(m->index(r, 1)).toString() == table) return r;
  return -1;
}

// Everything in the editor's text box replaced by what the user types.
inline void Retype(const TControl& edit, const QString& text) {
  QWidget* w = qt_test::FocusWidgetOf(edit);
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton);
  QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w, Qt::Key_Delete);
  qt_test::TypeText(w, text);
  Application->ProcessMessages();
}

// A condition added in the filter as the user adds it: the field (given by its data) and the
// operation picked with the mouse in their lists, the value typed, then "+" clicked.
inline void AddFilterCondition(const TfrmRole& f, const QString& field, const QString& operation, const QString& value) {
  QWidget* peer = qtui::WidgetOf(*f.dbFilter);
  ASSERT_NE(peer, nullptr);
  const auto boxes = peer->findChildren<QComboBox*>();
  ASSERT_EQ(boxes.size(), 2);
  const int at = boxes[0]->findData(field);
  ASSERT_GE(at, 0) << field.toStdString() << " is offered";
  ASSERT_EQ(qt_test::PickAtArrow(boxes[0], boxes[0]->itemText(at)), "");
  ASSERT_EQ(boxes[0]->currentData().toString(), field) << "picked";
  ASSERT_EQ(qt_test::PickAtArrow(boxes[1], operation), "");
  auto* edit = peer->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  QTest::mouseClick(edit, Qt::LeftButton);
  qt_test::TypeText(edit, value);
  QPushButton* plus = nullptr;
  for (QPushButton* b : peer->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("+")) plus = b;
  ASSERT_NE(plus, nullptr);
  QTest::mouseClick(plus, Qt::LeftButton);
  Application->ProcessMessages();
}

class RoleEditorInput : public RoleEditorOnScreen {
 protected:
  // The editor as the user meets it: opened from the roles, its timer left to tick.
  TfrmRole* OpenTicking(double id) {
    TfrmRole* f = OpenRole(id);
    if (f == nullptr) return nullptr;
    qt_test::LetTimersRun(600);
    EXPECT_EQ(f->mdRolesActions->Tag(), 100) << "the panes follow the focused right";
    return f;
  }
  // A click on the right that shows that action on that table.
  static void ClickRight(TfrmRole& f, const QString& action, const QString& table) {
    QAbstractItemView* rights = qt_test::ItemViewOf(*f.grdTables);
    ASSERT_NE(rights, nullptr);
    const int row = RightRow(*rights, action, table);
    ASSERT_GE(row, 0) << action.toStdString() << " | " << table.toStdString();
    QTest::mouseClick(rights->viewport(), Qt::LeftButton, Qt::NoModifier,
                      rights->visualRect(rights->model()->index(row, 0)).center());
    Application->ProcessMessages();
  }
  static void ClickTab(const TcxPageControl& pages, const QString& caption) {
    QTabBar* bar = qtui::WidgetOf(pages)->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    for (int i = 0; i < bar->count(); ++i)
      if (bar->tabText(i) == caption) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(i).center());
        Application->ProcessMessages();
        return;
      }
    FAIL() << "no tab " << caption.toStdString();
  }
  static QStringList FilterItems(const TfrmRole& f) {
    QStringList items;
    auto* tree = qtui::WidgetOf(*f.dbFilter)->findChild<QTreeWidget*>();
    if (tree == nullptr || tree->topLevelItemCount() == 0) return items;
    for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i) items << tree->topLevelItem(0)->child(i)->text(0);
    return items;
  }
};

}  // namespace admin_test
