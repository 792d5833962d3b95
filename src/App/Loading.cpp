#include "App/Loading.h"

#include "Platform/Rtl/Threads.h"

TfrmLoading* frmLoading = nullptr;

VESK_DEFINE_CLASS(TfrmLoading, TForm, &vcl::Construct<TfrmLoading>, nullptr)

namespace {
constexpr TColor kBodyColor = static_cast<TColor>(15527920);
}

TfrmLoading::TfrmLoading(TComponent* owner) : TForm(owner) {
  SetName(u"frmLoading");
  // The window's own caption from its first moment, not its name: the taskbar shows it.
  SetCaption(Application->Title());
  SetBorderStyle(bsNone);
  SetPosition(poScreenCenter);
  SetClientWidth(328);
  SetClientHeight(266);
  SetColor(kBodyColor);

  pnlBody = new TPanel(this);
  pnlBody->SetName(u"pnlBody");
  pnlBody->SetParent(this);
  pnlBody->SetAlign(alClient);
  pnlBody->SetBevelInner(bvRaised);
  pnlBody->SetBorderWidth(1);
  pnlBody->SetColor(kBodyColor);
  pnlBody->SetCaption(String());

  Image1 = new TImage(this);
  Image1->SetName(u"Image1");
  Image1->SetParent(pnlBody);
  Image1->SetBounds(1, 1, 325, 247);
  Image1->SetTransparent(true);

  gBar = new TGauge(this);
  gBar->SetName(u"gBar");
  gBar->SetParent(pnlBody);
  gBar->SetBounds(1, 240, 325, 25);

  Text = new TLabel(this);
  Text->SetName(u"Text");
  Text->SetParent(pnlBody);
  Text->SetAutoSize(false);
  Text->SetBounds(0, 0, 328, 33);
  Text->SetAlignment(taCenter);
  Text->SetLayout(tlCenter);
  Text->SetWordWrap(true);
  Text->SetCursor(crHourGlass);

  ApplicationEvents1 = new TApplicationEvents(this);
  ApplicationEvents1->SetName(u"ApplicationEvents1");
  ApplicationEvents1->OnActivate = TNotifyEvent(this, &TfrmLoading::ApplicationEvents1Activate);

  // Only the title line and the bar show.
  Text->SetCaption(Application->Title());
  Text->SetVisible(true);
  Image1->SetVisible(false);
  gBar->SetTop(Text->Height());
  SetHeight(gBar->Top() + gBar->Height() + 2);

  utils::SetLoadingProgress(this);
}

TfrmLoading::~TfrmLoading() {
  if (utils::LoadingProgress() == this) utils::SetLoadingProgress(nullptr);
  if (frmLoading == this) frmLoading = nullptr;
}

void TfrmLoading::SyncShowForm() { Show(); }

void TfrmLoading::SyncRenew() { gBar->SetProgress(Progress()); }

void TfrmLoading::ShowForm() { TThread::Synchronize([this] { SyncShowForm(); }); }

void TfrmLoading::Renew() { TThread::Synchronize([this] { SyncRenew(); }); }

void TfrmLoading::CloseForm() { TThread::Synchronize([this] { Close(); }); }

void TfrmLoading::ApplicationEvents1Activate(TObject*) {
  // The application's own window comes back when the user switches to the program.
  Application->Restore();
}
