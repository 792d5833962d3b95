#include "Forms/MinderBase.h"

#include "App/WindowsPanelManager.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <algorithm>
#include <atomic>

TCreatedButtonEditLink* TCreatedButtonEditLinks::Add() {
  return items_.emplace_back(std::make_unique<TCreatedButtonEditLink>()).get();
}

TCreatedButtonEditLink* TCreatedButtonEditLinks::Find(const TComponent* edit) const {
  for (const auto& link : items_)
    if (link->Edit == edit) return link.get();
  return nullptr;
}

int TCreatedButtonEditLinks::IndexOf(const TCreatedButtonEditLink* link) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == link) return static_cast<int>(i);
  return -1;
}

VESK_DEFINE_CLASS(TMinder, TComponent, nullptr, nullptr)

namespace {
// Wraps after 2^32 controllers; the pending rows of one save never live that long.
std::int32_t NextAddedByMinder() {
  static std::atomic<std::uint32_t> last{0};
  return static_cast<std::int32_t>(last.fetch_add(1, std::memory_order_relaxed) + 1);
}
}  // namespace

void TReturnTarget::Set(TDataSet* dataSet, TDataSource* source) {
  dataSet_ = dataSet;
  dataSetWatch_ = TComponentWatch(dataSet);
  source_ = source;
  sourceWatch_ = TComponentWatch(source);
}

TDataSet* TReturnTarget::Get() const {
  if (TDataSource* source = Source(); source != nullptr && source->DataSet() != nullptr) return source->DataSet();
  return dataSetWatch_.IsAlive() ? dataSet_ : nullptr;
}

TMinder::TMinder(TComponent* owner, TEnvironment* environment)
    : TComponent(nullptr), AddedByMinder(NextAddedByMinder()) {
  if (owner != nullptr) {
    if (owner->ClassName() == u"TMinder") {
      ParentMinder = static_cast<TMinder*>(owner);
      ParentMinder->ChildMinders.push_back(this);
    } else if (auto* form = dynamic_cast<TCustomForm*>(owner)) {
      OwnerForm = form;
    }
  }
  if (environment == nullptr) {
    Environment = new TEnvironment();
    OwnsEnvironment = true;
    Environment->FreedWithLastUser = true;
  } else {
    Environment = environment;
  }
  ++Environment->Users;
  Events = std::make_unique<TMinderEvents>();
  Events->Owner = this;
  Events->AddUserButton = TSystemTriggerEvent(this, &TMinder::AddUserButton);
  ToolBarPanelTimer = new TTimer(this);
  ToolBarPanelTimer->SetEnabled(false);
  ToolBarPanelTimer->SetInterval(700);
  HiddenFields = std::make_unique<TStringList>();
  ReadOnlyFields = std::make_unique<TStringList>();
  RightsFieldIds = std::make_unique<TStringList>();
  SetName(u"Minder");
}

TMinder::~TMinder() {
  if (ToolBarPanelTimer != nullptr) ToolBarPanelTimer->SetEnabled(false);
  if (ParentMinder != nullptr) {
    auto& siblings = ParentMinder->ChildMinders;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // A child goes with its own form, which may outlive this one.
  for (TMinder* child : ChildMinders) child->ParentMinder = nullptr;
  if (!Embedded && CreatedForm != nullptr && WindowsMan != nullptr) WindowsMan->RemoveForm(CreatedForm);
  CreatedButtonEditLinks.Clear();
  ManualParameters.clear();
  if (ChangesTracer != nullptr && StopTracing) StopTracing();
  RemoveOwnEnvironmentElements();
  RecordPacket.reset();
  Events.reset();
  // The controllers of a tree share its Environment; a child form may outlive the one that made it.
  if (--Environment->Users == 0 && Environment->FreedWithLastUser) delete Environment;
  Environment = nullptr;
  HiddenFields.reset();
  ReadOnlyFields.reset();
  RightsFieldIds.reset();
  MinderDataSets.clear();
}

void TMinder::RemoveOwnEnvironmentElements() {
  if (Environment == nullptr) return;
  int i = 0;
  while (i < Environment->Count()) {
    try {
      if (Environment->Items(i).Owner != this) {
        ++i;
        continue;
      }
      if (Environment->Count() > 1)
        Environment->Delete(i);
      else
        Environment->Clear();
    } catch (const std::out_of_range&) {
      ShowMessage(forms::kEnvironmentAccessViolation);
      ++i;
    } catch (...) {
      ShowMessage(forms::kEnvironmentOtherError);
      ++i;
    }
  }
}

void TMinder::AddEnvironmentElement(std::int32_t kind, const String& name, double tableId, std::int32_t number1,
                                    std::int32_t number2, TComponent* component, std::int32_t number3,
                                    std::int32_t number4, std::int32_t number5, std::int32_t number6,
                                    std::int32_t number7) {
  TEnvironmentElement& e = Environment->Add();
  e.Kind = kind;
  e.TableID = tableId;
  e.Number1 = number1;
  e.Number2 = number2;
  e.Name = ToAnsi(name);
  e.Component = component;
  e.Number3 = number3;
  e.Numbers[0] = number4;
  e.Numbers[1] = number5;
  e.Numbers[2] = number6;
  e.Numbers[3] = number7;
  e.Owner = this;
}

void TMinder::AddUserButton(TSystemTrigger* trigger) {
  if (trigger == nullptr) return;
  TUserButton& b = UserButtons.emplace_back();
  b.Name = FloatToStr(trigger->TriggerId);
  b.PictureID = trigger->PictureId;
  b.Caption = trigger->TriggerText;
  b.TriggerName = trigger->TriggerName;
  b.Trigger = trigger;
  b.Visible = 1;
}

TUserButton* TMinder::FindUserButton(const String& name) {
  for (auto& b : UserButtons)
    if (b.Name == name) return &b;
  return nullptr;
}

String TMinder::MakeFormName(const String& tableName, double recordId) const {
  String name = StringReplaceAll(u"frm" + tableName + FloatToStr(recordId), u"-", u"_");
  if (recordId < 1) name += ContextValue;
  return forms::ValidComponentName(name);
}

String forms::ValidComponentName(const String& text) {
  // A context value comes from trigger commands and may hold any text.
  String name = text;
  for (char16_t& c : name)
    if (!IsValidIdent(std::u16string_view(&c, 1)) && !(c >= u'0' && c <= u'9')) c = u'_';
  if (name.empty() || (name[0] >= u'0' && name[0] <= u'9')) name.insert(name.begin(), u'_');
  return name;
}

String TMinder::MakeFormCaption(const String& caption, double recordId) const {
  if (ContextValue.empty()) return caption;
  if (Pos(UpperCase(ContextValue), UpperCase(caption)) > 0) return caption;
  if (recordId < 1) return caption + u"(" + ContextValue + u")";
  return caption;
}
