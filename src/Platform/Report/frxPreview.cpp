#include "Platform/Report/frxPreview.h"

#include "Platform/Report/frxClass.h"

#include <algorithm>
#include <cmath>

VESK_DEFINE_CLASS(TfrxPreviewView, TCustomControl, vcl::Construct<TfrxPreviewView>, nullptr)
VESK_DEFINE_CLASS(TfrxPreviewForm, TForm, vcl::Construct<TfrxPreviewForm>, nullptr)

namespace {
constexpr double kZoomSteps[] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};
}

TfrxPreviewView::TfrxPreviewView(TComponent* owner) : TCustomControl(owner) {}

void TfrxPreviewView::SetDocument(const frx::TPreparedDocument* document) {
  document_ = document;
  pageIndex_ = 0;
  Repaint();
  if (OnPageChanged) OnPageChanged(this);
}

int TfrxPreviewView::PageCount() const { return document_ != nullptr ? static_cast<int>(document_->Pages.size()) : 0; }

void TfrxPreviewView::SetPageIndex(int index) {
  index = std::clamp(index, 0, std::max(0, PageCount() - 1));
  if (index == pageIndex_) return;
  pageIndex_ = index;
  Repaint();
  if (OnPageChanged) OnPageChanged(this);
}

void TfrxPreviewView::SetZoom(double zoom) {
  if (!std::isfinite(zoom)) return;
  zoom = std::clamp(zoom, kZoomSteps[0], kZoomSteps[std::size(kZoomSteps) - 1]);
  if (zoom == zoom_) return;
  zoom_ = zoom;
  Repaint();
  if (OnPageChanged) OnPageChanged(this);
}

TfrxPreviewForm::TfrxPreviewForm(TComponent* owner) : TForm(owner) { Build(); }

TfrxPreviewForm::TfrxPreviewForm(TComponent* owner, TfrxReport& report) : TForm(owner), report_(&report) {
  Build();
  // What the template holds that was not printed is told under the page, once each.
  if (!report.Notices().empty()) {
    lblNotices = new TLabel(this);
    lblNotices->SetName(u"lblNotices");
    lblNotices->SetParent(this);
    lblNotices->SetAlign(alBottom);
    lblNotices->SetWordWrap(true);
    String text;
    for (const String& notice : report.Notices()) text += (text.empty() ? u"" : u".\n") + notice;
    lblNotices->SetCaption(text + u".");
    lblNotices->SetHeight(static_cast<int>(std::min<std::size_t>(report.Notices().size(), 6)) * 17 + 6);
  }
  View->SetDocument(&report.PreviewPages()->Document());
}

void TfrxPreviewForm::Build() {
  SetName(u"frxPreviewForm");
  SetCaption(u"Предварительный просмотр");
  SetPosition(poScreenCenter);
  SetClientWidth(880);
  SetClientHeight(900);
  SetKeyPreview(true);
  OnKeyDown = TKeyEvent(this, &TfrxPreviewForm::FormKeyDown);
  OnKeyPress = TKeyPressEvent(this, &TfrxPreviewForm::FormKeyPress);

  pnlToolbar = new TPanel(this);
  pnlToolbar->SetName(u"pnlToolbar");
  pnlToolbar->SetParent(this);
  pnlToolbar->SetAlign(alTop);
  pnlToolbar->SetHeight(34);
  pnlToolbar->SetCaption(String());
  int left = 4;
  auto button = [&](TButton*& target, const char16_t* name, const String& caption, const String& hint, int width) {
    target = new TButton(this);
    target->SetName(name);
    target->SetParent(pnlToolbar);
    target->SetBounds(left, 4, width, 26);
    target->SetCaption(caption);
    target->SetHint(hint);
    target->SetShowHint(true);
    target->OnClick = TNotifyEvent(this, &TfrxPreviewForm::ButtonClick);
    left += width + 4;
  };
  auto label = [&](TLabel*& target, const char16_t* name, int width) {
    target = new TLabel(this);
    target->SetName(name);
    target->SetParent(pnlToolbar);
    target->SetBounds(left + 4, 9, width, 17);
    left += width + 8;
  };
  button(btnFirst, u"btnFirst", u"|<", u"Первая страница", 34);
  button(btnPrior, u"btnPrior", u"<", u"Предыдущая страница (PgUp)", 34);
  label(lblPage, u"lblPage", 130);
  button(btnNext, u"btnNext", u">", u"Следующая страница (PgDn)", 34);
  button(btnLast, u"btnLast", u">|", u"Последняя страница", 34);
  left += 12;
  button(btnZoomOut, u"btnZoomOut", u"-", u"Уменьшить (-)", 34);
  label(lblZoom, u"lblZoom", 50);
  button(btnZoomIn, u"btnZoomIn", u"+", u"Увеличить (+)", 34);
  left += 12;
  button(btnPrint, u"btnPrint", u"Печать", u"Напечатать отчет", 90);
  button(btnClose, u"btnClose", u"Закрыть", u"Закрыть просмотр (Esc)", 90);

  View = new TfrxPreviewView(this);
  View->SetName(u"View");
  View->SetParent(this);
  View->SetAlign(alClient);
  View->SetTabStop(true);
  View->OnPageChanged = TNotifyEvent(this, &TfrxPreviewForm::ShowState);
  SetActiveControl(View);  // the keys page and zoom from the start
  ShowState(nullptr);
}

