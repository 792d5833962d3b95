#include "Forms/ChangesTracer.h"

#include "App/GridUtils.h"
#include "App/TableForm.h"
#include "App/WindowParts.h"
#include "App/WindowsPanelManager.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEdit.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/PerClass.h"
#include "Platform/Rtl/Prefetch.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

VESK_DEFINE_CLASS(TChangesTracer, TComponent, nullptr, nullptr)

namespace {

constexpr TColor kRefusedFrame = static_cast<TColor>(255);

// The members the tracer reads and writes, found once per class: a window's thousands of controls
// have a handful of classes, and each name lookup costs a lock and a hash.
struct TMembers {
  const vcl::TPropInfo* OnEditing;
  const vcl::TPropInfo* Properties;
  const vcl::TPropInfo* OnEditValueChanged;
  const vcl::TPropInfo* OnChange;
  const vcl::TPropInfo* OnButtonClick;
  const vcl::TPropInfo* OnEnter;
  const vcl::TPropInfo* OnExit;
  const vcl::TPropInfo* OnClick;
  const vcl::TPropInfo* OnKeyPress;
  const vcl::TPropInfo* OnKeyDown;
};

const TMembers& MembersOf(const TPersistent* instance) {
  // Each thread keeps the classes it met, so that the lock is taken once per class and thread.
  thread_local std::vector<std::pair<const TMetaClass*, const TMembers*>> met;
  const TMetaClass* meta = &instance->ClassType();
  for (const auto& [known, members] : met)
    if (known == meta) return *members;
  static std::mutex lock;
  static std::unordered_map<const TMetaClass*, TMembers> known;
  const std::lock_guard hold(lock);
  auto [it, added] = known.try_emplace(meta);
  if (added) {
    const auto find = [instance](const char16_t* name) { return GetPropInfo(instance, name); };
    it->second = TMembers{find(u"OnEditing"), find(u"Properties"), find(u"OnEditValueChanged"), find(u"OnChange"),
                          find(u"OnButtonClick"), find(u"OnEnter"), find(u"OnExit"), find(u"OnClick"),
                          find(u"OnKeyPress"), find(u"OnKeyDown")};
  }
  met.emplace_back(meta, &it->second);
  return it->second;
}

vcl::TMethodValue Read(TPersistent* instance, const vcl::TPropInfo* info) {
  if (info == nullptr || info->Kind != vcl::TTypeKind::Method) return {};
  return info->GetMethod(*instance);
}

// Writes a kept handler back where the member exists.
void Write(TPersistent* instance, const vcl::TPropInfo* info, const vcl::TMethodValue& value) {
  if (info == nullptr || info->Kind != vcl::TTypeKind::Method || !info->SetMethod) return;
  if (value.EventType() != nullptr && info->MethodType != nullptr && *value.EventType() != *info->MethodType) return;
  info->SetMethod(*instance, value);
}

// Installs the handler where the member exists and holds events of its type.
bool Install(TPersistent* instance, const vcl::TPropInfo* info, const vcl::TMethodValue& handler) {
  if (info == nullptr || info->Kind != vcl::TTypeKind::Method || info->MethodType == nullptr ||
      *info->MethodType != *handler.EventType() || !info->SetMethod)
    return false;
  info->SetMethod(*instance, handler);
  return true;
}

struct EditPropertiesFact {
  static bool Of(const TObject& o) { return dynamic_cast<const TcxCustomEditProperties*>(&o) != nullptr; }
};

struct WinControlFact {
  static bool Of(const TObject& o) { return dynamic_cast<const TWinControl*>(&o) != nullptr; }
};

// Whether the tracer takes a window's component in: controls, but not labels, panels, scroll boxes
// and pages, which hold no data (switching tabs changes nothing the save would send).
struct TracedFact {
  static bool Of(const TObject& o) {
    auto* control = dynamic_cast<const TControl*>(&o);
    if (control == nullptr) return false;
    const String cls = control->ClassName();
    return cls != u"TLabel" && cls != u"TPanel" && cls != u"TScrollBox" && cls != u"TcxPageControl" &&
           cls != u"TPageControl" && cls != u"TcxTabSheet" && cls != u"TTabSheet";
  }
};

// A button holds no value: its click is an action, and what the action changes (a row added,
// edited or deleted) is traced where it happens, so opening a row and closing it changes nothing.
struct ButtonFact {
  static bool Of(const TObject& o) {
    return dynamic_cast<const TButton*>(&o) != nullptr || dynamic_cast<const TSpeedButton*>(&o) != nullptr;
  }
};

bool IsEditProperties(const TPersistent* object) { return rtl::PerClass<EditPropertiesFact>(*object); }

bool IsWinControl(const TControl* control) { return rtl::PerClass<WinControlFact>(*control); }

bool IsTraced(const TComponent* component) { return rtl::PerClass<TracedFact>(*component); }

// The editor-properties object of a control, when it publishes one.
TPersistent* EditProperties(TControl* control, bool& hasProperties) {
  const vcl::TPropInfo* info = control != nullptr ? MembersOf(control).Properties : nullptr;
  hasProperties = info != nullptr && info->Kind == vcl::TTypeKind::Class;
  if (!hasProperties) return nullptr;
  TPersistent* object = info->GetObject(*control);
  return object != nullptr && IsEditProperties(object) ? object : nullptr;
}

// Where a control's value-change handler lives.
const vcl::TPropInfo* ChangeMember(TPersistent* properties) {
  const TMembers& members = MembersOf(properties);
  return members.OnEditValueChanged != nullptr ? members.OnEditValueChanged : members.OnChange;
}

template <class E, class... A>
void CallSaved(const vcl::TMethodValue& saved, A&&... args) {
  if (!saved.Assigned() || saved.EventType() == nullptr || *saved.EventType() != typeid(E)) return;
  saved.As<E>()(std::forward<A>(args)...);
}

double NumberOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return 0;
  if (v.VarType() == varUString || v.VarType() == varOleStr) {
    double d = 0;
    return TryStrToFloatAnySeparator(v.AsString(), d) ? d : 0;
  }
  return v.AsDouble();
}

using app::AddField;

}  // namespace


void TTracingDataSet::AddRecordID(double id) {
  if (IndexOfRecordID(id) < 0) RecordIDs.push_back(id);
}

void TTracingDataSet::RemoveRecordID(double id) {
  const int i = IndexOfRecordID(id);
  if (i >= 0) RecordIDs.erase(RecordIDs.begin() + i);
}

