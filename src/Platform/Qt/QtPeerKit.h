#pragma once
// What the peers of every kind share: text and colour conversions, slots that run the user's
// action in the model, painted widgets.

#include "Platform/Qt/QtPeers.h"
#include "Platform/Vcl/Graphics.h"
#include "Platform/Vcl/StdCtrls.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <tuple>
#include <type_traits>

namespace qtui {

// Sets those colours of the widget's palette that differ.
void SetColors(QWidget& widget, std::initializer_list<std::pair<QPalette::ColorRole, QColor>> colors);

namespace kit {

inline QString Q(const String& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
inline String S(const QString& s) {
  return String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

inline QColor ToQColor(TColor color) {
  TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

inline QImage ToQImage(const TBitmap& bitmap) {
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) image.setPixelColor(x, y, ToQColor(bitmap.Pixel(x, y)));
  return image;
}

inline Qt::Alignment ToQAlignment(TAlignment a) {
  switch (a) {
    case taRightJustify:
      return Qt::AlignRight;
    case taCenter:
      return Qt::AlignHCenter;
    default:
      return Qt::AlignLeft;
  }
}

// A slot that runs the user's action in the model (see FromQt).
template <class F>
auto Slot(TControl& control, F f) {
  return [&control, f](auto... args) {
    FromQt(&control, [&] {
      if constexpr (std::is_invocable_v<F&, decltype(args)...>)
        f(args...);
      else if constexpr (std::is_invocable_v<F&>)
        f();
      else
        f(std::get<0>(std::tie(args...)));  // the first of the signal's arguments
    });
  };
}

// A widget drawn by a function of the peer.
class TPaintWidget : public QWidget {
 public:
  std::function<void(QPainter&, const QRect&)> paint;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!paint) return;
    QPainter p(this);
    paint(p, rect());
  }
};

// Raised or lowered edges, as the original drew bevels.
inline void DrawEdge(QPainter& p, QRect r, bool raised, int width) {
  QColor light(255, 255, 255), dark(160, 160, 160);
  if (!raised) std::swap(light, dark);
  for (int i = 0; i < width; ++i) {
    p.setPen(light);
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    p.setPen(dark);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    r.adjust(1, 1, -1, -1);
  }
}

}  // namespace kit

// Peers built in their own files.
std::unique_ptr<TPeer> MakeDataPeer(TControl& control);  // grids and tree lists; nullptr for others
std::unique_ptr<TPeer> MakeBarPeer(TControl& control);   // the bar manager's dock; nullptr for others
std::unique_ptr<TPeer> MakeFilterControlPeer(TControl& control);  // the data-set filter control
std::unique_ptr<TPeer> MakeCodeEditorPeer(TControl& control);  // the code editor; nullptr for others
// A point of the model's screen on the real one: the model places a window's client area at the
// window's ClientOrigin, the window system wherever it likes.
QPoint GlobalPoint(int x, int y);
// Runs the bar manager's pop-up menu; returns once it closed.
void RunBarPopup(TComponent& menu, int x, int y);

}  // namespace qtui
