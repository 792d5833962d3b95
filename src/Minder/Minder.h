#pragma once
// The form controller's operations: opening a record of a metadata table in a form (from the
// server, a local directory copy, the opener's data set or a pending child row), hooking the built
// form, the form actions and closing, and the tree utilities the other layers reach through the
// controller's base. A controller binds its handler table to these operations when it is made.

#include "Forms/MinderBase.h"

#include "Platform/Vcl/Forms.h"

#include <functional>
#include <vector>

class TcxCustomButtonEdit;
class TcxCustomLookupComboBox;
class TStringList;
class TPacker;
class TControl;

// The controller of one record form.
class TMinder : public TCustomMinder {
  VESK_CLASS(TMinder)

 public:
  // owner: a parent controller, a form or null; environment: the tree's, or null for a new one.
  TMinder(TComponent* owner, TEnvironment* environment);

  TDataSet* GetDataSet(const String& tableName, int mode, TPacker* packet, bool copyLocal, bool anyOwner,
                       TDataSet* target) override;
  bool ExecTriggers(const AnsiString& packet, AnsiString& answer) override;
  void AddManualParameters(TPacker* packet, TDataSet* dataSet, const String& prefix) override;
  TCustomMinder* GetRootMinder(bool stopAtEmbedded) override;
  String GetFieldValueList(const String& fieldName, const String& delimiter, TDataSet* dataSet,
                           double tableId) override;
  void OpenRecordInContext(double tableId, double recordId, const String& contextValue) override;

  // Where ExecTriggers sends: the dynoforms store. Tests put a watcher or a canned answer here.
  std::function<bool(const AnsiString& packet, AnsiString& answer)> TriggerSender;
};

