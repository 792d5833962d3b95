#include "Platform/Report/frxPreview.h"

#include "Platform/Report/Fp3.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"

#include <algorithm>
#include <cmath>

VESK_DEFINE_CLASS(TfrxPreviewView, TCustomControl, vcl::Construct<TfrxPreviewView>, nullptr)
VESK_DEFINE_CLASS(TfrxPreviewForm, TForm, vcl::Construct<TfrxPreviewForm>, nullptr)

namespace {
constexpr double kZoomSteps[] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};

// A report of thousands of pages takes a while to read or export: the hourglass shows it runs.
struct TBusy {
  TBusy() { Screen->SetCursor(crHourGlass); }
  ~TBusy() { Screen->SetCursor(crDefault); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;
};
}

TfrxPreviewView::TfrxPreviewView(TComponent* owner) : TCustomControl(owner) {}

void TfrxPreviewView::SetDocument(const frx::TPreparedDocument* document, TComponent* holder) {
  document_ = document;
  holder_ = holder;
  holderWatch_ = TComponentWatch(holder);
  pageIndex_ = 0;
  foundPage_ = foundObject_ = -1;
  Repaint();
  if (OnPageChanged) OnPageChanged(this);
}

int TfrxPreviewView::PageCount() const { return Document() != nullptr ? Document()->PageCount() : 0; }

std::shared_ptr<const frx::TPreparedPage> TfrxPreviewView::Page() const {
  if (Document() == nullptr || pageIndex_ >= PageCount()) return nullptr;
  try {
    return Document()->Page(pageIndex_);
  } catch (const Exception&) {
    // The file was checked when read: it changed since, or could not be read again.
    return nullptr;
  }
}

void TfrxPreviewView::SetPageIndex(int index) {
  index = std::clamp(index, 0, std::max(0, PageCount() - 1));
  if (index == pageIndex_) return;
  pageIndex_ = index;
  Repaint();
  if (OnPageChanged) OnPageChanged(this);
}

