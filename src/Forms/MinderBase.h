#pragma once
// The form controller as the forms, the record browser and the change tracer see it: a component
// named "Minder" inserted into the window it drives, its place in the tree of controllers, the
// environment the tree shares, the lookup-edit links, the user buttons and the table of handlers it
// hands to forms and pickers. The controller's operations are virtual here: the controller (a layer
// above) implements them, so these layers reach it without depending on it.

#include "Platform/Cx/cxEdit.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/Variant.h"
#include "Platform/Vcl/Controls.h"
#include "Platform/Vcl/Forms.h"

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TCustomMinder;
class TPacker;
class TStringList;
class TTimer;
class TCustomForm;
class TcxCustomStyleSheet;
class TcxCustomButtonEdit;
class TSowerReaper;
class TChangesTracer;
class TSelector;
struct TColorScheme;
struct TSystemTrigger;

// One element of the environment of a tree of controllers: a data set or control that trigger code
// and reports can reach, and the controller that added it.
struct TEnvironmentElement {
  double TableID = 0;
  std::int32_t Number1 = 0;
  std::int32_t Number2 = 0;
  std::int32_t Kind = 0;  // 0: a table's data set
  AnsiString Name;
  TComponent* Component = nullptr;
  std::int32_t Number3 = 0;
  Variant Value;
  std::int32_t Numbers[4] = {0, 0, 0, 0};
  TCustomMinder* Owner = nullptr;
  std::int32_t Number4 = 0;
};

// Shared by the controllers of one tree; elements keep their order.
class TEnvironment {
 public:
  int Count() const { return static_cast<int>(elements_.size()); }
  TEnvironmentElement& Items(int index) { return elements_.at(static_cast<std::size_t>(index)); }
  const TEnvironmentElement& Items(int index) const { return elements_.at(static_cast<std::size_t>(index)); }
  TEnvironmentElement& Add() { return elements_.emplace_back(); }
  void Delete(int index) { elements_.erase(elements_.begin() + index); }
  void Clear() { elements_.clear(); }

  // The controllers using it; one a controller made goes with the last of them.
  int Users = 0;
  bool FreedWithLastUser = false;

 private:
  std::deque<TEnvironmentElement> elements_;
};

// The buttons of a picker's tool bar, by index 0 to 7.
using TSelectorButtons = std::bitset<8>;

// One lookup button edit of a form and the record it holds.
struct TCreatedButtonEditLink {
  TcxCustomEdit* Edit = nullptr;
  double Value = 0;        // key of the linked record, 0 when empty
  double LinkClassID = 0;  // link object class of the field, 1 to 5
  // The linked table of a search condition's picker (-1 when the table is not fixed).
  double SecondValue = 0;
  TSelectorButtons Buttons;
  double PendingValue = 0;  // a key written back by a form opened from the edit
  TNotifyEvent SavedOnChange;
  TNotifyEvent SavedOnExit;
  bool SecondValueNegative = false;  // the table is not fixed
};

// In insertion order; the list owns its records, removing one deletes it.
class TCreatedButtonEditLinks {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TCreatedButtonEditLink* Items(int index) const { return items_.at(static_cast<std::size_t>(index)).get(); }
  TCreatedButtonEditLink* Add();
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }
  // The link of that editor, or null.
  TCreatedButtonEditLink* Find(const TComponent* edit) const;
  int IndexOf(const TCreatedButtonEditLink* link) const;

 private:
  std::vector<std::unique_ptr<TCreatedButtonEditLink>> items_;
};

// A system trigger that a form offers as a button (or a print menu item).
struct TUserButton {
  String Name;  // the trigger's id as text
  double PictureID = 0;
  String Caption;
  String TriggerName;
  TSystemTrigger* Trigger = nullptr;
  std::int32_t Visible = 1;
};

// A parameter given by the opener before the form opens. Type: 1 and 2 text, 3 and 4 date-time,
// 5 integer, 6 double, 7 Boolean.
struct TManualParameter {
  String Name;
  Variant Value;
  std::int32_t Type = 0;
};

// A data set of the form that goes into the save packet.
struct TMinderDataSet {
  TDataSet* DataSet = nullptr;
  std::int32_t PacketIndex = 0;
  std::int32_t ParentPacketIndex = 0;
  double TableID = 0;
};

using TSystemTriggerEvent = Event<void(TSystemTrigger* Trigger)>;

// ---- kept key handlers and link values ----
// A control's own OnKeyDown, kept when the controller's key handler took its place.
struct TKeyDownComponent {
  TControl* Control = nullptr;
  TKeyEvent Handler;
};