int TTracingDataSet::IndexOfRecordID(double id) const {
  for (std::size_t i = 0; i < RecordIDs.size(); ++i)
    if (RecordIDs[i] == id) return static_cast<int>(i);
  return -1;
}

TChangesTracer::TChangesTracer(TComponent* owner, TDataSet* pendingRecords,
                               TLinkedFieldChangedEvent onLinkedFieldChanged, TSowerReaper* sowerReaper,
                               TExecuteTriggerEvent onExecuteTrigger, TComponent* metadataModule, double tableId)
    : TComponent(owner),
      DefaultKeyboardLayout(GetCurrentLayoutName()),
      MetadataModule(metadataModule),
      OnExecuteTrigger(std::move(onExecuteTrigger)),
      OnLinkedFieldChanged(std::move(onLinkedFieldChanged)),
      SowerReaper(sowerReaper),
      PendingRecords(pendingRecords),
      TableID(tableId) {}

TChangesTracer::~TChangesTracer() {
  if (Tracing) StopTracing(false);
}

// ---- registration and hooking ----

void TChangesTracer::AddControls(TComponent* container, TWinControl* parentFilter) {
  if (container == nullptr) return;
  // Room for every component at once, rather than a rehash of the index at each doubling.
  controlIndex_.reserve(controlIndex_.size() + static_cast<std::size_t>(container->ComponentCount()));
  for (int i = 0; i < container->ComponentCount(); ++i) {
    Application->ProcessMessages();
    if (i >= container->ComponentCount()) break;  // a handler may have freed components
    if (i + rtl::kPrefetchAhead < container->ComponentCount())
      rtl::PrefetchObject(container->Components(i + rtl::kPrefetchAhead));
    TComponent* component = container->Components(i);
    if (component == nullptr || !IsTraced(component)) continue;
    auto* control = static_cast<TControl*>(component);
    if (parentFilter != nullptr && control->Parent() != parentFilter) continue;
    if (FindControl(control) == nullptr) Register(control);
  }
}

void TChangesTracer::AddControl(TControl* control) {
  if (control != nullptr && FindControl(control) == nullptr) Register(control);
}

void TChangesTracer::Register(TControl* control) {
  auto record = std::make_unique<TTracingControl>();
  record->Control = control;
  SaveHandlers(*record);
  TTracingControl& r = *record;
  controlIndex_[control] = &r;
  Controls.push_back(std::move(record));
  control->FreeNotification(this);
  if (Tracing) Hook(r);
}

void TChangesTracer::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove || component == nullptr) return;
  if (controlIndex_.contains(component)) {
    // A window's controls go last first, so the record is looked for from the end.
    const auto last = std::find_if(Controls.rbegin(), Controls.rend(),
                                   [component](const auto& r) { return r->Control == component; });
    if (last != Controls.rend()) EraseControl(std::next(last).base());
  }
  std::erase_if(DataSets, [component](const auto& d) { return d->DataSet == component; });
}

void TChangesTracer::EraseControl(TTracingControls::iterator it) {
  controlIndex_.erase((*it)->Control);
  Controls.erase(it);
}

void TChangesTracer::RemoveControl(TControl* control) {
  if (!controlIndex_.contains(control)) return;
  for (auto it = Controls.begin(); it != Controls.end(); ++it) {
    if ((*it)->Control != control) continue;
    if (Tracing) Restore(**it);
    EraseControl(it);
    control->RemoveFreeNotification(this);
    return;
  }
}

TTracingControl* TChangesTracer::FindControl(TControl* control) const {
  const auto it = controlIndex_.find(control);
  return it != controlIndex_.end() ? it->second : nullptr;
}

bool TChangesTracer::IsChanged(TControl* control) const {
  const TTracingControl* r = FindControl(control);
  return r != nullptr && r->Changed;
}

void TChangesTracer::SetControlText(TControl* control, const String& layoutName) {
  if (TTracingControl* r = FindControl(control)) r->KeyboardLayout = layoutName;
}

void TChangesTracer::SaveHandlers(TTracingControl& r) {
  TControl* c = r.Control;
  const TMembers& own = MembersOf(c);
  r.SavedOnEditing = Read(c, own.OnEditing);
  bool hasProperties = false;
  try {
    TPersistent* properties = EditProperties(c, hasProperties);
    if (properties != nullptr) {
      r.SavedOnChange = Read(properties, ChangeMember(properties));
      r.SavedOnButtonClick = Read(properties, MembersOf(properties).OnButtonClick);
    }
  } catch (const Exception&) {
  }
  if (!hasProperties) {
    r.SavedOnChange = Read(c, own.OnChange);
    r.SavedOnButtonClick = Read(c, own.OnButtonClick);
  }
  r.SavedOnEnter = Read(c, own.OnEnter);
  r.SavedOnExit = Read(c, own.OnExit);
  r.SavedOnClick = Read(c, own.OnClick);
  if (IsWinControl(c)) {
    r.SavedOnKeyPress = Read(c, own.OnKeyPress);
    r.SavedOnKeyDown = Read(c, own.OnKeyDown);
  }
}

struct TChangesTracer::THandlers {
  vcl::TMethodValue Editing, ValueChanged, ButtonClick, KeyPress, Click, KeyDown, Enter, Exit;
};

const TChangesTracer::THandlers& TChangesTracer::Handlers() {
  if (!handlers_) {
    handlers_ = std::make_unique<THandlers>(THandlers{
        vcl::TMethodValue::From(TcxEditEditingEvent(this, &TChangesTracer::ControlEditing)),
        vcl::TMethodValue::From(TNotifyEvent(this, &TChangesTracer::ControlValueChanged)),
        vcl::TMethodValue::From(TcxEditButtonClickEvent(this, &TChangesTracer::ControlButtonClick)),
        vcl::TMethodValue::From(TKeyPressEvent(this, &TChangesTracer::ControlKeyPress)),
        vcl::TMethodValue::From(TNotifyEvent(this, &TChangesTracer::ControlClick)),
        vcl::TMethodValue::From(TKeyEvent(this, &TChangesTracer::ControlKeyDown)),
        vcl::TMethodValue::From(TNotifyEvent(this, &TChangesTracer::ControlEnter)),
        vcl::TMethodValue::From(TNotifyEvent(this, &TChangesTracer::ControlExit))});
  }
  return *handlers_;
}

