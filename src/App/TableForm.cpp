#include "App/TableForm.h"

#include "App/ClientSettings.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Log/Log.h"

VESK_DEFINE_CLASS(TTableForm, TForm, &vcl::Construct<TTableForm>, nullptr)
VESK_DEFINE_CLASS(THookData, TComponent, &vcl::Construct<THookData>, nullptr)

TTableForm::TTableForm(TComponent* owner) : TForm(owner) {}

TTableForm::~TTableForm() = default;

bool CallEntryOperation(TTableForm* form, int executeType, const String& params, double recordId) {
  if (form == nullptr) return false;
  switch (executeType) {
    case etWithoutParams: form->OpenForm(); return true;
    case etKey: form->OpenForRecord(recordId); return true;
    case etKeyWithParams: form->OpenForRecordWithParams(params, recordId); return true;
    case etParams: form->OpenWithParams(params); return true;
    default: return false;
  }
}

THookData::THookData(TComponent* owner) : TComponent(owner) { SetName(kHookDataName); }

THookData* FindHookData(const TComponent* form) {
  if (form == nullptr) return nullptr;
  TComponent* found = form->FindComponent(kHookDataName);
  return found != nullptr && found->Is<THookData>() ? static_cast<THookData*>(found) : nullptr;
}

namespace {

// The windows the start-up registers, in its order. Each joins HeldClass below once the program
// holds it; until then its name finds nothing.
const char16_t* const kFormClassNames[] = {
    u"TfrmUserSessions", u"TfrmDirectories",  u"TfrmSettlements",     u"TfrmRole",
    u"TfrmUser",         u"TfrmSystemTrigger", u"TfrmTemplatesList",  u"TfrmTable",
    u"TfrmExternalReports", u"TfrmMenuDesigner", u"TfrmClientSettings", u"TfrmTablesToExport",
    u"TfrmServerManage", u"TfrmDirectories",  u"TfrmSystemTrigger",   u"TfrmTableReport",
    u"TfrmAuditSettings",
};

std::vector<const TMetaClass*>& HeldFromAbove() {
  static std::vector<const TMetaClass*> held;
  return held;
}

const TMetaClass* HeldClass(const String& name) {
  if (name == TfrmClientSettings::StaticClass().ClassName()) return &TfrmClientSettings::StaticClass();
  for (const TMetaClass* meta : HeldFromAbove())
    if (meta->ClassName() == name) return meta;
  return nullptr;
}

}  // namespace

const std::vector<String>& RegisteredFormClassNames() {
  static const std::vector<String> names = [] {
    std::vector<String> list;
    for (const char16_t* name : kFormClassNames) {
      const String n(name);
      bool seen = false;
      for (const String& earlier : list) seen = seen || earlier == n;
      if (!seen) list.push_back(n);
    }
    return list;
  }();
  return names;
}

void HoldFormClass(const TMetaClass& meta) {
  std::vector<const TMetaClass*>& held = HeldFromAbove();
  for (const TMetaClass* earlier : held)
    if (earlier == &meta) return;
  held.push_back(&meta);
}

void RegisterFormClasses() {
  for (const String& name : RegisteredFormClassNames())
    if (const TMetaClass* meta = HeldClass(name)) RegisterClass(*meta);
}

TComponentClass FindFormClass(const String& className) {
  TComponentClass meta = GetClass(className);
  if (meta == nullptr || !meta->InheritsFrom(TCustomForm::StaticClass()) || !meta->CanCreate()) return nullptr;
  return meta;
}

TCustomForm* CreateFormByClassName(const String& className, TComponent* owner) {
  TComponentClass meta = FindFormClass(className);
  if (meta == nullptr) {
    WriteLog(u"CreateFormByClassName", u"Нет окна класса " + className, llWarning);
    ShowMessage(u"Окно \"" + className + u"\" недоступно в этой версии программы.");
    return nullptr;
  }
  return static_cast<TCustomForm*>(meta->Create(owner));
}
