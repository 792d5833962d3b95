#pragma once
// The preview: a modal window that pages through prepared pages, zooms and prints them, and never
// edits them. The page view is a control whose peer paints the page (the Qt backend's).

#include "Platform/Report/PreparedPages.h"
#include "Platform/Vcl/ComCtrls.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

#include <functional>

class TfrxReport;

class TfrxPreviewView : public TCustomControl {
  VESK_CLASS(TfrxPreviewView)

 public:
  explicit TfrxPreviewView(TComponent* owner);

  // nullptr once the component that holds the document shown is gone.
  const frx::TPreparedDocument* Document() const { return holder_ == nullptr || holderWatch_.IsAlive() ? document_ : nullptr; }
  // holder: the component the document lives in, when another one than the view's window.
  void SetDocument(const frx::TPreparedDocument* document, TComponent* holder = nullptr);
  int PageCount() const;
  int PageIndex() const { return pageIndex_; }
  // The page shown; nullptr when there is none or it cannot be read.
  std::shared_ptr<const frx::TPreparedPage> Page() const;
  // Kept within the pages; redraws.
  void SetPageIndex(int index);
  // 1 is 100 %; kept within 25 % and 400 %.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);

  // Looks for the text (letter case aside) in the objects after the one found last, page by page
  // and round to the start; shows the page it is on and marks it. False when it is nowhere.
  bool Find(const String& text);
  // The box of what Find found on the page shown; Width 0 when nothing is marked.
  frx::TBoxItem Found() const { return foundPage_ == pageIndex_ ? found_ : frx::TBoxItem(); }

  TNotifyEvent OnPageChanged;

 private:
  const frx::TPreparedDocument* document_ = nullptr;
  const TComponent* holder_ = nullptr;
  TComponentWatch holderWatch_;
  int pageIndex_ = 0;
  double zoom_ = 1;
  int foundPage_ = -1, foundObject_ = -1;
  frx::TBoxItem found_;
};

class TfrxPreviewForm : public TForm {
  VESK_CLASS(TfrxPreviewForm)

 public:
  TfrxPreviewForm(TComponent* owner, TfrxReport& report);
  explicit TfrxPreviewForm(TComponent* owner);
  ~TfrxPreviewForm() override;

  TPanel* pnlToolbar = nullptr;
  TButton* btnFirst = nullptr;
  TButton* btnPrior = nullptr;
  TButton* btnNext = nullptr;
  TButton* btnLast = nullptr;
  TLabel* lblPage = nullptr;
  TButton* btnZoomOut = nullptr;
  TButton* btnZoomIn = nullptr;
  TLabel* lblZoom = nullptr;
  TButton* btnPrint = nullptr;
  TButton* btnOpen = nullptr;
  TButton* btnSave = nullptr;
  TButton* btnExport = nullptr;
  TPopupMenu* pmExport = nullptr;
  TMenuItem* miExportPdf = nullptr;
  TMenuItem* miExportProtectedPdf = nullptr;
  TEdit* edFind = nullptr;
  TButton* btnFind = nullptr;
  TButton* btnClose = nullptr;
  TListBox* lbPages = nullptr;
  TTreeView* tvOutline = nullptr;  // shown for a document with an outline
  TfrxPreviewView* View = nullptr;
  TLabel* lblNotices = nullptr;  // only when the report names objects it did not print

  // The prepared pages shown: the report's, or those of a file the user opened.
  frx::TfrxPreviewPages& Pages();
  // Reads a prepared report file into the window (EfrxError when it cannot; what was shown stays).
  void OpenFile(const String& fileName);
  void SaveFile(const String& fileName);
  // An unprotected PDF, or one that opens without a password and only prints.
  void ExportPdf(const String& fileName, bool protectedPdf);

 private:
  void Build();
  void ShowDocument();
  void ShowState(TObject* sender);
  void ButtonClick(TObject* sender);
  void MenuClick(TObject* sender);
  void PageListClick(TObject* sender);
  void OutlineClick(TObject* sender);
  void FormKeyDown(TObject* sender, WORD& key, TShiftState shift);
  void FormKeyPress(TObject* sender, WideChar& key);
  void ShowNotices(const std::vector<String>& notices);
  String Title() const;
  void ShowTitle();
  // The report shown, while it lives.
  TfrxReport* Report() const { return reportWatch_.IsAlive() ? report_ : nullptr; }
  TfrxReport* report_ = nullptr;
  TComponentWatch reportWatch_;
  frx::TfrxPreviewPages opened_;
  bool ownPages_ = false;
  String fileName_;
};

namespace frx {

// Where the protected PDF's owner password comes from: the program connects the server's; without
// one the preview does not offer the protected PDF.
using TOwnerPasswordSource = std::function<String()>;
void SetOwnerPasswordSource(TOwnerPasswordSource source);
const TOwnerPasswordSource& OwnerPasswordSource();

}  // namespace frx