void TChangesTracer::Hook(TTracingControl& r) {
  TControl* c = r.Control;
  if (!r.KeepChanged) r.Changed = false;
  const THandlers& h = Handlers();
  const TMembers& own = MembersOf(c);
  Install(c, own.OnEditing, h.Editing);
  bool installed = false;
  bool hasProperties = false;
  try {
    TPersistent* properties = EditProperties(c, hasProperties);
    if (properties != nullptr) {
      const TMembers& theirs = MembersOf(properties);
      installed = Install(properties, theirs.OnEditValueChanged, h.ValueChanged) ||
                  Install(properties, theirs.OnChange, h.ValueChanged);
      if (!installed) installed = Install(properties, theirs.OnButtonClick, h.ButtonClick);
    }
  } catch (const Exception&) {
  }
  if (!hasProperties) {
    installed |= Install(c, own.OnChange, h.ValueChanged);
    installed |= Install(c, own.OnButtonClick, h.ButtonClick);
  }
  if (!installed) {
    Install(c, own.OnKeyPress, h.KeyPress);
    Install(c, own.OnClick, h.Click);
    Install(c, own.OnKeyDown, h.KeyDown);
  }
  Install(c, own.OnEnter, h.Enter);
  Install(c, own.OnExit, h.Exit);
}

void TChangesTracer::Restore(TTracingControl& r) {
  TControl* c = r.Control;
  const TMembers& own = MembersOf(c);
  Write(c, own.OnEditing, r.SavedOnEditing);
  bool hasProperties = false;
  TPersistent* properties = EditProperties(c, hasProperties);
  if (properties != nullptr) {
    Write(properties, ChangeMember(properties), r.SavedOnChange);
    Write(properties, MembersOf(properties).OnButtonClick, r.SavedOnButtonClick);
  } else if (!hasProperties) {
    Write(c, own.OnChange, r.SavedOnChange);
    Write(c, own.OnButtonClick, r.SavedOnButtonClick);
  }
  Write(c, own.OnEnter, r.SavedOnEnter);
  Write(c, own.OnExit, r.SavedOnExit);
  Write(c, own.OnClick, r.SavedOnClick);
  Write(c, own.OnKeyPress, r.SavedOnKeyPress);
  Write(c, own.OnKeyDown, r.SavedOnKeyDown);
}

void TChangesTracer::StartTracing(TStrings* editLog, double recordId) {
  EditLog = editLog;
  RecordID = recordId;
  for (std::size_t i = 0; i < Controls.size(); ++i) {
    if (i + rtl::kPrefetchAhead < Controls.size()) rtl::PrefetchObject(Controls[i + rtl::kPrefetchAhead]->Control);
    Hook(*Controls[i]);
  }
  for (auto& d : DataSets) HookDataSet(*d);
  Tracing = true;
  Suspended = false;
  HasChangesFlag = false;
  for (const auto& r : Controls)
    if (r->Changed) HasChangesFlag = true;
}

void TChangesTracer::StopTracing(bool keepHandlers) {
  if (!keepHandlers) {
    for (auto& r : Controls) {
      try {
        Restore(*r);
      } catch (const Exception&) {
      }
    }
    for (auto& d : DataSets) {
      try {
        RestoreDataSet(*d);
      } catch (const Exception&) {
      }
    }
  }
  Tracing = false;
  Suspended = false;
}

// ---- triggers and ids ----

bool TChangesTracer::CheckTriggers(TObject* sender, int triggerType) {
  if (TriggerRunner) return TriggerRunner(sender, triggerType);
  return RunSystemTriggers(sender, triggerType);
}

double TChangesTracer::NewTempID() {
  for (;;) {
    Sleep(1);
    String text = FloatToStr(Now());
    text = Copy(text, 4, 12);
    text = StringReplaceAll(StringReplaceAll(text, u",", u""), u".", u"");
    double value = 0;
    if (!text.empty() && TryStrToFloatAnySeparator(text, value) && value != 0) return -value;
    // A tick whose digits are all 0 (midnight) would read as "no id": take the clock again.
  }
}

// ---- control handlers ----

void TChangesTracer::LogLine(const String& line) {
  if (EditLog != nullptr) EditLog->Add(line);
}

bool TChangesTracer::Refused(TTracingControl& r, int triggerType) {
  auto* windowed = dynamic_cast<TWinControl*>(r.Control);
  if (windowed == nullptr || CheckTriggers(r.Control, triggerType)) return false;
  FlashControlFrame(windowed, kRefusedFrame, 3, true, 300);
  try {
    if (windowed->CanFocus()) windowed->SetFocus();
  } catch (const Exception&) {
  }
  return true;
}

void TChangesTracer::ControlValueChanged(TObject* sender) {
  TTracingControl* r = MarkChanged(dynamic_cast<TControl*>(sender), true);
  if (r == nullptr) return;
  if (Refused(*r, 8)) return;
  CallSaved<TNotifyEvent>(r->SavedOnChange, sender);
}

void TChangesTracer::ControlButtonClick(TObject* sender, int buttonIndex) {
  TTracingControl* r = MarkChanged(dynamic_cast<TControl*>(sender), true);
  if (r == nullptr) return;
  CallSaved<TcxEditButtonClickEvent>(r->SavedOnButtonClick, sender, buttonIndex);
}

void TChangesTracer::ControlClick(TObject* sender) {
  auto* control = dynamic_cast<TControl*>(sender);
  TTracingControl* r = MarkChanged(control, control != nullptr && !rtl::PerClass<ButtonFact>(*control));
  if (r == nullptr) return;
  CallSaved<TNotifyEvent>(r->SavedOnClick, sender);
}

void TChangesTracer::ControlKeyPress(TObject* sender, WideChar& key) {
  TTracingControl* r = MarkChanged(dynamic_cast<TControl*>(sender), true);
  if (r == nullptr) return;
  CallSaved<TKeyPressEvent>(r->SavedOnKeyPress, sender, key);
}

void TChangesTracer::ControlKeyDown(TObject* sender, WORD& key, TShiftState shift) {
  TTracingControl* r = MarkChanged(dynamic_cast<TControl*>(sender), key != 0);
  if (r == nullptr) return;
  CallSaved<TKeyEvent>(r->SavedOnKeyDown, sender, key, shift);
}

void TChangesTracer::ControlEditing(TObject* sender, bool& canEdit) {
  auto* control = dynamic_cast<TControl*>(sender);
  TTracingControl* r = MarkChanged(control, false);
  if (r == nullptr) return;
  CallSaved<TcxEditEditingEvent>(r->SavedOnEditing, sender, canEdit);
  if (canEdit) MarkChanged(control, true);
}