namespace minder {

// The controller of a component of the tree: every controller above Forms is a TMinder.
inline TMinder* AsMinder(TCustomMinder* minder) { return static_cast<TMinder*>(minder); }
// The child controllers, as the list stands now.
std::vector<TMinder*> Children(const TMinder& minder);

// What an opener gives; every caller can pass each value.
struct TOpenParams {
  String TableName;
  bool ShowPickerHeader = true;
  bool KeepDynamicRow = false;
  bool Embedded = false;
  TDataSet* DataSet = nullptr;
  bool WorkOnlyWithDataSet = false;
  TStringList* HiddenFields = nullptr;
  TStringList* ReadOnlyFields = nullptr;
  TcxCustomButtonEdit* ReturnIntoEdit = nullptr;
  double* ReturnIntoID = nullptr;
  TColorScheme* ColourScheme = nullptr;
  TcxCustomStyleSheet* StyleSheet = nullptr;
  TDataSet* ReturnIntoDataSet = nullptr;
  // The data source of the list whose rows ReturnIntoDataSet are: a reload of the list replaces them.
  TDataSource* ReturnIntoSource = nullptr;
  TComponent* DataModule = nullptr;
  TWinControl* Parent = nullptr;
  int ToolbarKind = 0;
  int FormMode = 0;
  double RecordID = 0;
  double TableID = 0;
};

// A controller with its handler table bound to it.
TMinder* CreateMinder(TComponent* owner, TEnvironment* environment);

// Resolves, loads, checks the rights and builds or activates the form. On return the form is open,
// an open copy was activated, a registered form opened, or a message was shown.
// True when the controller lives on: its form, or a registered window, holds it.
bool OpenForm(TMinder& minder, const TOpenParams& params);
// The main data module's colours, grid styles and rights tables for a record form that a window of
// the program opens: without the rights tables every form would be refused.
void UseMainDataModule(TOpenParams& params);
// Opens a controller made by CreateMinder and frees it when the open ended without a form. True
// when the controller lives on (with its form).
bool OpenAndRelease(TMinder* minder, const TOpenParams& params);
bool BuildForm(TMinder& minder, const TOpenParams& params, const AnsiString& packetText);
TDataSet* CreateRecordDataSet(TMinder& minder);
// The fetch routine handed to pickers (see TCustomMinder::GetDataSet).
TDataSet* GetDataSet(TMinder& minder, const String& tableName, int mode, TPacker* packet, bool copyLocal,
                     bool anyOwner, TDataSet* target);
bool HookForm(TMinder& minder);
bool QueryCloseForm(TMinder& minder);

// Form actions: 0 OK (save, then close or reopen), 1 cancel.
inline constexpr int arOK = 0;
inline constexpr int arCancel = 1;
// Writes the layout of every grid view of the form under the view's name.
void SaveGridLayouts(TMinder& minder);
bool ActionsIsDone(TMinder& minder, int action);
bool CloseChildForms(TMinder& minder, int action);
void FormClose(TMinder& minder, TObject* sender, TCloseAction& action);
void SetReadOnly(TMinder& minder, bool readOnly, TComponent* container);
void ToolButtonClick(TMinder& minder, TObject* sender);
// The form keys of editors, buttons and grids; may set key to 0.
void ControlKeyDown(TMinder& minder, TObject* sender, WORD& key, TShiftState shift);
// The first editor in tab order that can be edited takes the focus; false when there is none.
bool FocusFirstEditable(TCustomForm* form);
void FocusFirstControl(TWinControl* container);
// Fills the list of a lookup combo box of a link field from the linked table.
void SetupLookupList(TMinder& minder, TcxCustomLookupComboBox* combo, double tableId);
// Writes the form's record to the server (or, for a form that works only with a data set, into its
// parent's pending rows). False when a check refused or the save failed; the form keeps its changes.
bool Save(TMinder& minder);

// ---- tree utilities ----
// Up the parents to the first whose record is a pending row (with stopAtDynamicRow) or to the top.
TMinder* GetRootMinder(TMinder& minder, bool stopAtDynamicRow);
// The packet index of a data set registered with the controller, -1 when none.
int GetDataSetPacketIndex(TMinder& minder, TDataSet* dataSet);
TMinderDataSet* FindMinderDataSet(TMinder& minder, double tableId);
// Deletes the rows whose field has that text.
void DeleteRowsByValue(TDataSet* dataSet, const String& fieldName, const String& value);
// The values of a field over all rows, joined with ",".
String GetFieldValueList(TDataSet* dataSet, const String& fieldName);
// Writes the manual parameters into a packet, or into a data set's fields of the same name.
void AddManualParameters(TMinder& minder, TPacker* packet, TDataSet* dataSet, const String& prefix);

// ---- saving ----
// The reply's child rows merged into the data sets this controller keeps.
void MergePacketIntoDataSets(TMinder& minder, TPacker& packet);
// Empties the form and its child forms for the next new record.
void ClearForNewRecord(TMinder& minder);
// Blob files: the file of the "bed" edit put into a packet, sent on its own, or fetched.
void EmbedFileIntoPacket(TMinder& minder, const String& fieldName, bool skip, TPacker& packet);
bool UploadBlob(TMinder& minder, const String& fieldName, const String& filePath, double key, double tableId);
void DownloadBlob(TMinder& minder, const String& fieldName, const String& fileName, bool askWhere, bool open,
                  double key, double tableId);
// The folder files opened from a record are written to (see DownloadBlob): this run's own in the
// temporary folder, mode 0700, removed when the program ends. Made on first use.
String DownloadFolder();
// Removes that folder with its files; the program's end does so too.
void RemoveDownloadFolder();
// The local duplicate of a saved record in the "Dup" folder of the per-user folder.
String DuplicateFolder();
void SaveDuplicateText(TMinder& minder, TPacker& packet);
void SaveDuplicateXml(TMinder& minder, TPacker& packet);
// A directory's item goes with its directory's id under "Directory_ID": a table keyed by that very
// name (the directories themselves) cannot be saved or deleted that way and goes as a plain table.
bool KeyedAsDirectory(double tableId);
// Hands the saved record's key and display text back to whoever opened the form for it.
void SetReturnValues(TMinder& minder, const String& text, double key);
// The save button: saves at once, or offers the table's save variants.
void ShowSavePopup(TMinder& minder, TControl* saveButton);
void SaveAndCloseClick(TMinder& minder, TObject* sender);
void SaveOnlyClick(TMinder& minder, TObject* sender);
void SaveAndClearClick(TMinder& minder, TObject* sender);
// Runs the commands of a server reply through the trigger-command interpreter, or through a runner
// installed in its place.
using TSystemTriggerCommandsRunner = std::function<void(const String& commands, TMinder* minder, TObject* sender)>;
void ExecuteSystemTriggerCommands(const String& commands, TMinder* minder, TObject* sender);
void SetSystemTriggerCommandsRunner(TSystemTriggerCommandsRunner runner);
// The save packet's parameter that lets a server answer a repeated save with its first reply.
inline constexpr const char16_t* kSaveRequestKey = u"Save_Request_Key";
// In a save's reply: 1 when the server keeps the key (a repeat is then answered, not applied).
inline constexpr const char16_t* kSaveRequestKeyKept = u"Save_Request_Key_Kept";

}  // namespace minder

