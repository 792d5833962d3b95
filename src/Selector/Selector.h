#pragma once
// The record browser of one metadata table. The form controller makes one selector per request and
// calls one of its two windows: the list window (browse, or pick records for a caller) or the search
// window. Both are built at run time from the metadata cache, docked into a panel of the main window
// or shown modally; the rows come through the fetch routine the controller hands over, so the
// selector never calls the data server itself. A docked window lives on after the call and its
// handlers use the selector until it closes; the controller deletes the selector with itself.

#include "Forms/MinderBase.h"

#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Forms.h"

#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class TCustomImageList;
class TcxCustomGridView;
class TcxCustomStyleSheet;
class TcxDBTreeList;
class TcxGridTableView;
class TDataSource;
class TDataSet;
class THookData;
class TPacker;
class TScrollBox;
class TLabel;
class TPanel;
class TcxPageControl;
class TcxComboBox;
class TcxTreeListNode;
struct TColorScheme;

// The elements of TSelectorButtons (a set kept in the controller's base as bits) and the component
// whose presence on a window stands for each.
namespace selector {
inline constexpr int sbNew = 0;      // pnlNew
inline constexpr int sbEdit = 1;     // pnlEdit
inline constexpr int sbDelete = 2;   // pnlDel
inline constexpr int sbUnion = 3;    // btnUnion
inline constexpr int sbExport = 4;   // pnlExportToExcel
inline constexpr int sbRefresh = 5;  // pnlRefresh; a list window rather than a search window


// How a selector window shows the current time in the name of a picking window ("hhnnsszz"): the
// clock is the process's injectable one.
String PickWindowSuffix();
}  // namespace selector

class TSelector {
 public:
  // Table name, mode (0 the table's rows, 1 the request's answer), the data set to fill or null, a flag
  // that is always 0, the copy flag and the request packet or null; the rows or null.
  using TFetchData = std::function<TDataSet*(const String& tableName, int mode, TDataSet* dataSet, int flag,
                                             bool copy, TPacker* packet)>;

  TSelector(TDataSet* tablesFields, TDataSet* tables, TDataSet* tableReferences, TDataSet* recordPreviewFields,
            TDataSet* directories, TDataSet* historyTables, TDataSet* contextIndexes, TComponent* editStyleController,
            TcxCustomStyleSheet* gridStyleSheet, TColorScheme* colors, TCustomImageList* buttonImages,
            TCreatedButtonEditLinks* buttonEditLinks, TFetchData fetchData);
  ~TSelector();
  TSelector(const TSelector&) = delete;
  TSelector& operator=(const TSelector&) = delete;

  // The list window. id: in, the record to stand on; out, after a modal OK, the chosen one. A null
  // parent panel means modal. True only when a modal window closed with OK.
  bool ShowList(double* id, String* text, double tableId, const String& displayField, TWinControl* parentPanel,
                TMinderEvents* events, bool showHeader, TSelectorButtons buttons, const AnsiString& requestPacket,
                TDataSet* targetDataSet, const String& targetKeyField, int transferMode, TComponent* owner,
                double* targetId, TcxCustomButtonEdit* targetEdit);
  // The search window, with the list window's arguments and the link-search flag and preset packet.
  bool ShowSearch(double* id, String* text, double tableId, const String& displayField, TWinControl* parentPanel,
                  TMinderEvents* events, bool showHeader, TSelectorButtons buttons, TDataSet* targetDataSet,
                  const String& targetKeyField, int transferMode, TComponent* owner, double* targetId,
                  TcxCustomButtonEdit* targetEdit, bool linkSearch, const AnsiString& presetPacket);

  // A data source (source, or a new one owned by the owner) over the fetched rows; null when the
  // fetch gave none.
  TDataSource* GetDataSource(TDataSource* source, const String& tableName, int mode, TComponent* owner,
                             TPacker* request, bool copy);
  static TSelectorButtons GetToolbarButtons(TComponent* window);
  void BuildTreeListColumns(TcxDBTreeList* tree);
  // The options the result list of the list and the search window share: read-only rows, several
  // chosen at once where the window hands rows on, runs triggers or merges.
  void SetResultTreeOptions(TcxDBTreeList* tree, TComponent* window) const;
  static void SetResultViewOptions(TcxGridTableView* view);
  bool IsHistoryChecked() const;
  static void AttachHookData(TComponent* window, double tableId);
  void TransferTreeSelection(TcxDBTreeList* tree, TDataSet* target, int mode, const String& targetKeyField,
                             const String& sourceKeyField);
  void TransferGridSelection(TcxGridTableView* view, TDataSet* target, int mode, const String& targetKeyField,
                             const String& sourceKeyField);

  // The toolbar of a browse or search window.
  void CreateToolBar(TWinControl* window, TSelectorButtons buttons, double tableId);
  // The collapsible strip of child grids at the bottom of a window.
  void CreateChildGridPanel(TWinControl* parent, TComponent* window, TMinderEvents* events, double tableId);
  void CreateChildGrids(TScrollBox* scrollBox, TComponent* window, int& number, double tableId);
  static void FitReferenceLabel(TLabel* label);