void TChangesTracer::ControlEnter(TObject* sender) {
  TTracingControl* r = FindControl(dynamic_cast<TControl*>(sender));
  if (r == nullptr) return;
  if (!r->KeyboardLayout.empty()) ActivateKeyboardLayout(r->KeyboardLayout);
  if (auto* windowed = dynamic_cast<TWinControl*>(r->Control); windowed != nullptr && WindowsMan != nullptr) {
    TCustomForm* form = dynamic_cast<TCustomForm*>(windowed->Owner());
    if (form == nullptr) form = GetParentForm(windowed);
    if (form != nullptr) WindowsMan->SetFocusControl(form, windowed);
  }
  CallSaved<TNotifyEvent>(r->SavedOnEnter, sender);
}

void TChangesTracer::ControlExit(TObject* sender) {
  TTracingControl* r = FindControl(dynamic_cast<TControl*>(sender));
  if (r == nullptr) return;
  if (!r->KeyboardLayout.empty()) ActivateKeyboardLayout(DefaultKeyboardLayout);
  if (r->ChangedSinceEnter && Refused(*r, 2)) return;
  CallSaved<TNotifyEvent>(r->SavedOnExit, sender);
  r->ChangedSinceEnter = false;
  // The original posted a synthetic mouse-button release here for a Windows focus quirk; nothing
  // to do on this desktop.
}

TTracingControl* TChangesTracer::MarkChanged(TControl* control, bool mark) {
  TTracingControl* r = FindControl(control);
  if (Suspended) mark = false;
  if (r != nullptr && mark) {
    r->ChangedSinceEnter = true;
    if (!r->Changed) {
      r->Changed = true;
      LogLine(control->Name() + u" - edited");
    }
  }
  if (SowerReaper == nullptr || Suspended) return r;
  if (mark) HasChangesFlag = true;
  if (control != nullptr) LinkedFieldStep(control);
  return r;
}

void TChangesTracer::LinkedFieldStep(TControl* control) {
  const String& cname = control->Name();
  if (cname.size() <= 3) return;
  TFldInfo* field = GetFieldInfoByName(cname.substr(3), TableID);
  if (field == nullptr) return;
  TComponent* owner = control->Owner();
  auto valueOf = [this](TComponent* c) {
    if (c == nullptr) return 0.0;
    Variant v;
    SowerReaper->GetControlValue(c, v);
    return NumberOf(v);
  };
  auto ownerComponent = [owner](const String& name) -> TComponent* {
    return owner != nullptr ? owner->FindComponent(name) : nullptr;
  };

  bool tablePart = false;
  TComponent* idControl = nullptr;
  double tableIdFieldId = 0;
  double recordIdFieldId = 0;
  double tableId = 0;
  double recordId = 0;
  if (field->TableIdFieldId > 0) {
    idControl = control;
    tableIdFieldId = field->TableIdFieldId;
    recordIdFieldId = field->FieldId;
    recordId = valueOf(control);
    if (TFldInfo* tableField = GetFieldInfo(field->TableIdFieldId)) {
      TComponent* tableControl = ownerComponent(u"dle" + tableField->FieldName);
      if (tableControl == nullptr) tableControl = ownerComponent(u"bdt" + tableField->FieldName);
      tableId = valueOf(tableControl);
    }
  } else {
    TTableInfo* table = GetTableInfo(TableID);
    const TFldInfo* idField = nullptr;
    if (table != nullptr)
      for (const TFldInfo& f : table->Fields)
        if (f.TableIdFieldId == field->FieldId) {
          idField = &f;
          break;
        }
    if (idField == nullptr) return;
    tablePart = true;
    tableIdFieldId = field->FieldId;
    recordIdFieldId = idField->FieldId;
    tableId = valueOf(control);
    idControl = ownerComponent(u"cur" + idField->FieldName);
    recordId = valueOf(idControl);
    // The key shown belongs to the table chosen before (a client's key is no agent's): another table
    // starts a new record of its own.
    if (THookData* hook = FindHookData(owner))
      for (const TSubTableInfo& s : hook->SubTables)
        if (s.FieldID == recordIdFieldId && s.TableID != 0 && s.TableID != tableId && s.RecordID == recordId)
          recordId = 0;
  }

  bool idReadOnly = false;
  if (idControl != nullptr) {
    try {
      bool hasProperties = false;
      if (TPersistent* properties = EditProperties(dynamic_cast<TControl*>(idControl), hasProperties))
        idReadOnly = static_cast<TcxCustomEditProperties*>(properties)->ReadOnly();
      else if (!hasProperties && IsPublishedProp(idControl, u"ReadOnly"))
        idReadOnly = GetPropValue(idControl, u"ReadOnly").AsBoolean();
    } catch (const Exception&) {
      idReadOnly = false;
    }
  }

  if (!OnLinkedFieldChanged) return;
  if (recordId == 0) {
    recordId = NewTempID();
    SuspendTracing();
    try {
      SowerReaper->SetControlValue(idControl, Variant(recordId));
    } catch (...) {
      ResumeTracing();
      throw;
    }
    if (TTracingControl* idRecord = FindControl(dynamic_cast<TControl*>(idControl))) {
      idRecord->Changed = true;
      idRecord->KeepChanged = true;
      HasChangesFlag = true;
    }
    ResumeTracing();
  }
  OnLinkedFieldChanged(tablePart, idReadOnly, tableIdFieldId, tableId, recordIdFieldId, recordId);
}

// ---- data sets ----

int TChangesTracer::AddDataSet(TDataSet* dataSet, const String& keyField, bool assignTempId, int packetIndex,
                               double tableId) {
  if (TTracingDataSet* known = FindDataSet(dataSet)) return known->PacketIndex;
  auto record = std::make_unique<TTracingDataSet>();
  record->DataSet = dataSet;
  record->PacketIndex = packetIndex < 0 ? static_cast<int>(DataSets.size()) : packetIndex;
  record->TableID = tableId;
  record->KeyField = keyField;
  record->AssignTempID = assignTempId;
  record->SavedAfterInsert = dataSet->AfterInsert;
  record->SavedBeforeEdit = dataSet->BeforeEdit;
  record->SavedBeforeDelete = dataSet->BeforeDelete;
  record->SavedBeforePost = dataSet->BeforePost;
  record->SavedAfterDelete = dataSet->AfterDelete;
  record->SavedAfterPost = dataSet->AfterPost;
  TTracingDataSet& r = *record;
  DataSets.push_back(std::move(record));
  dataSet->FreeNotification(this);
  if (Tracing) HookDataSet(r);
  if (Owner() != nullptr && Owner()->Name() == u"Minder")
    if (auto* minder = dynamic_cast<TCustomMinder*>(Owner()))
      minder->AddEnvironmentElement(0, dataSet->Name(), tableId, 0, 0, dataSet, 0, 0, 0, 0, 0);
  return r.PacketIndex;
}