// The controller's handlers, in slot order; the controller binds them to itself.
struct TMinderEvents {
  TNotifyEvent EditFocusedRecord;                 // 0
  TNotifyEvent AddNewRecord;                      // 1
  TNotifyEvent DeleteSelectedRecords;             // 2
  TNotifyEvent ToolButtonClick;                   // 3
  TcxEditButtonClickEvent ButtonEditButtonClick;  // 4
  TKeyEvent ButtonEditKeyDown;                    // 5
  TKeyEvent ControlKeyDown;                       // 6
  TNotifyEvent ExportGridToExcel;                 // 7
  TNotifyEvent ButtonEditExit;                    // 8
  TMouseEvent HideUnhideChildGrids;               // 9
  TDataSetNotifyEvent ShowChildGrid;              // 10
  TSystemTriggerEvent AddUserButton;              // 11
  TCustomMinder* Owner = nullptr;

  static constexpr int kSlotCount = 12;
};

// The rows a form's saved record goes back into. The list that lent them may reload (and free
// them) while the form is open, so they are held only through liveness watches; a list's data
// source, when given, leads to the rows the list shows at the time of the save.
class TReturnTarget {
 public:
  void Set(TDataSet* dataSet, TDataSource* source = nullptr);
  // The list's current rows, else the rows given while they live, else null.
  TDataSet* Get() const;
  TDataSource* Source() const { return sourceWatch_.IsAlive() ? source_ : nullptr; }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  TDataSet* dataSet_ = nullptr;
  TComponentWatch dataSetWatch_;
  TDataSource* source_ = nullptr;
  TComponentWatch sourceWatch_;
};

// What a controller keeps: read and written by the controller's own work and by the form builder
// and the trigger runner, which fill and read the controller's form.
struct TMinderState {
  explicit TMinderState(std::int32_t addedByMinder);
  ~TMinderState();
  TMinderState(const TMinderState&) = delete;
  TMinderState& operator=(const TMinderState&) = delete;

  bool Hooking = false;
  bool ShowPickerHeader = true;
  bool WorkOnlyWithDataSet = false;
  bool OwnsDynamicDataSet = false;
  bool EditsDynamicRow = false;
  bool Embedded = false;
  bool GeneratedForm = false;
  bool KeepDynamicRow = false;
  bool CanInsert = false;
  bool CanUpdate = false;
  bool CanDelete = false;
  bool CanUnion = false;
  bool Saving = false;
  std::bitset<7> ActionRights;
  std::unique_ptr<TStringList> RightsFieldIds;
  TDataSet* DynamicDataSet = nullptr;
  std::unique_ptr<TPacker> RecordPacket;
  std::unique_ptr<TStringList> HiddenFields;
  std::unique_ptr<TStringList> ReadOnlyFields;
  TDataSet* TablesFields = nullptr;
  TDataSet* Tables = nullptr;
  TDataSet* TablesReferences = nullptr;
  TDataSet* TablesFieldsGroups = nullptr;
  TDataSet* RecordPreviewFields = nullptr;
  TDataSet* HistoryTables = nullptr;
  TComponent* DataModule = nullptr;
  TComponent* EditStyleController = nullptr;
  TcxCustomStyleSheet* StyleSheet = nullptr;
  TColorScheme* ColourScheme = nullptr;
  TComponent* ButtonImages = nullptr;
  TControl* QuickSearchEdit = nullptr;
  TNotifyEvent SavedButtonOnClick;
  int FormMode = 0;  // 1: view only
  TEnvironment* Environment = nullptr;
  bool OwnsEnvironment = false;
  bool KeyboardSave = false;
  double* ReturnIntoID = nullptr;
  TcxCustomButtonEdit* ReturnIntoEdit = nullptr;
  TComponent* ReturnIntoField = nullptr;
  TTimer* ToolBarPanelTimer = nullptr;  // owned as a component
  TWinControl* ParentControl = nullptr;
  TCustomMinder* ParentMinder = nullptr;
  TCustomForm* OwnerForm = nullptr;
  std::vector<TCustomMinder*> ChildMinders;  // not owned
  TCreatedButtonEditLinks CreatedButtonEditLinks;
  std::unique_ptr<TMinderEvents> Events;
  // Both are components owned by the controller.
  TChangesTracer* ChangesTracer = nullptr;
  TSowerReaper* SowerReaper = nullptr;
  std::vector<TManualParameter> ManualParameters;
  TReturnTarget ReturnIntoDataSet;
  int SourcePacketIndex = -1;
  std::vector<TMinderDataSet> MinderDataSets;
  double RecordID = 0;
  double TableID = 0;
  // The table report printed last.
  double CurrentTableReportID = 0;
  bool ClearAfterSave = false;
  bool CloseAfterSave = true;
  // Set by a window that saves through the controller and goes on showing the record it saved,
  // whatever CloseAfterSave says.
  bool ShowsRecordAfterSave = false;
  TCustomForm* CreatedForm = nullptr;
  bool DontShow = false;
  bool EnableLinkSearch = true;
  bool NewDynamicLinkChild = false;
  String ContextValue;
  std::vector<TUserButton> UserButtons;
  // The form's own close handler, kept when the hook takes the close over.
  TCloseEvent SavedFormOnClose;
  // The text RecordPacket is bound to.
  AnsiString RecordPacketText;
  // A close asked for while the hook runs; carried out when the hook ends.
  bool CloseRequested = false;
  int ToolbarKind = 0;

