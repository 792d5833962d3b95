#pragma once
// The record browser of one metadata table: the list window that shows and picks its records and
// the search window in which the user builds conditions field by field. The selector never calls
// the server: its creator hands it the fetch routine, and every request goes through it.

#include "App/TableForm.h"
#include "Forms/MinderBase.h"
#include "Platform/Vcl/Forms.h"

#include <map>

class TcxCustomStyleSheet;
class TcxEditStyleController;
class TcxDBTreeList;
class TcxTreeListNode;
class TcxPageControl;
class TDataSource;
class TPanel;
struct TColorScheme;

class TSelector : public TObject {
 public:
  TSelector(TDataSet* tablesFields, TDataSet* tables, TDataSet* tableReferences, TDataSet* recordPreviewFields,
            TDataSet* directories, TDataSet* historyTables, TDataSet* contextIndexes,
            TcxEditStyleController* editStyleController, TcxCustomStyleSheet* gridStyleSheet, TColorScheme* colors,
            TComponent* buttonImages, TCreatedButtonEditLinks* buttonEditLinks, TMinder::TGetDataSet fetchData);
  ~TSelector() override;

  String ClassName() const override { return u"TSelector"; }

  String FKeyboardLayout;
  TDataSet* FTablesFields = nullptr;
  TDataSet* FTables = nullptr;
  TDataSet* FTableReferences = nullptr;
  TDataSet* FRecordPreviewFields = nullptr;
  TDataSet* FDirectories = nullptr;
  TDataSet* FHistoryTables = nullptr;
  TDataSet* FContextIndexes = nullptr;
  TCreatedButtonEditLinks* FButtonEditLinks = nullptr;
  TMinder::TGetDataSet FFetchData;
  TcxEditStyleController* FEditStyleController = nullptr;
  TcxCustomStyleSheet* FGridStyleSheet = nullptr;
  TColorScheme* FColors = nullptr;
  TComponent* FButtonImages = nullptr;
  TMinderEvents* FEvents = nullptr;
  bool FShowHeader = false;
  bool FDocked = false;
  bool FPickForField = false;
  bool FTransferToDataSet = false;
  AnsiString FDisplayField;
  AnsiString FPresetPacket;
  bool FLinkPageActive = false;
  std::map<String, std::int32_t> FFieldDataTypes;
  TDataSet* FTargetDataSet = nullptr;
  String FTargetKeyField;
  std::int32_t FTransferMode = 0;
  double* FTargetId = nullptr;
  TcxCustomButtonEdit* FTargetEdit = nullptr;
  bool FNotDirectory = false;
  String FTableName;
  double FTableId = 0;
  AnsiString FRequestPacket;
  TCustomForm* FForm = nullptr;
  bool FModalRunning = false;
  // The link tree of the search window: the next node id, and the mark that keeps its expansion
  // handler from running inside itself.
  double LinkNodeCounter = 1;
  bool LinkTreeBusy = false;

  // ---- shared by both windows ----
  TDataSource* GetDataSource(TDataSource* source, const String& tableName, int mode, TComponent* owner,
                             TPacker* request, bool copy);
  TSelectorButtons GetToolbarButtons(TComponent* window);
  bool IsHistoryChecked();
  void AttachHookData(TComponent* window, double tableId);
  void ListFormShow(TObject* Sender);
  // The tool bar of a docked window: its search, clear and close buttons.
  void BuildToolbar(TCustomForm* window, TSelectorButtons buttons, double tableId);
  void CloseButtonClick(TObject* Sender);

  // ---- search window ----
  bool ShowSearch(double* id, String* text, double tableId, const String& displayField, TWinControl* parent,
                  TMinderEvents* events, bool showHeader, TSelectorButtons buttons, TDataSet* targetDataSet,
                  const String& targetKeyField, std::int32_t transferMode, TComponent* owner, double* targetId,
                  TcxCustomButtonEdit* targetEdit, bool linkSearch, const AnsiString& presetPacket);
  void BuildSearchSheet(int sheet, TcxPageControl* pageControl, std::int32_t& height, std::int32_t& top,
                        TCustomForm* window, double tableId);
  void SearchFormResize(TObject* Sender);
  void SearchWindowClose(TObject* Sender, TCloseAction& Action);
  double GetPendingValue(TComponent* control);
  void SetPendingValue(TComponent* control, double value);
  void LinkEditChange(TObject* Sender);

  // Condition rows.
  TPanel* AddConditionRow(const String& fieldName, const String& caption, double tableId, int row, TComponent* owner,
                          TPanel* container, const String& fieldFormat, int dataType);
  TPanel* AddReferenceConditionRow(TPanel* container, TComponent* owner, int row, double fieldId);
  void ConditionEnabledChange(TObject* Sender);
  void ConditionKindChange(TObject* Sender);
  double GetConditionWeight(const String& name, double tableId);
  double GetButtonEditValue(TComponent* control);
  void SetButtonEditValue(TComponent* control, double kind, double value);

  // Header, modes and the rows' layout.
  void AddHeaderPanel(TCustomForm* window, const String& prefix, const String& suffix, bool forSearch, double tableId);
  void ExtSearchChange(TObject* Sender);
  void FitConditionRows(TObject* Sender);
  int ClearConditions(TComponent* window);
  void SelectButtonClick(TObject* Sender);

  // The request.
  void SearchButtonClick(TObject* Sender);
  void ClearButtonClick(TObject* Sender);
  bool BuildSearchPacket(TPacker* packet, int& weight, TComponent* window);

  // Saved conditions.
  void SaveSearchConditions(TComponent* window);
  void RestoreSearchConditions(TComponent* window);
  void RemoveButtonEditLink(TComponent* edit);
  void PreselectFirstLookupItem(TComponent* edit);

  // The search by link.
  void AddLinkNodes(TcxDBTreeList* tree, double parentId, double tableId);
  void LinkTreeExpanded(TObject* Sender, TcxTreeListNode* Node);
  void LinkTreeKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void LinkTreeDblClick(TObject* Sender);
  void SearchPageChange(TObject* Sender);
  void ConditionEditorEnter(TObject* Sender);
  void ConditionEditorExit(TObject* Sender);
  void LinkSearchButtonClick(TObject* Sender, int AButtonIndex);
  void LinkTableChanged(TObject* Sender);
  void LinkSearchKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void LinkPopupDeactivate(TObject* Sender);
  void LinkPopupClose(TObject* Sender, TCloseAction& Action);

 private:
  // The rows of the standard sheet for the hook data's table (after a link was chosen).
  void RebuildStandardRows(TCustomForm* window);
  void AddButtonRow(TCustomForm* window, TPanel* container, int row, const String& suffix,
                    const String& clearName);
  void ApplyFormatLetters(TcxCustomEdit* editor, const String& format, const String& suffix);
};

namespace selector {
// The keyboard layouts the search editors switch to.
inline constexpr const char16_t* kRussianLayout = u"00000419";
inline constexpr const char16_t* kEnglishLayout = u"00000409";
// The tree of the link search: its data set's columns, in order.
inline constexpr int kLinkID = 0;
inline constexpr int kLinkTableFieldID = 3;
inline constexpr int kLinkTableID = 4;
}  // namespace selector