void TfrxPreviewForm::ShowState(TObject*) {
  const int count = View->PageCount();
  lblPage->SetCaption(count == 0 ? String(u"Нет страниц")
                                 : u"Страница " + IntToStr(View->PageIndex() + 1) + u" из " + IntToStr(count));
  lblZoom->SetCaption(IntToStr(static_cast<std::int64_t>(std::lround(View->Zoom() * 100))) + u" %");
  btnFirst->SetEnabled(View->PageIndex() > 0);
  btnPrior->SetEnabled(View->PageIndex() > 0);
  btnNext->SetEnabled(View->PageIndex() + 1 < count);
  btnLast->SetEnabled(View->PageIndex() + 1 < count);
  btnZoomOut->SetEnabled(View->Zoom() > kZoomSteps[0]);
  btnZoomIn->SetEnabled(View->Zoom() < kZoomSteps[std::size(kZoomSteps) - 1]);
  btnPrint->SetEnabled(count > 0 && report_ != nullptr);
}

void TfrxPreviewForm::ButtonClick(TObject* sender) {
  auto zoomStep = [this](int direction) {
    const double zoom = View->Zoom();
    if (direction > 0) {
      for (double step : kZoomSteps)
        if (step > zoom + 1e-9) return View->SetZoom(step);
    } else {
      for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
        if (*it < zoom - 1e-9) return View->SetZoom(*it);
    }
  };
  if (sender == btnFirst) View->SetPageIndex(0);
  if (sender == btnPrior) View->SetPageIndex(View->PageIndex() - 1);
  if (sender == btnNext) View->SetPageIndex(View->PageIndex() + 1);
  if (sender == btnLast) View->SetPageIndex(View->PageCount() - 1);
  if (sender == btnZoomIn) zoomStep(1);
  if (sender == btnZoomOut) zoomStep(-1);
  if (sender == btnPrint && report_ != nullptr) report_->Print();
  if (sender == btnClose) SetModalResult(mrClose);
}

void TfrxPreviewForm::FormKeyDown(TObject*, WORD& key, TShiftState shift) {
  (void)shift;
  TButton* target = nullptr;
  switch (key) {
    case VK_NEXT: target = btnNext; break;
    case VK_PRIOR: target = btnPrior; break;
    case VK_HOME: target = btnFirst; break;
    case VK_END: target = btnLast; break;
    case VK_ESCAPE: target = btnClose; break;
    default: return;
  }
  key = 0;
  ButtonClick(target);
}

void TfrxPreviewForm::FormKeyPress(TObject*, WideChar& key) {
  if (key != u'+' && key != u'-') return;
  ButtonClick(key == u'+' ? btnZoomIn : btnZoomOut);
  key = 0;
}
