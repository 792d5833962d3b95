// The print designer's page while an object is dragged across it: a template of 500 objects on 5
// pages (texts with frames and fills, lines, shapes) is opened, and one text is dragged over its
// page in 100 moves of the mouse, each followed by a repaint of the whole page with its rulers,
// grid, band captions and handles. The floor is QPainter drawing the same page's objects once (their
// fills, frames and texts at the same zoom) into the same picture, per move, in the same run
// (target: each repaint within 1.5x). Once a run both pictures of the page at rest must show each
// filled text's fill at the same place.

#include "support/Sizes.h"

#include "Platform/Qt/QtBackend.h"
#include "Platform/Qt/QtDesigner.h"
#include "Platform/Qt/QtFonts.h"
#include "Platform/Report/Fr3Designer.h"

#include "Paired.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

namespace f3 = frx::fr3;

constexpr int kPages = 5;
const int kPerPage = bench::Size(100, 20);
constexpr int kMoves = 100;

std::unique_ptr<f3::TfrxReport> Template() {
  std::unique_ptr<f3::TfrxReport> report = f3::NewReport();
  report->Children.clear();
  for (int p = 0; p < kPages; ++p) {
    auto page = std::make_unique<f3::TfrxReportPage>();
    page->Name = u"Page" + IntToStr(p + 1);
    // Five bands of a fifth of the page's objects each.
    for (int b = 0; b < 5; ++b) {
      std::unique_ptr<f3::TfrxBand> band = frx::design::NewBand(b == 0 ? "TfrxReportTitle" : b == 4 ? "TfrxPageFooter" : "TfrxMasterData");
      band->Name = u"Band" + IntToStr(p * 5 + b + 1);
      band->Top = b * 200;
      band->Height = 160;
      if (auto* data = dynamic_cast<f3::TfrxDataBand*>(band.get())) data->DataSetName = u"Contracts";
      for (int i = 0; i < kPerPage / 5; ++i) {
        const int n = (p * 5 + b) * 100 + i;
        std::unique_ptr<f3::TfrxView> view;
        if (i % 10 == 8) {
          view = std::make_unique<f3::TfrxLineView>();
          view->FrameTyp = f3::ftTop;
        } else if (i % 10 == 9) {
          view = std::make_unique<f3::TfrxShapeView>();
        } else {
          auto memo = std::make_unique<f3::TfrxMemoView>();
          memo->Text = u"Договор № " + IntToStr(n) + u" — Иванов И. И.";
          memo->FrameTyp = 15;
          if (i % 3 == 0) memo->Color = 0xE0E0E0;
          view = std::move(memo);
        }
        view->Name = u"Object" + IntToStr(n);
        view->Left = (i % 4) * 175;
        view->Top = (i / 4) * 30;
        view->Width = 170;
        view->Height = i % 10 == 8 ? 0 : 26;
        band->Children.push_back(std::move(view));
      }
      page->Children.push_back(std::move(band));
    }
    report->Children.push_back(std::move(page));
  }
  return report;
}

// The floor: the page's objects drawn once with QPainter, as they lie.
void DrawObjects(QPainter& p, const TfrxDesignerView& view) {
  p.fillRect(QRect(0, 0, 1000, 1200), Qt::white);
  QFont font(qtui::FamilyFor(u"Arial"));
  font.setPixelSize(13);
  p.setFont(font);
  const double z = view.Zoom();
  for (const frx::design::TBandBox& box : view.Layout())
    for (const f3::TfrxView* o : box.Band->Objects()) {
      const QRectF r(view.ToPixelX(view.AreaRect().X + o->Left), view.ToPixelY(box.Top + o->Top), o->Width * z, o->Height * z);
      if (const auto* memo = dynamic_cast<const f3::TfrxMemoView*>(o)) {
        if (memo->Color != f3::kColorNone) p.fillRect(r, QColor(224, 224, 224));
        p.setPen(Qt::black);
        p.drawRect(r);
        p.drawText(r.adjusted(2, 1, -2, -1), Qt::TextWordWrap, QString::fromUtf16(memo->Text.data(), static_cast<qsizetype>(memo->Text.size())));
      } else if (dynamic_cast<const f3::TfrxLineView*>(o) != nullptr) {
        p.drawLine(r.topLeft(), r.topRight());
      } else {
        p.drawRect(r);
      }
    }
}

void DragAcrossThePage(benchmark::State& state) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qtui::EnsureApplication();
  TfrxDesignerView view(nullptr);
  view.SetBounds(0, 0, 1000, 1200);
  view.SetZoom(1);
  view.SetReport(Template());
  view.SetPageIndex(2);
  QImage picture(1000, 1200, QImage::Format_ARGB32_Premultiplied);
  const frx::design::TBandBox band = view.Layout()[1];
  const f3::TfrxView& dragged = *band.Band->Objects()[1];
  const double x0 = view.AreaRect().X + dragged.Left + 20, y0 = band.Top + dragged.Top + 10;
  bench::Paired paired(state);
  paired
      .Floor("qpainter",
             [&] {
               for (int m = 0; m < kMoves; ++m) {
                 QPainter p(&picture);
                 DrawObjects(p, view);
               }
             })
      .WarmUp();
  paired.Run([&] {
    view.MouseDown(mbLeft, TShiftState() << ssLeft, static_cast<int>(view.ToPixelX(x0)), static_cast<int>(view.ToPixelY(y0)));
    for (int m = 1; m <= kMoves; ++m) {
      view.MouseMove(TShiftState() << ssLeft, static_cast<int>(view.ToPixelX(x0 + m * 4)), static_cast<int>(view.ToPixelY(y0 + m * 5)));
      QPainter p(&picture);
      qtui::PaintDesigner(p, view, picture.size());
    }
    view.MouseUp(mbLeft, TShiftState(), static_cast<int>(view.ToPixelX(x0 + kMoves * 4)), static_cast<int>(view.ToPixelY(y0 + kMoves * 5)));
    view.Undo();
  });
  {
    // Both pictures of the page at rest: each filled text's fill where its text does not reach.
    QImage work(picture.size(), picture.format()), floor(picture.size(), picture.format());
    {
      QPainter p(&work);
      qtui::PaintDesigner(p, view, work.size());
    }
    {
      QPainter p(&floor);
      DrawObjects(p, view);
    }
    int filled = 0, apart = 0;
    for (const frx::design::TBandBox& box : view.Layout())
      for (const f3::TfrxView* o : box.Band->Objects()) {
        const auto* memo = dynamic_cast<const f3::TfrxMemoView*>(o);
        if (memo == nullptr || memo->Color == f3::kColorNone) continue;
        const int x = static_cast<int>(view.ToPixelX(view.AreaRect().X + o->Left + o->Width - 4));
        const int y = static_cast<int>(view.ToPixelY(box.Top + o->Top + o->Height - 4));
        if (!work.rect().contains(x, y)) continue;
        ++filled;
        if (work.pixelColor(x, y) != floor.pixelColor(x, y)) ++apart;
      }
    if (filled == 0 || apart > 0)
      state.SkipWithError(("the designer's page and the floor's differ at " + std::to_string(apart) + " of " +
                           std::to_string(filled) + " filled texts").c_str());
  }
  state.counters["objects"] = kPages * kPerPage;
  state.counters["moves"] = kMoves;
}

}  // namespace

BENCHMARK(DragAcrossThePage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(5));