TTracingDataSet* TChangesTracer::FindDataSet(TDataSet* dataSet) const {
  for (const auto& d : DataSets)
    if (d->DataSet == dataSet) return d.get();
  return nullptr;
}

bool TChangesTracer::IsDataSetChanged(TDataSet* dataSet) const {
  const TTracingDataSet* d = FindDataSet(dataSet);
  if (d == nullptr) return false;
  if (!d->ChangedRecords.empty()) return true;
  return dataSet->State() == dsEdit || dataSet->State() == dsInsert;
}

bool TChangesTracer::ContainsRecordID(TDataSet* dataSet, double id) const {
  const TTracingDataSet* d = FindDataSet(dataSet);
  return d != nullptr && d->IndexOfRecordID(id) >= 0;
}

void TChangesTracer::RemoveDeletedRows(TDataSet* dataSet, double tableId) {
  for (const auto& d : DataSets) {
    if (d->TableID != tableId) continue;
    if (dataSet->FindField(d->KeyField) == nullptr) return;
    for (const auto& c : d->ChangedRecords)
      if (c->Kind == 2 && dataSet->Locate(d->KeyField, Variant(FloatToStr(c->RecordID)), {})) dataSet->Delete();
  }
}

int TChangesTracer::BringBackDeletedRows() {
  int count = 0;
  const bool wasSuspended = Suspended;
  Suspended = true;
  for (const auto& d : DataSets) {
    TDataSet* ds = d->DataSet;
    for (auto it = d->ChangedRecords.begin(); it != d->ChangedRecords.end();) {
      TChangedRecord& c = **it;
      if (c.Kind != 2 || c.Values.empty() || ds == nullptr || !ds->Active()) {
        ++it;
        continue;
      }
      try {
        ds->Append();
        for (const auto& [name, value] : c.Values)
          if (TField* f = ds->FindField(name)) f->SetAsVariant(value);
        ds->Post();
        ++count;
      } catch (...) {
        if (ds->State() == dsInsert) ds->Cancel();
        ++it;
        continue;
      }
      it = d->ChangedRecords.erase(it);
    }
  }
  Suspended = wasSuspended;
  return count;
}

void TChangesTracer::HookDataSet(TTracingDataSet& r) {
  r.ChangedRecords.clear();
  TDataSet* ds = r.DataSet;
  ds->AfterInsert = TDataSetNotifyEvent(this, &TChangesTracer::DataSetAfterInsert);
  ds->BeforeEdit = TDataSetNotifyEvent(this, &TChangesTracer::DataSetBeforeEdit);
  ds->BeforeDelete = TDataSetNotifyEvent(this, &TChangesTracer::DataSetBeforeDelete);
  ds->BeforePost = TDataSetNotifyEvent(this, &TChangesTracer::DataSetBeforePost);
  ds->AfterDelete = TDataSetNotifyEvent(this, &TChangesTracer::DataSetAfterDelete);
  ds->AfterPost = TDataSetNotifyEvent(this, &TChangesTracer::DataSetAfterPost);
}

void TChangesTracer::RestoreDataSet(TTracingDataSet& r) {
  TDataSet* ds = r.DataSet;
  ds->AfterInsert = r.SavedAfterInsert;
  ds->BeforeEdit = r.SavedBeforeEdit;
  ds->BeforeDelete = r.SavedBeforeDelete;
  ds->BeforePost = r.SavedBeforePost;
  ds->AfterDelete = r.SavedAfterDelete;
  ds->AfterPost = r.SavedAfterPost;
}

namespace {

// A default read as a number: either separator.
bool DefaultNumber(const String& text, double& value) { return TryStrToFloatAnySeparator(text, value); }

TChangedRecord* FindChanged(TTracingDataSet& r, double key) {
  for (auto& c : r.ChangedRecords)
    if (c->RecordID == key) return c.get();
  return nullptr;
}

double KeyOf(TDataSet* ds, const String& keyField) {
  TField* f = ds->FindField(keyField);
  return f != nullptr ? utils::FieldNumber(f) : 0;
}

}  // namespace

void TChangesTracer::DataSetAfterInsert(TDataSet* ds) {
  if (Suspended) return;
  TTracingDataSet* r = FindDataSet(ds);
  if (r == nullptr) return;
  for (TField* f : *ds->Fields()) f->Clear();
  if (r->SavedAfterInsert) r->SavedAfterInsert(ds);
  TField* key = ds->FindField(r->KeyField);
  if (r->AssignTempID && key != nullptr) key->SetAsFloat(NewTempID());
  r->CurrentKey = key != nullptr ? utils::FieldNumber(key) : 0;
  r->EditState = 0;
  if (MetadataModule == nullptr) return;

  String masterField;
  if (TableID > 0 && RecordID != kNoRecordID && ds->Name().rfind(u"DynamicMD", 0) == 0) {
    double referenceId = 0;
    auto* references = dynamic_cast<TDataSet*>(MetadataModule->FindComponent(u"mddirTABLES_REFERENCES"));
    if (DefaultNumber(ds->Name().substr(9), referenceId) && references != nullptr &&
        references->Locate(u"Table_Reference_ID", Variant(referenceId), {})) {
      if (TFldInfo* foreign = GetFieldInfo(utils::FieldNumber(references->FieldByName(u"Foreign_Field_ID")))) {
        masterField = foreign->FieldName;
        if (TField* f = ds->FindField(masterField)) f->SetAsFloat(RecordID);
      }
    }
  }

  TTableInfo* table = GetTableInfo(r->TableID);
  if (table == nullptr) return;
  for (const TFldInfo& info : table->Fields) {
    const String def = Trim(info.DefaultValue);
    if (SameText(info.FieldName, r->KeyField) || def.empty() || UpperCase(def) == u"NULL") continue;
    if (!masterField.empty() && info.FieldName == masterField) continue;
    TField* f = ds->FindField(info.FieldName);
    if (f == nullptr) continue;
    try {
      double number = 0;
      switch (info.DataTypeId) {
        case 1:
        case 2:
        case 9: f->SetAsString(info.DefaultValue); break;
        case 3:
        case 4:
          if (UpperCase(def) == u"SYSDATE")
            f->SetAsDateTime(info.DataTypeId == 3 ? Date() : Now());
          else if (DefaultNumber(def, number) && std::isfinite(number))
            f->SetAsDateTime(number);
          break;
        case 5:
        case 6:
          if (DefaultNumber(def, number) && std::isfinite(number)) f->SetAsFloat(number);
          break;
        case 7: f->SetAsBoolean(def == u"1"); break;
        default: break;
      }
    } catch (const Exception&) {
    }
  }
}

