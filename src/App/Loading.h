#pragma once
// The loading window: the application title and a bar that the loading thread moves. It serves the
// loading-progress slot while it exists, so the stores and the logon below the shell can reach it.

#include "Platform/Vcl/AppEvnts.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Gauges.h"
#include "Utils/System/LoadingProgress.h"

#include <atomic>

class TfrmLoading : public TForm, public utils::ILoadingProgress {
  VESK_CLASS(TfrmLoading)

 public:
  explicit TfrmLoading(TComponent* owner);
  ~TfrmLoading() override;

  TPanel* pnlBody;
  TImage* Image1;
  TGauge* gBar;
  TLabel* Text;
  TApplicationEvents* ApplicationEvents1;

  // Written by the loading thread before each renewal, read on the main thread inside it.
  int Progress() const override { return progress_.load(); }
  void SetProgress(int value) override { progress_.store(value); }

  void SyncShowForm();
  void SyncRenew();
  // Run their Sync counterparts on the main thread and wait (at once on the main thread).
  void ShowForm() override;
  void Renew() override;
  void CloseForm() override;

  void ApplicationEvents1Activate(TObject* Sender);

 private:
  std::atomic<int> progress_{0};
};

// The one loading window of the start-up; null when there is none.
extern TfrmLoading* frmLoading;