bool TfrxPreviewView::Find(const String& text) {
  const String wanted = UpperCase(text);
  const int count = PageCount();
  if (wanted.empty() || count == 0) return false;
  auto matches = [&wanted](const String& s) { return UpperCase(s).find(wanted) != String::npos; };
  // From the object after the one found last on this page, through every page and back to it.
  const int startPage = pageIndex_;
  int after = foundPage_ == pageIndex_ ? foundObject_ : -1;
  for (int step = 0; step <= count; ++step) {
    const int page = (startPage + step) % count;
    std::shared_ptr<const frx::TPreparedPage> p;
    try {
      p = Document()->Page(page);
    } catch (const Exception&) {
      continue;
    }
    int index = 0;
    auto hit = [&](const frx::TBoxItem& box) {
      foundPage_ = page;
      foundObject_ = index;
      found_ = box;
      if (pageIndex_ != page) {
        pageIndex_ = page;
        if (OnPageChanged) OnPageChanged(this);
      }
      Repaint();
      return true;
    };
    for (const frx::TPageObject& object : p->Objects) {
      if (index > after) {
        if (const auto* memo = std::get_if<frx::TMemoItem>(&object); memo != nullptr && matches(memo->Text)) return hit(*memo);
        if (const auto* code = std::get_if<frx::TBarcodeItem>(&object); code != nullptr && matches(code->Data)) return hit(*code);
      }
      ++index;
    }
    for (const frx::TTextRun& run : p->Texts) {
      if (index > after && matches(run.Text)) {
        const double size = Document()->FontAt(run.Font).Size * 25.4 / 72;
        frx::TBoxItem box;
        box.X = run.X, box.Y = run.Y - size, box.Width = size * 0.6 * static_cast<double>(run.Text.size()), box.Height = size * 1.3;
        return hit(box);
      }
      ++index;
    }
    after = -1;
  }
  foundPage_ = foundObject_ = -1;
  Repaint();
  return false;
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

TfrxPreviewForm::~TfrxPreviewForm() {
  // The pages of an opened file go before the view that shows them.
  if (View != nullptr) View->OnPageChanged = TNotifyEvent();
  if (tvOutline != nullptr) tvOutline->OnChange = tvOutline->OnClick = TNotifyEvent();
  if (View != nullptr) View->SetDocument(nullptr);
}

TfrxPreviewForm::TfrxPreviewForm(TComponent* owner, TfrxReport& report)
    : TForm(owner), report_(&report), reportWatch_(&report) {
  Build();
  // Named as the user knows the template, not by the working copy it was read from.
  fileName_ = report.TemplateName();
  ShowTitle();
  // What the template holds that was not printed is told under the page, once each.
  std::vector<String> notices = report.Notices();
  for (const String& notice : report.PreviewPages()->Document().Notices)
    if (std::find(notices.begin(), notices.end(), notice) == notices.end()) notices.push_back(notice);
  ShowNotices(notices);
  ShowDocument();
}

void TfrxPreviewForm::ShowNotices(const std::vector<String>& notices) {
  if (notices.empty()) {
    if (lblNotices != nullptr) lblNotices->SetVisible(false);
    return;
  }
  if (lblNotices == nullptr) {
    lblNotices = new TLabel(this);
    lblNotices->SetName(u"lblNotices");
    lblNotices->SetParent(this);
    lblNotices->SetAlign(alBottom);
    lblNotices->SetWordWrap(true);
  }
  String text;
  for (const String& notice : notices) text += (text.empty() ? u"" : u".\n") + notice;
  lblNotices->SetCaption(text + u".");
  lblNotices->SetHeight(static_cast<int>(std::min<std::size_t>(notices.size(), 6)) * 17 + 6);
  lblNotices->SetVisible(true);
}

frx::TfrxPreviewPages& TfrxPreviewForm::Pages() {
  return ownPages_ || Report() == nullptr ? opened_ : *Report()->PreviewPages();
}

void TfrxPreviewForm::ShowDocument() {
  View->SetDocument(&Pages().Document(), ownPages_ ? nullptr : Report());
  // The page list: one line a page, in step with the page shown.
  lbPages->Items()->BeginUpdate();
  lbPages->Items()->Clear();
  for (int i = 0; i < View->PageCount(); ++i) lbPages->Items()->Add(u"Страница " + IntToStr(i + 1));
  lbPages->Items()->EndUpdate();
  // The outline: each heading under the one before it of a level above.
  const std::vector<frx::TOutlineItem>& outline = Pages().Document().Outline;
  tvOutline->Items()->BeginUpdate();
  tvOutline->Items()->Clear();
  std::vector<TTreeNode*> parents;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const std::size_t level = static_cast<std::size_t>(std::max(0, outline[i].Level));
    if (parents.size() > level) parents.resize(level);
    TTreeNode* node = tvOutline->Items()->AddChild(parents.empty() ? nullptr : parents.back(), outline[i].Text);
    node->Data = static_cast<std::intptr_t>(i);
    parents.push_back(node);
  }
  tvOutline->Items()->EndUpdate();
  // The tree takes its width beside the pages, not from them.
  if (tvOutline->Visible() != !outline.empty())
    SetClientWidth(ClientWidth() + (outline.empty() ? -tvOutline->Width() : tvOutline->Width()));
  tvOutline->SetVisible(!outline.empty());
  ShowState(nullptr);
}

String TfrxPreviewForm::Title() const {
  return fileName_.empty() ? String(u"Отчет") : ChangeFileExt(ExtractFileName(fileName_), String());
}

void TfrxPreviewForm::ShowTitle() {
  SetCaption(fileName_.empty() ? String(u"Предварительный просмотр") : u"Предварительный просмотр: " + Title());
}

void TfrxPreviewForm::OpenFile(const String& fileName) {
  frx::TfrxPreviewPages read;
  read.LoadFromFile(fileName);
  if (read.Count() == 0) throw EfrxError(u"В файле \"" + fileName + u"\" нет страниц отчета.");
  // The view lets go of the pages shown before they are replaced.
  View->SetDocument(nullptr);
  opened_.Document() = std::move(read.Document());
  ownPages_ = true;
  fileName_ = fileName;
  ShowTitle();
  ShowNotices(opened_.Document().Notices);
  ShowDocument();
}

void TfrxPreviewForm::SaveFile(const String& fileName) { Pages().SaveToFile(fileName); }

