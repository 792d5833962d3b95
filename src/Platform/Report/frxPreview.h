#pragma once
// The preview: a modal window that pages through prepared pages, zooms and prints them, and never
// edits them. The page view is a control whose peer paints the page (the Qt backend's).

#include "Platform/Report/PreparedPages.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

class TfrxReport;

class TfrxPreviewView : public TCustomControl {
  VESK_CLASS(TfrxPreviewView)

 public:
  explicit TfrxPreviewView(TComponent* owner);

  const frx::TPreparedDocument* Document() const { return document_; }
  void SetDocument(const frx::TPreparedDocument* document);
  int PageCount() const;
  int PageIndex() const { return pageIndex_; }
  // Kept within the pages; redraws.
  void SetPageIndex(int index);
  // 1 is 100 %; kept within 25 % and 400 %.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);

  TNotifyEvent OnPageChanged;

 private:
  const frx::TPreparedDocument* document_ = nullptr;
  int pageIndex_ = 0;
  double zoom_ = 1;
};

class TfrxPreviewForm : public TForm {
  VESK_CLASS(TfrxPreviewForm)

 public:
  TfrxPreviewForm(TComponent* owner, TfrxReport& report);
  explicit TfrxPreviewForm(TComponent* owner);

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
  TButton* btnClose = nullptr;
  TfrxPreviewView* View = nullptr;
  TLabel* lblNotices = nullptr;  // only when the report names objects it did not print

 private:
  void Build();
  void ShowState(TObject* sender);
  void ButtonClick(TObject* sender);
  void FormKeyDown(TObject* sender, WORD& key, TShiftState shift);
  void FormKeyPress(TObject* sender, WideChar& key);
  TfrxReport* report_ = nullptr;
};
