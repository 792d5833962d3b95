#pragma once
// The data module: a windowless container of components (tables, data sources, style repositories,
// image lists) found by name, with creation and destruction events.

#include "Platform/Vcl/Component.h"

class TDataModule : public TComponent {
  VESK_CLASS(TDataModule)

 public:
  explicit TDataModule(TComponent* owner = nullptr);
  // Runs OnDestroy before the owned components go.
  ~TDataModule() override;

  // A descendant calls it at the end of its constructor, once its components exist; it runs
  // OnCreate once.
  void DoCreate();
  // Runs OnDestroy once; the destructor calls it when nobody did before.
  void DoDestroy();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

 private:
  bool created_ = false;
  bool destroyed_ = false;
};