void TChangesTracer::DataSetBeforeEdit(TDataSet* ds) {
  if (Suspended) return;
  TTracingDataSet* r = FindDataSet(ds);
  if (r == nullptr) return;
  r->EditState = 1;
  r->CurrentKey = KeyOf(ds, r->KeyField);
  if (r->SavedBeforeEdit) r->SavedBeforeEdit(ds);
}

void TChangesTracer::DataSetBeforePost(TDataSet* ds) {
  if (Suspended) return;
  TTracingDataSet* r = FindDataSet(ds);
  if (r == nullptr || r->EditState == 2) return;
  HasChangesFlag = true;
  const double key = KeyOf(ds, r->KeyField);
  if (FindChanged(*r, key) != nullptr) return;
  auto entry = std::make_unique<TChangedRecord>();
  entry->RecordID = key;
  entry->Kind = r->EditState == 0 || key <= 0 ? 0 : 1;
  LogLine(ds->Name() + (entry->Kind == 0 ? u" inserted ID =" : u" updated ID =") + FloatToStr(key));
  r->ChangedRecords.push_back(std::move(entry));
  r->EditState = 2;
  if (r->SavedBeforePost) r->SavedBeforePost(ds);
}

void TChangesTracer::DataSetBeforeDelete(TDataSet* ds) {
  if (Suspended) return;
  TTracingDataSet* r = FindDataSet(ds);
  if (r == nullptr) return;
  if (!CheckTriggers(ds, 15)) throw EAbort(String());
  const double key = KeyOf(ds, r->KeyField);
  if (PendingRecords != nullptr && PendingRecords->Active()) {
    if (PendingRecords->Locate(u"ddTableID;ddTableIDPrimaryKeyValue", VarArrayOf({r->TableID, key}),
                               {}))
      PendingRecords->Delete();
    if (TTableInfo* table = GetTableInfo(r->TableID))
      for (const TFldInfo& info : table->Fields) {
        if (info.TableIdFieldId <= 0) continue;
        TField* f = ds->FindField(info.FieldName);
        if (f == nullptr || f->IsNull()) continue;
        if (PendingRecords->Locate(u"ddTableIDPrimaryKeyValue", Variant(f->AsString()), {})) PendingRecords->Delete();
      }
  }
  HasChangesFlag = true;
  std::vector<std::pair<String, Variant>> shown;
  for (TField* f : *ds->Fields())
    if (f->FieldKind() == fkData && UpperCase(f->FieldName()) != u"RECID") shown.emplace_back(f->FieldName(), f->AsVariant());
  DeleteDetailRows(*r);
  r->EditState = 2;
  r->CurrentKey = key;
  for (auto it = r->ChangedRecords.begin(); it != r->ChangedRecords.end(); ++it) {
    if ((*it)->RecordID != key) continue;
    if ((*it)->Kind == 0) {
      LogLine(ds->Name() + u"inserted record deleted ID =" + FloatToStr(key));
      r->ChangedRecords.erase(it);
    } else {
      (*it)->Kind = 2;
      (*it)->Values = std::move(shown);
      LogLine(ds->Name() + u" deleted ID =" + FloatToStr(key));
    }
    return;
  }
  r->ChangedRecords.push_back(std::make_unique<TChangedRecord>(TChangedRecord{key, 2, std::move(shown)}));
  LogLine(ds->Name() + u" deleted ID =" + FloatToStr(key));
  if (r->SavedBeforeDelete) r->SavedBeforeDelete(ds);
}

void TChangesTracer::DeleteDetailRows(TTracingDataSet& r) {
  TTableInfo* table = GetTableInfo(r.TableID);
  if (table == nullptr) return;
  TDataSet* ds = r.DataSet;
  const double key = KeyOf(ds, r.KeyField);
  const int recNo = ds->RecNo();
  for (const TTableReference& ref : table->References) {
    if (!(ref.ReferenceTypeId == 1 || ref.ReferenceTypeId == 4) || !ref.ShowInParentForm) continue;
    const String foreignField = GetFieldName(ref.ForeignFieldId);
    for (std::size_t i = 0; i < DataSets.size(); ++i) {
      TTracingDataSet& detail = *DataSets[i];
      if (detail.TableID != ref.ForeignTableId || detail.DataSet == ds) continue;
      TDataSet* dd = detail.DataSet;
      TField* f = dd->FindField(foreignField);
      if (f == nullptr || !dd->Active()) continue;
      dd->DisableControls();
      try {
        dd->First();
        while (!dd->Eof()) {
          if (!f->IsNull() && f->AsFloat() == key)
            dd->Delete();
          else
            dd->Next();
        }
      } catch (...) {
        dd->EnableControls();
        throw;
      }
      dd->EnableControls();
    }
  }
  if (ds->RecNo() != recNo) ds->Locate(r.KeyField, Variant(FloatToStr(key)), {});
}

void TChangesTracer::DataSetAfterDelete(TDataSet* ds) {
  if (Suspended) return;
  TTracingDataSet* r = FindDataSet(ds);
  if (r == nullptr) return;
  CheckTriggers(ds, 7);
  if (r->SavedAfterDelete) r->SavedAfterDelete(ds);
}

void TChangesTracer::DataSetAfterPost(TDataSet* ds) {
  if (Suspended) return;
  TTracingDataSet* r = FindDataSet(ds);
  if (r == nullptr) return;
  CheckTriggers(ds, 7);
  if (r->SavedAfterPost) r->SavedAfterPost(ds);
}

// ---- the save packet ----

namespace {

// Makes the row of a changed record current, as a Locate of its key's text would. A save of many
// changed rows would scan the rows once per record: the rows of a data set that reads them in
// place are indexed by their key once, the first row of a key kept, as the scan would find it.
// Where the index could answer otherwise (another kind of key, a key that does not survive its
// text, a data set that finds keys by an index of its own), it asks Locate.
class TChangedRowFinder {
 public:
  TChangedRowFinder(TDataSet* ds, const String& keyField) : ds_(ds), keyField_(keyField) {
    TField* key = ds->FindField(keyField);
    auto* memory = dynamic_cast<TdxCustomMemData*>(ds);
    if (key == nullptr || key->DataType() != ftFloat || key->FieldKind() != fkData || !ds->Active() ||
        !ds->CanReadRows() || ds->Filtered() || memory == nullptr || !memory->SortedField().empty() ||
        memory->Indexes()->Count() > 0)
      return;
    const int count = ds->RecordCount();
    rows_.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
      const Variant value = ds->ReadRowValue(row, key);
      if (value.IsNull()) continue;
      rows_.emplace(value.AsDouble(), row + 1);
    }
    indexed_ = true;
  }