void TfrxPreviewForm::ExportPdf(const String& fileName, bool protectedPdf) {
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = fileName;
  pdf.Title = Title();
  pdf.Subject = Title();
  if (protectedPdf) {
    if (!frx::OwnerPasswordSource()) throw EfrxError(u"Защищенный PDF-файл в этой версии программы недоступен.");
    pdf.OwnerPassword = frx::OwnerPasswordSource()();
    pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
  }
  pdf.Export(Pages().Document());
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
  pnlToolbar->SetHeight(68);
  pnlToolbar->SetCaption(String());
  int left = 4, top = 0;
  auto button = [&](TButton*& target, const char16_t* name, const String& caption, const String& hint, int width) {
    target = new TButton(this);
    target->SetName(name);
    target->SetParent(pnlToolbar);
    target->SetBounds(left, top + 4, width, 26);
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
    target->SetBounds(left + 4, top + 9, width, 17);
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
  // The second row: the document's file, its export and the search in it.
  top = 34;
  left = 4;
  button(btnOpen, u"btnOpen", u"Открыть...", u"Открыть подготовленный отчет (.fp3)", 96);
  button(btnSave, u"btnSave", u"Сохранить...", u"Сохранить отчет как подготовленный отчет (.fp3)", 104);
  button(btnExport, u"btnExport", u"Экспорт", u"Сохранить отчет в PDF-файл", 90);
  pmExport = new TPopupMenu(this);
  pmExport->SetName(u"pmExport");
  auto item = [&](TMenuItem*& target, const char16_t* name, const String& caption) {
    target = new TMenuItem(this);
    target->SetName(name);
    target->SetCaption(caption);
    target->OnClick = TNotifyEvent(this, &TfrxPreviewForm::MenuClick);
    pmExport->Items()->Add(target);
  };
  item(miExportPdf, u"miExportPdf", u"PDF-файл...");
  item(miExportProtectedPdf, u"miExportProtectedPdf", u"Защищенный PDF-файл (только печать)...");
  // The protected PDF is offered while the program knows where its password comes from.
  pmExport->OnPopup = TNotifyEvent([this](TObject*) { miExportProtectedPdf->SetEnabled(static_cast<bool>(frx::OwnerPasswordSource())); });
  left += 12;
  edFind = new TEdit(this);
  edFind->SetName(u"edFind");
  edFind->SetParent(pnlToolbar);
  edFind->SetBounds(left, top + 4, 200, 26);
  edFind->SetHint(u"Текст для поиска (Enter — найти, F3 — найти далее)");
  edFind->SetShowHint(true);
  left += 204;
  button(btnFind, u"btnFind", u"Найти", u"Найти текст в отчете (F3)", 80);

  tvOutline = new TTreeView(this);
  tvOutline->SetName(u"tvOutline");
  tvOutline->SetParent(this);
  tvOutline->SetAlign(alLeft);
  tvOutline->SetWidth(200);
  tvOutline->SetVisible(false);
  tvOutline->SetHint(u"Оглавление отчета");
  tvOutline->OnChange = TNotifyEvent(this, &TfrxPreviewForm::OutlineClick);
  tvOutline->OnClick = TNotifyEvent(this, &TfrxPreviewForm::OutlineClick);

  lbPages = new TListBox(this);
  lbPages->SetName(u"lbPages");
  lbPages->SetParent(this);
  lbPages->SetAlign(alLeft);
  lbPages->SetWidth(120);
  lbPages->OnClick = TNotifyEvent(this, &TfrxPreviewForm::PageListClick);

  View = new TfrxPreviewView(this);
  View->SetName(u"View");
  View->SetParent(this);
  View->SetAlign(alClient);
  View->SetTabStop(true);
  View->OnPageChanged = TNotifyEvent(this, &TfrxPreviewForm::ShowState);
  SetActiveControl(View);  // the keys page and zoom from the start
  lbPages->Items()->Clear();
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
  btnPrint->SetEnabled(count > 0);
  btnSave->SetEnabled(count > 0);
  btnExport->SetEnabled(count > 0);
  btnFind->SetEnabled(count > 0);
  miExportProtectedPdf->SetEnabled(static_cast<bool>(frx::OwnerPasswordSource()));
  if (lbPages->Items()->Count() == count && lbPages->ItemIndex() != View->PageIndex()) lbPages->SetItemIndex(count == 0 ? -1 : View->PageIndex());
}

void TfrxPreviewForm::PageListClick(TObject*) {
  if (lbPages->ItemIndex() >= 0) View->SetPageIndex(lbPages->ItemIndex());
}

void TfrxPreviewForm::OutlineClick(TObject*) {
  const TTreeNode* node = tvOutline->Selected();
  const std::vector<frx::TOutlineItem>& outline = Pages().Document().Outline;
  if (node != nullptr && node->Data >= 0 && static_cast<std::size_t>(node->Data) < outline.size())
    View->SetPageIndex(outline[static_cast<std::size_t>(node->Data)].Page);
}

void TfrxPreviewForm::MenuClick(TObject* sender) {
  const bool protectedPdf = sender == miExportProtectedPdf;
  auto dialog = std::make_unique<TSaveDialog>(this);
  dialog->SetTitle(protectedPdf ? u"Защищенный PDF-файл" : u"PDF-файл");
  dialog->SetFilter(u"PDF-файлы (*.pdf)|*.pdf");
  dialog->SetDefaultExt(u"pdf");
  dialog->SetFileName(Title() + u".pdf");
  if (!dialog->Execute()) return;
  try {
    TBusy busy;
    ExportPdf(dialog->FileName(), protectedPdf);
  } catch (const Exception& e) {
    Application->MessageBox(e.Message(), Caption(), MB_OK | MB_ICONERROR);
  }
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
  if (sender == btnPrint && View->PageCount() > 0) {
    if (Report() != nullptr && !ownPages_) {
      Report()->Print();
    } else if (frx::IReportPrinter* printer = frx::ReportPrinter()) {
      printer->Print(Pages().Document(), Title());
    } else {
      Application->MessageBox(frx::kPrinterUnavailable, Caption(), MB_OK | MB_ICONINFORMATION);
    }
  }
  if (sender == btnOpen) {
    auto dialog = std::make_unique<TOpenDialog>(this);
    dialog->SetTitle(u"Открыть подготовленный отчет");
    dialog->SetFilter(u"Подготовленные отчеты (*.fp3)|*.fp3|Все файлы (*.*)|*.*");
    if (!dialog->Execute()) return;
    try {
      TBusy busy;
      OpenFile(dialog->FileName());
    } catch (const Exception& e) {
      Application->MessageBox(e.Message(), Caption(), MB_OK | MB_ICONERROR);
    }
  }
  if (sender == btnSave) {
    auto dialog = std::make_unique<TSaveDialog>(this);
    dialog->SetTitle(u"Сохранить подготовленный отчет");
    dialog->SetFilter(u"Подготовленный отчет (*.fp3)|*.fp3");
    dialog->SetDefaultExt(u"fp3");
    dialog->SetFileName(Title() + u".fp3");
    if (!dialog->Execute()) return;
    try {
      TBusy busy;
      SaveFile(dialog->FileName());
    } catch (const Exception& e) {
      Application->MessageBox(e.Message(), Caption(), MB_OK | MB_ICONERROR);
    }
  }
  if (sender == btnExport) {
    const TPoint at = btnExport->ClientToScreen(TPoint{0, btnExport->Height()});
    pmExport->Popup(at.X, at.Y);
  }
  if (sender == btnFind) {
    bool found = true;
    if (!edFind->Text().empty()) {
      TBusy busy;
      found = View->Find(edFind->Text());
    }
    if (!found)
      Application->MessageBox(u"Текст «" + edFind->Text() + u"» в отчете не найден.", Caption(), MB_OK | MB_ICONINFORMATION);
  }
  if (sender == btnClose) SetModalResult(mrClose);
}

void TfrxPreviewForm::FormKeyDown(TObject*, WORD& key, TShiftState shift) {
  (void)shift;
  TButton* target = nullptr;
  // Enter in the search field and F3 anywhere look for the text.
  if ((key == VK_RETURN && ActiveControl() == edFind) || key == VK_F1 + 2) {  // F3
    key = 0;
    ButtonClick(btnFind);
    return;
  }
  if (ActiveControl() == edFind) return;  // the field's own keys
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
  if (ActiveControl() == edFind) return;  // typed into the search field
  ButtonClick(key == u'+' ? btnZoomIn : btnZoomOut);
  key = 0;
}

namespace frx {

namespace {
TOwnerPasswordSource ownerPasswordSource;
}  // namespace

void SetOwnerPasswordSource(TOwnerPasswordSource source) { ownerPasswordSource = std::move(source); }
const TOwnerPasswordSource& OwnerPasswordSource() { return ownerPasswordSource; }

}  // namespace frx
