#pragma once
// The form controller's operations: opening a record of a metadata table in a form (from the
// server, a local directory copy, the opener's data set or a pending child row), hooking the built
// form, the form actions and closing, and the tree utilities the other layers reach through the
// controller's closures. A controller is made by CreateMinder, which binds its handler table and
// closures to these operations.

#include "Forms/MinderBase.h"

#include "Platform/Vcl/Forms.h"

#include <vector>

class TcxCustomButtonEdit;
class TcxCustomLookupComboBox;
class TStringList;

namespace minder {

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
  TComponent* DataModule = nullptr;
  TWinControl* Parent = nullptr;
  int ToolbarKind = 0;
  int FormMode = 0;
  double RecordID = 0;
  double TableID = 0;
};

// A controller with its handler table and closures bound to it.
TMinder* CreateMinder(TComponent* owner, TEnvironment* environment);
void Bind(TMinder& minder);

// Resolves, loads, checks the rights and builds or activates the form. On return the form is open,
// an open copy was activated, a registered form opened, or a message was shown.
// True when the controller lives on: its form, or a registered window, holds it.
bool OpenForm(TMinder& minder, const TOpenParams& params);
// Opens a controller made by CreateMinder and frees it when the open ended without a form. True
// when the controller lives on (with its form).
bool OpenAndRelease(TMinder* minder, const TOpenParams& params);
bool BuildForm(TMinder& minder, const TOpenParams& params, const AnsiString& packetText);
TDataSet* CreateRecordDataSet(TMinder& minder);
// The fetch routine handed to pickers (see TMinder::GetDataSet).
TDataSet* GetDataSet(TMinder& minder, const String& tableName, int mode, TPacker* packet, bool copyLocal,
                     bool anyOwner, TDataSet* target);
bool HookForm(TMinder& minder);
bool QueryCloseForm(TMinder& minder);

// Form actions: 0 OK (save, then close or reopen), 1 cancel.
inline constexpr int arOK = 0;
inline constexpr int arCancel = 1;
bool ActionsIsDone(TMinder& minder, int action);
bool CloseChildForms(TMinder& minder, int action);
void FormClose(TMinder& minder, TObject* sender, TCloseAction& action);
void SetReadOnly(TMinder& minder, bool readOnly, TComponent* container);
void ToolButtonClick(TMinder& minder, TObject* sender);
// The form keys of editors, buttons and grids; may set key to 0.
void ControlKeyDown(TMinder& minder, TObject* sender, WORD& key, TShiftState shift);
void FocusFirstControl(TWinControl* container);
// Fills the list of a lookup combo box of a link field from the linked table.
void SetupLookupList(TMinder& minder, TcxCustomLookupComboBox* combo, double tableId);
// Built by the save; until then a save fails and the form stays open with its changes.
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


// ---- the record browser ----
// Opens the browse window of a table (by id, else by name) docked into the host, or modal without
// one: a window registered for the table, an open one activated, or the record browser's list or
// search window. True when the controller lives on: a registered window holds it, or the browser
// built a window that uses it (its caller decides who frees it then).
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
