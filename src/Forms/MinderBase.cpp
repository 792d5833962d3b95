#include "Forms/MinderBase.h"

#include "App/WindowsPanelManager.h"
#include "Forms/ChangesTracer.h"
#include "Forms/TriggerMenus.h"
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

VESK_DEFINE_CLASS(TCustomMinder, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TLinkMinder, TCustomMinder, nullptr, nullptr)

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

TMinderState::TMinderState(std::int32_t addedByMinder) : AddedByMinder(addedByMinder) {}

TMinderState::~TMinderState() = default;

bool TLinkMinder::ExecTriggers(const AnsiString& packet, AnsiString& answer) {
  return ExecuteMenuTrigger(packet, answer);
}

TCustomMinder::TCustomMinder(TComponent* owner, TEnvironment* environment)
    : TComponent(nullptr), state_(NextAddedByMinder()) {
  TMinderState& s = state_;
  if (owner != nullptr) {
    if (auto* parent = dynamic_cast<TCustomMinder*>(owner)) {
      s.ParentMinder = parent;
      s.ParentMinder->State().ChildMinders.push_back(this);
    } else if (auto* form = dynamic_cast<TCustomForm*>(owner)) {
      s.OwnerForm = form;
    }
  }
  if (environment == nullptr) {
    s.Environment = new TEnvironment();
    s.OwnsEnvironment = true;
    s.Environment->FreedWithLastUser = true;
  } else {
    s.Environment = environment;
  }
  ++s.Environment->Users;
  s.Events = std::make_unique<TMinderEvents>();
  s.Events->Owner = this;
  s.Events->AddUserButton = TSystemTriggerEvent(this, &TCustomMinder::AddUserButton);
  s.ToolBarPanelTimer = new TTimer(this);
  s.ToolBarPanelTimer->SetEnabled(false);
  s.ToolBarPanelTimer->SetInterval(700);
  s.HiddenFields = std::make_unique<TStringList>();
  s.ReadOnlyFields = std::make_unique<TStringList>();
  s.RightsFieldIds = std::make_unique<TStringList>();
  SetName(u"Minder");
}

TCustomMinder::~TCustomMinder() {
  TMinderState& s = state_;
  if (s.ToolBarPanelTimer != nullptr) s.ToolBarPanelTimer->SetEnabled(false);
  if (s.ParentMinder != nullptr) {
    auto& siblings = s.ParentMinder->State().ChildMinders;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  // A child goes with its own form, which may outlive this one.
  for (TCustomMinder* child : s.ChildMinders) child->State().ParentMinder = nullptr;
  if (!s.Embedded && s.CreatedForm != nullptr && WindowsMan != nullptr) WindowsMan->RemoveForm(s.CreatedForm);
  s.CreatedButtonEditLinks.Clear();
  s.ManualParameters.clear();
  // The controls go with the form; their own handlers are not put back.
  if (s.ChangesTracer != nullptr) s.ChangesTracer->StopTracing(true);
  RemoveOwnEnvironmentElements();
  s.RecordPacket.reset();
  s.Events.reset();
  // The controllers of a tree share its Environment; a child form may outlive the one that made it.
  if (--s.Environment->Users == 0 && s.Environment->FreedWithLastUser) delete s.Environment;
  s.Environment = nullptr;
  s.HiddenFields.reset();
  s.ReadOnlyFields.reset();
  s.RightsFieldIds.reset();
  s.MinderDataSets.clear();
}

void TCustomMinder::RemoveOwnEnvironmentElements() {
  if (state_.Environment == nullptr) return;
  int i = 0;
  while (i < state_.Environment->Count()) {
    try {
      if (state_.Environment->Items(i).Owner != this) {
        ++i;
        continue;
      }
      if (state_.Environment->Count() > 1)
        state_.Environment->Delete(i);
      else
        state_.Environment->Clear();
    } catch (const std::out_of_range&) {
      ShowMessage(forms::kEnvironmentAccessViolation);
      ++i;
    } catch (...) {
      ShowMessage(forms::kEnvironmentOtherError);
      ++i;
    }
  }
}

void TCustomMinder::AddEnvironmentElement(std::int32_t kind, const String& name, double tableId, std::int32_t number1,
                                          std::int32_t number2, TComponent* component, std::int32_t number3,
                                          std::int32_t number4, std::int32_t number5, std::int32_t number6,
                                          std::int32_t number7) {
  TEnvironmentElement& e = state_.Environment->Add();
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

void TCustomMinder::AddUserButton(TSystemTrigger* trigger) {
  if (trigger == nullptr) return;
  TUserButton& b = state_.UserButtons.emplace_back();
  b.Name = FloatToStr(trigger->TriggerId);
  b.PictureID = trigger->PictureId;
  b.Caption = trigger->TriggerText;
  b.TriggerName = trigger->TriggerName;
  b.Trigger = trigger;
  b.Visible = 1;
}

void TCustomMinder::AddManualParameter(const String& name, std::int32_t type, const Variant& value) {
  state_.ManualParameters.push_back({name, value, type});
}

TUserButton* TCustomMinder::FindUserButton(const String& name) {
  for (auto& b : state_.UserButtons)
    if (b.Name == name) return &b;
  return nullptr;
}

String TCustomMinder::MakeFormName(const String& tableName, double recordId) const {
  String name = StringReplaceAll(u"frm" + tableName + FloatToStr(recordId), u"-", u"_");
  if (recordId < 1) name += state_.ContextValue;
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

String TCustomMinder::MakeFormCaption(const String& caption, double recordId) const {
  if (state_.ContextValue.empty()) return caption;
  if (Pos(UpperCase(state_.ContextValue), UpperCase(caption)) > 0) return caption;
  if (recordId < 1) return caption + u"(" + state_.ContextValue + u")";
  return caption;
}