  // ---- saving ----
  // The number this controller writes into the pending rows it appends ("AddedByMinder"): taken
  // from a process-wide counter, so that no later controller ever claims another's rows.
  const std::int32_t AddedByMinder;

  // ---- other users' changes ----
  // The rows this form and the forms that save with it read from the server, by table and key, as
  // the save compares their fields: what another user changed since is told from them.
  std::map<std::pair<double, double>, std::map<String, String>> ReadRows;

  // ---- kept key handlers ----
  std::vector<TKeyDownComponent> KeyDownComponents;

  // ---- the record browser ----
  // The selectors this controller made; they go with it (a docked browse window uses its selector
  // until it closes).
  std::vector<std::shared_ptr<TSelector>> SelectorsForDelete;

  // ---- what the system-trigger runner reads ----
  // Set when the controller replaced this dynamic-link child's panel; the trigger runner clears it
  // when it reads the child into a call packet, and leaves a child so marked alone afterwards.
  bool Rebuilt = false;
  // The alias number of a table part opened by alias; negative when none.
  int AliasNumber = -1;
};

// The form controller as the forms, the record browser, the trigger runner and the report and
// administration windows reach it: the component "Minder" in the window it drives. The controller
// (TMinder) implements the operations; the state it keeps is State().
class TCustomMinder : public TComponent {
  VESK_CLASS(TCustomMinder)

 public:
  ~TCustomMinder() override;

  TMinderState& State() { return state_; }
  const TMinderState& State() const { return state_; }

  // ---- what the windows read ----
  TChangesTracer* ChangesTracer() const { return state_.ChangesTracer; }
  TSowerReaper* SowerReaper() const { return state_.SowerReaper; }
  TMinderEvents* Events() const { return state_.Events.get(); }
  TEnvironment* Environment() const { return state_.Environment; }
  TComponent* DataModule() const { return state_.DataModule; }
  TDataSet* TablesReferences() const { return state_.TablesReferences; }
  TCustomForm* CreatedForm() const { return state_.CreatedForm; }
  TCustomMinder* ParentMinder() const { return state_.ParentMinder; }
  double RecordID() const { return state_.RecordID; }
  double TableID() const { return state_.TableID; }
  const String& ContextValue() const { return state_.ContextValue; }
  const std::vector<TUserButton>& UserButtons() const { return state_.UserButtons; }
  // The loaded record; null before the first open.
  TPacker* RecordPacket() const { return state_.RecordPacket.get(); }
  // The rows the saved record goes back into, while they live.
  TDataSet* ReturnIntoDataSet() const { return state_.ReturnIntoDataSet.Get(); }

  // ---- what the windows set ----
  // Openers add these before the form opens; type as in TManualParameter.
  void AddManualParameter(const String& name, std::int32_t type, const Variant& value);
  // A window that drives itself through the controller.
  void SetCreatedForm(TCustomForm* form) { state_.CreatedForm = form; }
  void SetRecordID(double recordId) { state_.RecordID = recordId; }
  void SetReturnIntoDataSet(TDataSet* dataSet) { state_.ReturnIntoDataSet.Set(dataSet); }
  void SetCurrentTableReportID(double reportId) { state_.CurrentTableReportID = reportId; }

