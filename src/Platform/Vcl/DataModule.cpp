/*
 * Fires a module's creation and destruction events at most once each, behind two independent
 * flags, and publishes both events under their names.
 */
#include "Platform/Vcl/DataModule.h"

#include "Platform/Vcl/Publish.h"

namespace {

void PublishDataModule(vcl::TPropertyList& list) {
  vcl::TPublisher<TDataModule>(list)
      .Event(u"OnCreate", &TDataModule::OnCreate)
      .Event(u"OnDestroy", &TDataModule::OnDestroy);
}

}  // namespace

VESK_DEFINE_CLASS(TDataModule, TComponent, &vcl::Construct<TDataModule>, &PublishDataModule)

TDataModule::TDataModule(TComponent* owner) : TComponent(owner) {}

TDataModule::~TDataModule() { DoDestroy(); }

void TDataModule::DoCreate() {
  if (created_) return;
  // Set before the handler runs, so a nested DoCreate, or one after a throwing handler, does
  // nothing.
  created_ = true;
  if (OnCreate) OnCreate(this);
}

void TDataModule::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The handler still finds every component of the module.
  if (OnDestroy) OnDestroy(this);
}