  bool Go(double recordId) {
    const String text = FloatToStr(recordId);
    if (!indexed_ || Variant(text).AsDouble() != recordId) return ds_->Locate(keyField_, Variant(text), {});
    const auto found = rows_.find(recordId);
    if (found == rows_.end()) return false;
    ds_->SetRecNo(found->second);
    return true;
  }

 private:
  TDataSet* ds_;
  const String& keyField_;
  std::unordered_map<double, int> rows_;
  bool indexed_ = false;
};

// One field of a changed row copied into the packet's table. A text or a floating number goes across
// in its stored form, as its value would leave it: no text conversion and no variant per value.
struct TCopiedField {
  TField* source;
  TField* target;
  enum { kValue, kText, kNumber } how = kValue;

  static TCopiedField Of(TField* source, TField* target) {
    TCopiedField f{source, target};
    const auto same = [&](const std::type_info& type) {
      return typeid(*source) == type && typeid(*target) == type && source->DataSize() == target->DataSize() &&
             source->FieldKind() == fkData && target->FieldKind() == fkData;
    };
    if (same(typeid(TStringField)))
      f.how = kText;
    else if (same(typeid(TFloatField)))
      f.how = kNumber;
    return f;
  }

  void Copy(std::vector<std::uint8_t>& buffer) const {
    switch (how) {
      case kText: {
        buffer.assign(static_cast<std::size_t>(source->DataSize()), 0);
        if (!source->GetData(buffer.data())) return target->Clear();
        // Written as a value would write it: nothing after the text's end.
        const auto* text = reinterpret_cast<const char*>(buffer.data());
        const std::size_t length = strnlen(text, static_cast<std::size_t>(source->Size()));
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), 0);
        return target->SetData(buffer.data());
      }
      case kNumber: {
        double value = 0;
        if (!source->GetData(&value)) return target->Clear();
        return target->SetData(&value);
      }
      default: target->SetAsVariant(source->AsVariant());
    }
  }
};

// The column of the table's file field, when the data set has one.
TField* FileColumn(double tableId, TdxCustomMemData& table) {
  if (TTableInfo* info = GetTableInfo(tableId))
    for (const TFldInfo& f : info->Fields)
      if (f.DataTypeId == 8) return table.FindField(f.FieldName);
  return nullptr;
}

// Whether a row the user added or changed names a file chosen in this run, which the packet then
// carries (LoadFilesIntoBlobs).
bool CarriesChosenFile(TTracingDataSet& traced, TDataSet* ds) {
  TField* fileName = ds->FindField(u"FILE_NAME");
  if (fileName == nullptr || !ds->Active()) return false;
  TChangedRowFinder finder(ds, traced.KeyField);
  for (const auto& c : traced.ChangedRecords)
    if ((c->Kind == 0 || c->Kind == 1) && finder.Go(c->RecordID) && vcl::IsChosenFile(fileName->AsString()))
      return true;
  return false;
}

}  // namespace

bool TChangesTracer::PutChangesToPacket(TPacker* packer, TSowerReaper* reader, bool checkMandatory, int mode) {
  const bool newRecord = RecordID <= 0 && RecordID != kNoRecordID;
  if (mode >= 0 && mode <= 4) {
    WriteLog(u"Сохранение", u"ChangesTracer->PutChangesToPacket(Components)", 0, String(), String());
    if (reader != nullptr)
      for (const auto& r : Controls)
        if (r->Changed || mode <= 2 || newRecord)
          if (!reader->ReapControl(r->Control, packer, String(), TableID, checkMandatory)) return false;
  }
  if (!(mode == 0 || mode == 2 || mode == 3 || mode == 5 || mode == 6)) return true;
  const bool allRows = mode == 0 || mode == 5;

  for (const auto& traced : DataSets) {
    TDataSet* ds = traced->DataSet;
    if (ds->State() == dsEdit || ds->State() == dsInsert) ds->Post();
    const String n = IntToStr(traced->PacketIndex);
    packer->AddDouble(u"Table" + n + u".TableID", traced->TableID);
    WriteLog(u"Сохранение", u"ChangesTracer->PutChangesToPacket(DataSet->Name=" + ds->Name() + u")", 0, String(),
             String());
    ds->DisableControls();
    const bool filtered = ds->Filtered();
    auto restore = [&] {
      ds->SetFiltered(filtered);
      if (ds->Active()) ds->First();
      ds->EnableControls();
    };
    try {
      ds->SetFiltered(false);
      if (ds->Active()) ds->First();

      if (!traced->PacketTable) {
        auto fresh = std::make_shared<TdxMemDataFast>(nullptr);
        for (int i = fresh->FieldCount() - 1; i >= 0; --i)
          if (SameText(fresh->Fields()->Fields(i)->FieldName(), u"RECID")) delete fresh->Fields()->Fields(i);
        if (fresh->FieldCount() == 0) AddField(fresh.get(), ftFloat, u"RecID");
        traced->PacketTable = fresh;
      }
      const std::shared_ptr<TdxCustomMemData> kept = traced->PacketTable;
      TdxCustomMemData& table = *kept;
      table.Close();
      table.OnNewRecord = nullptr;
      // Every field but the first ("RecID") is made anew from the data set's.
      table.CreateFieldsFromDataSet(ds);
      // The rows hold no file content (it stays with the server): the file column goes across only
      // when a row carries a file the user chose, as an empty one would wipe what is stored.
      if (TField* file = FileColumn(traced->TableID, table); file != nullptr && !CarriesChosenFile(*traced, ds))
        delete file;
      TField* newId = table.FindField(u"NewID");
      if (newId == nullptr) newId = AddField(&table, ftFloat, u"NewID");
      TField* deleted = table.FindField(u"Sys_Is_Deleted_Row");
      if (deleted == nullptr) {
        deleted = AddField(&table, ftBoolean, u"Sys_Is_Deleted_Row");
        deleted->SetDefaultExpression(u"False");
      }
      table.Open();
      // Every row appended here, the loaded ones included, starts as a kept row without a new id.
      table.OnNewRecord = [newId, deleted](TDataSet*) {
        newId->SetAsFloat(0);
        deleted->SetAsBoolean(false);
      };

      auto appendDeleted = [&] {
        for (const auto& c : traced->ChangedRecords) {
          if (c->Kind != 2) continue;
          table.Append();
          if (TField* k = table.FindField(traced->KeyField)) k->SetAsFloat(c->RecordID);
          newId->SetAsFloat(0);
          deleted->SetAsBoolean(true);
          table.Post();
        }
      };
      if (allRows) {
        if (auto* memory = dynamic_cast<TdxCustomMemData*>(ds); memory != nullptr && memory->Active()) {
          // Rows of an in-memory data set go across as stored: no field-by-field copy.
          table.LoadFromMemData(*memory, {{newId, 0.0}, {deleted, false}});
          ds->First();
        } else if (ds->Active()) {
          table.LoadFromDataSet(ds);
          ds->First();
        }
        appendDeleted();
      } else {
        TChangedRowFinder finder(ds, traced->KeyField);
        // The fields copied, paired once: the same for every row.
        std::vector<TCopiedField> copied;
        for (TField* source : *ds->Fields()) {
          if (UpperCase(source->FieldName()) == u"RECID") continue;
          if (TField* target = table.FindField(source->FieldName()))
            if (target != newId && target != deleted) copied.push_back(TCopiedField::Of(source, target));
        }
        std::vector<std::uint8_t> buffer;
        for (const auto& c : traced->ChangedRecords) {
          if (c->Kind == 2) {
            table.Append();
            if (TField* k = table.FindField(traced->KeyField)) k->SetAsFloat(c->RecordID);
            newId->SetAsFloat(0);
            deleted->SetAsBoolean(true);
            table.Post();
            continue;
          }
          if (!finder.Go(c->RecordID)) continue;
          table.Append();
          for (const TCopiedField& f : copied) f.Copy(buffer);
          newId->SetAsFloat(0);
          deleted->SetAsBoolean(false);
          table.Post();
        }
      }
      for (TField* f : *table.Fields()) {
        if (f == newId || f == deleted) {
          f->SetVisible(false);
          continue;
        }
        if (TField* source = ds->FindField(f->FieldName())) f->SetVisible(source->Visible());
      }

      if (!CheckMandatoryFields(traced.get(), &table)) {
        // The offending row stays current in the window's data set.
        ds->SetFiltered(filtered);
        ds->EnableControls();
        return false;
      }
      LoadFilesIntoBlobs(traced.get(), &table);
      restore();
      table.OnNewRecord = nullptr;
      table.KeepRecordMemoryForReload();
      PutDataSetToPacket(&table, nullptr, packer, String(), true, traced->PacketIndex);
    } catch (...) {
      restore();
      throw;
    }
  }
  return true;
}