  // ---- window handlers ----
  void BrowseWindowClose(TObject* Sender, TCloseAction& Action);
  void GridKeyUp(TObject* Sender, WORD& Key, TShiftState Shift);
  void ListDblClick(TObject* Sender);
  void OkButtonClick(TObject* Sender);
  void CancelButtonClick(TObject* Sender);
  void CloseButtonClick(TObject* Sender);
  void ListFormShow(TObject* Sender);
  void ListFormClose(TObject* Sender, TCloseAction& Action);
  void UserBarButtonClick(TObject* Sender);
  // Reloads the shown rows: the refresh button and the refresh timer.
  void RefreshData(TObject* Sender);

  // ---- what the controller and the search window read ----
  TCustomForm* Form() const { return FForm; }
  bool ModalRunning() const { return FModalRunning; }
  TMinderEvents* Events() const { return FEvents; }
  TColorScheme* Colors() const { return FColors; }
  TCustomImageList* ButtonImages() const { return FButtonImages; }
  TDataSet* ReferencesSet() const { return FTableReferences; }
  TDataSet* DirectoriesSet() const { return FDirectories; }
  double TableID() const { return FTableId; }
  const String& TableName() const { return FTableName; }
  const AnsiString& RequestText() const { return FRequestPacket; }
  bool PassOnFlag() const { return FNotDirectory; }

  // Told the key of the one record a pick for a field took, after the window took it; a pick with
  // this set is a pick for a field even without an edit or a key to fill.
  std::function<void(double key)> OnChosen;

 private:
  TColor Colour(int index) const;
  void ChooseResult(TDataSet* data, double* id, String* text, const String& keyField);
  void TellChosen(double key) const;
  void TransferRecord(TDataSet* source, TDataSet* target, int mode, const String& targetKeyField,
                      const String& sourceKeyField, const String& textField,
                      const std::function<TField*(const String&)>& columnField, double tableId);

 public:
  // The fields, in the order the browser's users know them.
  String FKeyboardLayout;
  TDataSet* FTablesFields = nullptr;
  TDataSet* FTables = nullptr;
  TDataSet* FTableReferences = nullptr;
  TDataSet* FRecordPreviewFields = nullptr;
  TDataSet* FDirectories = nullptr;
  TDataSet* FHistoryTables = nullptr;
  TDataSet* FContextIndexes = nullptr;
  TCreatedButtonEditLinks* FButtonEditLinks = nullptr;
  TFetchData FFetchData;
  TComponent* FEditStyleController = nullptr;
  TcxCustomStyleSheet* FGridStyleSheet = nullptr;
  TColorScheme* FColors = nullptr;
  TCustomImageList* FButtonImages = nullptr;
  TMinderEvents* FEvents = nullptr;
  bool FShowHeader = false;
  bool FDocked = false;
  bool FPickForField = false;
  bool FTransferToDataSet = false;
  AnsiString FDisplayField;
  AnsiString FPresetPacket;
  bool FLinkPageActive = false;
  std::unordered_map<String, std::int32_t> FFieldDataTypes;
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

  // ---- the search window's own (filled by the search window) ----
  // The link tree of the search window: the next node id, and the mark that keeps its expansion
  // handler from running inside itself.
  double LinkNodeCounter = 1;
  bool LinkTreeBusy = false;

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
  // The window of the controller's newest selector that is the owner runs its modal loop.
  bool OwnerInModalLoop(TComponent* owner) const;
  // The rows of the standard sheet for the hook data's table (after a link was chosen).
  void RebuildStandardRows(TCustomForm* window);
  void AddButtonRow(TCustomForm* window, TPanel* container, int row, const String& suffix, const String& clearName);
  void ApplyFormatLetters(TcxCustomEdit* editor, const String& format, const String& suffix);
  // While the external systems are searched, which find by equality only, a simple row's kind box
  // offers equality alone (it still opens, and says so); afterwards its kinds come back. Either way
  // the box shows its first kind.
  void OfferEqualityOnly(TcxComboBox* kinds, bool only);
  // The kinds a box offered before OfferEqualityOnly, by the box's name.
  std::unordered_map<String, std::vector<String>> FAllKinds;
  // The width that shows every kind whole in the font, measured once per font: the rows of a window
  // share it, and the kinds' texts stay the same for the selector's life.
  int KindBoxWidth(const TFont& font);
  struct TKindBoxFit {
    const void* metrics = nullptr;
    String fontName;
    int fontSize = 0;
    TFontStyles fontStyle;
    int width = -1;
  } FKindBoxFit;
};

namespace selector {
// The keyboard layouts the search editors switch to.
inline constexpr const char16_t* kRussianLayout = u"00000419";
inline constexpr const char16_t* kEnglishLayout = u"00000409";
}  // namespace selector