  // ---- the controller's operations ----
  // The fetch routine handed to pickers: mode 0 the data of the table, mode 1 the request packet's
  // answer; null when the server call failed.
  virtual TDataSet* GetDataSet(const String& tableName, int mode, TPacker* packet, bool copyLocal, bool anyOwner,
                               TDataSet* target) = 0;
  // Sends a trigger call; false when the call failed (the store has shown why).
  virtual bool ExecTriggers(const AnsiString& packet, AnsiString& answer) = 0;
  // Writes "CONTEXT_VALUE" and the manual parameters under the prefix.
  virtual void AddManualParameters(TPacker* packet, TDataSet* dataSet, const String& prefix) = 0;
  // Up the parents, stopping at the first embedded controller with the flag.
  virtual TCustomMinder* GetRootMinder(bool stopAtEmbedded) = 0;
  // The values of a field over the rows of a data set (else of the controller's data set of the
  // table), joined with the delimiter.
  virtual String GetFieldValueList(const String& fieldName, const String& delimiter, TDataSet* dataSet,
                                   double tableId) = 0;
  // Opens a record of a table in a new controller with that context value, embedded beside this
  // controller's form.
  virtual void OpenRecordInContext(double tableId, double recordId, const String& contextValue) = 0;

  // Appends an element owned by this controller to the shared environment.
  void AddEnvironmentElement(std::int32_t kind, const String& name, double tableId, std::int32_t number1,
                             std::int32_t number2, TComponent* component, std::int32_t number3, std::int32_t number4,
                             std::int32_t number5, std::int32_t number6, std::int32_t number7);
  // A user button for the trigger, visible.
  void AddUserButton(TSystemTrigger* trigger);
  TUserButton* FindUserButton(const String& name);
  // Shows or hides the trigger's button "btnUserButton" + name on the form; a trigger without a
  // button there (a print trigger) has its entry changed instead. An unknown name changes nothing.
  void SetUserButtonVisible(TComponent* form, const String& name, bool visible);

  // "frm" + table name + key with "-" as "_"; a new record's name carries the context value.
  String MakeFormName(const String& tableName, double recordId) const;
  String MakeFormCaption(const String& caption, double recordId) const;

  // ---- link values ----
  // The record key held for a link edit, and its link class when asked; -1 when the edit has no
  // link (a stored -1 reads the same).
  double GetLinkValue(const TComponent* edit, double* linkClassId = nullptr) const;
  // A value of -1 keeps the stored key and a class of 0 the stored class. An edit without a link
  // gets one, and its OnExit is kept in the link while the controller's ButtonEditExit takes its place.
  void SetLinkValue(TComponent* edit, double linkClassId, double value);
  // What form code of other windows calls.
  double GetButtonEditValue(const TComponent* edit) const { return GetLinkValue(edit); }
  void SetButtonEditValue(TComponent* edit, double linkClassId, double value) { SetLinkValue(edit, linkClassId, value); }
  // A key written back into the link by a form opened from the edit; -1 (get) or nothing (set)
  // without a link.
  double GetPendingValue(const TComponent* edit) const;
  void SetPendingValue(const TComponent* edit, double value);

 protected:
  // owner: a parent controller, a form or null (any other owner is ignored); environment: the
  // tree's, or null for a new one this controller owns. The controller itself has no owner.
  TCustomMinder(TComponent* owner, TEnvironment* environment);

 private:
  void RemoveOwnEnvironmentElements();

  TMinderState state_;
};

// A controller without operations: it holds the links of a window that no controller drives (the
// trigger-parameter dialog), so that the link edits there work as on a form.
class TLinkMinder final : public TCustomMinder {
  VESK_CLASS(TLinkMinder)

 public:
  explicit TLinkMinder(TComponent* owner = nullptr, TEnvironment* environment = nullptr)
      : TCustomMinder(owner, environment) {}

  TDataSet* GetDataSet(const String&, int, TPacker*, bool, bool, TDataSet*) override { return nullptr; }
  // Through the dynoforms store, as a trigger menu without a controller sends.
  bool ExecTriggers(const AnsiString& packet, AnsiString& answer) override;
  void AddManualParameters(TPacker*, TDataSet*, const String&) override {}
  TCustomMinder* GetRootMinder(bool) override { return this; }
  String GetFieldValueList(const String&, const String&, TDataSet*, double) override { return String(); }
  void OpenRecordInContext(double, double, const String&) override {}
};

namespace forms {
// What destruction shows when removing an environment element fails.
inline constexpr const char16_t* kEnvironmentAccessViolation = u"EAccessViolation при очистке Environment";
inline constexpr const char16_t* kEnvironmentOtherError = u"Другая ошибка при очистке Environment";
// Any text as a component name: a character no name can hold becomes "_", and a name that would
// begin with a digit gets a "_" before it.
String ValidComponentName(const String& text);
}  // namespace forms