bool TChangesTracer::CheckMandatoryFields(TTracingDataSet* traced, TdxCustomMemData* table) {
  const String windowKey = GetPrimaryKeyField(TableID);
  TTableInfo* info = GetTableInfo(traced->TableID);
  TField* deleted = table->FindField(u"Sys_Is_Deleted_Row");
  // Only a column that must be filled is walked; the table ends past its last row all the same
  // when some column was looked at, as the packet's focused row is taken from where it ends.
  bool walked = false;
  for (TField* column : *table->Fields()) {
    const String& name = column->FieldName();
    if (SameText(name, traced->KeyField) || name == windowKey || name == u"RECORD_CHANGED_AT") continue;
    TFldInfo* field = GetFieldInfoByName(name, traced->TableID);
    if (field == nullptr || field->Virtual || !field->UserCanEdit) continue;
    walked = true;
    if (!(field->NullableTypeId == 1 || field->NullableTypeId == 3)) continue;
    const bool idColumn = name.size() >= 3 && name.compare(name.size() - 3, 3, u"_ID") == 0;
    table->First();
    while (!table->Eof()) {
      if (deleted == nullptr || !deleted->AsBoolean()) {
        const bool present = !column->IsNull() && !column->AsString().empty() && !(idColumn && column->AsString() == u"0");
        if (!present) {
          if (TField* key = table->FindField(traced->KeyField))
            traced->DataSet->Locate(traced->KeyField, Variant(key->AsString()), {});
          const String q = u"\"";
          Application->MessageBox(u"Не указано обязательное поле " + q + field->FieldCaption + q + u" в таблице " + q +
                                      (info != nullptr ? info->TableCaption : String()) + q,
                                  GetLangText(u"limitation", 0), MB_ICONERROR);
          return false;
        }
      }
      table->Next();
    }
  }
  if (walked && !table->Eof()) {
    table->Last();
    table->Next();
  }
  return true;
}

bool TChangesTracer::LoadFilesIntoBlobs(TTracingDataSet* traced, TdxCustomMemData* table) {
  TTableInfo* info = GetTableInfo(traced->TableID);
  if (info == nullptr) return true;
  const TFldInfo* blob = nullptr;
  for (const TFldInfo& f : info->Fields)
    if (f.DataTypeId == 8) {
      blob = &f;
      break;
    }
  if (blob == nullptr) return true;
  TField* fileName = table->FindField(u"FILE_NAME");
  auto* blobField = dynamic_cast<TBlobField*>(table->FindField(blob->FieldName));
  if (fileName == nullptr || blobField == nullptr) return true;

  // Only rows the user inserted or changed, and only files the user chose in this run: a name that
  // came from the server or a trigger answer is never read from the disk.
  std::set<double> changed;
  for (const auto& c : traced->ChangedRecords)
    if (c->Kind == 0 || c->Kind == 1) changed.insert(c->RecordID);
  TField* key = table->FindField(traced->KeyField);
  TField* deleted = table->FindField(u"Sys_Is_Deleted_Row");
  try {
    table->First();
    while (!table->Eof()) {
      const String path = fileName->AsString();
      const bool rowChanged = key != nullptr && !key->IsNull() && changed.count(key->AsFloat()) > 0 &&
                              (deleted == nullptr || !deleted->AsBoolean());
      if (rowChanged && !path.empty() && vcl::IsChosenFile(path)) {
        std::ifstream in(std::filesystem::path(rtl::StringToUtf8(path)), std::ios::binary);
        if (!in) throw EFOpenError(u"Не удалось открыть файл \"" + path + u"\"");
        const RawByteString bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        table->Edit();
        LoadBlobFieldFromString(RawByteString(bytes), blobField);
        // The server keeps the file's own name, not where it lay on this machine.
        fileName->SetAsString(path.substr(path.find_last_of(u"\\/") + 1));
        table->Post();
      }
      table->Next();
    }
  } catch (const Exception& e) {
    Application->MessageBox(e.Message(), GetLangText(u"limitation", 0), MB_ICONERROR);
    throw Exception(e.Message());
  }
  return true;
}