// ---- kept key handlers, link edits, role fields and form tools ----
namespace minder {
// Keeps a control's own OnKeyDown, and calls those kept for a control in the order kept.
void SaveKeyDownHandler(TMinder& minder, TControl* control, const TKeyEvent& handler);
void CallSavedKeyDownHandlers(TMinder& minder, TControl* control, WORD& key, TShiftState shift);
// Gives the form's plain editors, check boxes and tree lists the controller's key handler.
void AddControlKeyHandlers(TMinder& minder, TComponent* form);
// Which components those are, and the step for one of them (its own handler kept).
bool IsPlainEditor(const TComponent* component);
void AddControlKeyHandler(TMinder& minder, TWinControl* control);
// The key handler of link edits: lookup keys, then the form keys.
void ButtonEditKeyDown(TMinder& minder, TObject* sender, WORD& key, TShiftState shift);
// A character typed into a filled link edit whose record may be changed lets the record go.
void ButtonEditKeyPress(TMinder& minder, TObject* sender, WideChar& key);
// Empties a link edit and lets it take text again.
void UnlinkButtonEdit(TMinder& minder, TcxCustomButtonEdit* edit);
void ButtonEditExit(TMinder& minder, TObject* sender);
void LinkEditChange(TMinder& minder, TObject* sender);
void ClearDependentLookups(TMinder& minder, TControl* edit);
// Upper case and the keyboard layout that an editor's field format asks for.
void ApplyFieldFormat(TMinder& minder, TcxCustomEdit* edit, const String& format);
// The fields the metadata or the user's roles do not let the user edit become read-only.
void SetReadOnlyToUserCanEditBoolFields(TMinder& minder, TComponent* form, double tableId);
void MakeFieldReadOnly(TMinder& minder, const String& fieldName, int dataType, TComponent* form);
// After a save: the local copy of a tree directory is read again.
void ReloadTreeDirectory(TMinder& minder);
// Shows the floating toolbar of the grid under the mouse and hides the others.
void ToolBarTimer(TMinder& minder);
// The save-as and open menu of a blob edit.
void ShowBlobMenu(TMinder& minder, TcxCustomEdit* edit);
inline constexpr int kBlobSaveAs = 1;
inline constexpr int kBlobOpen = 2;
void BlobMenuClick(TMinder& minder, TComponent* item, int action);
// After a save that neither closes nor clears the form: the form closes and goes, with this
// controller, and the saved record opens again in a fresh form (not for a virtual table's form).
void ReopenAfterSave(TMinder& minder);
// The nearest control named "pnlFrms" up the parents, the control itself included; else the control.
TWinControl* FindHostPanel(TControl* control);

// ---- the record browser ----
// Opens the browse window of a table (by id, else by name) docked into the host, or modal without
// one: a window registered for the table, an open one activated, or the record browser's list or
// search window. True when the controller lives on: a registered window holds it, or the browser
// built a window that uses it (its caller decides who frees it then).
// The metadata tables and styles of the data module, for a controller that opens no form of its own.
void AttachMetadata(TMinder& minder, TComponent* dataModule, TcxCustomStyleSheet* styleSheet,
                    TColorScheme* colourScheme);
bool ShowTable(TMinder& minder, const String& tableName, bool showPickerHeader, int selectionMode,
               const AnsiString& text, TDataSet* dataSet, TSelectorButtons options, TColorScheme* colourScheme,
               TcxCustomStyleSheet* styleSheet, TComponent* dataModule, TWinControl* host, double tableId);
// The child-grid strip of a browse window: slot 9 opens or closes it, slot 10 fills its grids.
void HideUnhideChildGrids(TMinder& minder, TObject* sender);
void ShowChildGrid(TMinder& minder, TDataSet* dataSet);

}  // namespace minder

namespace minder {
inline constexpr const char16_t* kNoRights = u"Нет прав на выполнение данного действия";
inline constexpr const char16_t* kTableNotFound = u"Не найдена таблица с идентификатором ";
inline constexpr const char16_t* kDataChanged = u"Данные были изменены. Сохранить изменения?";
inline constexpr const char16_t* kAttention = u"Внимание";
inline constexpr const char16_t* kLimitation = u"Ограничение";
inline constexpr const char16_t* kNoDbTable =
    u"Невозможно не работать с БД,\n и не получить датасета с которого берутся данные";
inline constexpr const char16_t* kNoParent =
    u"Невозможно создать форму как панель,\nесли не указан родительский объект";
}  // namespace minder
