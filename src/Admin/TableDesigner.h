#pragma once
// The table designer: one table of the database description with its fields (a panel each), its
// links and child tables, and the fields its records are previewed by. Everything it changes stays
// in its memory tables, which the form controller traces; the controller's save sends them as one
// packet, and the double makes the storage from it.

#include "App/TableForm.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>

class TdxMemData;
class TMinder;
class TStringList;

// A link field being entered: the table it points to, that table's key field, and the temporary
// id the new field gets.
struct TNewLink {
  double ForeignTableID = 0;
  double ForeignFieldID = 0;
  double MasterFieldID = 0;
};
using TNewLinks = std::deque<TNewLink>;

class TfrmTable : public TTableForm {
  VESK_CLASS(TfrmTable)

 public:
  explicit TfrmTable(TComponent* owner);
  ~TfrmTable() override;

  // A table id of 0 or less opens a new table.
  void OpenForRecord(double recordId) override;

  // The number next to n in the order field (down: greater), or -1 when no row has one.
  static int FindNeighbourOrderNumber(TDataSet* dataSet, const String& fieldName, bool down, int n);
  // The companion text field of a new link field named name, or empty when its names are taken
  // (compared without regard to letter case, since posted names are upper-cased).
  static String CompanionName(TDataSet* fields, const String& name);
  // "pnlField_" + this is a field's panel: the id as text with "-" as "_".
  static String IdText(double id);

  String GetLinkDefaultText(double tableId, const String& keyName, double value);
  void CreateFieldPanel();

  double TableId = 0;
  double InitialLinkObjectClass = 0;
  String OldTableName;
  TPanel* CurrentFieldPanel = nullptr;
  TNewLinks NewLinks;

  // ---- published handlers ----
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnCloseClick(TObject* Sender);
  void btnSaveClick(TObject* Sender);
  void btnNewFieldClick(TObject* Sender);
  void btnDelFieldClick(TObject* Sender);
  void btnNewRefernceClick(TObject* Sender);
  void edtTABLE_NAMEEnter(TObject* Sender);
  void edtTABLE_NAMEExit(TObject* Sender);
  void TimerTimer(TObject* Sender);
  void mdFieldsAfterInsert(TDataSet* DataSet);
  void mdFieldsBeforePost(TDataSet* DataSet);
  void mdFieldsAfterPost(TDataSet* DataSet);
  void btnMoveTopClick(TObject* Sender);
  void btnMoveBottomClick(TObject* Sender);
  void mdChildTablesBeforePost(TDataSet* DataSet);
  void btnMoveUpReferenceClick(TObject* Sender);
  void grdChildTablesExit(TObject* Sender);
  void vRecordPreviewFieldsKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void btnAddRecordPreviewFieldClick(TObject* Sender);
  void btnDelRecordPreviewFieldClick(TObject* Sender);
  void btnMoveUpRecordPreviewFieldClick(TObject* Sender);
  void btnMoveDownRecordPreviewFieldClick(TObject* Sender);

  // ---- handlers of the field panels ----
  void FieldPanelMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void CaptionChanged(TObject* Sender);
  void FieldCheckBoxClick(TObject* Sender);
  void UniqueLevelPercentChanged(TObject* Sender);
  void FormatChanged(TObject* Sender);
  void DefaultTextChanged(TObject* Sender);
  void DefaultNumberChanged(TObject* Sender);
  void TableIDFieldChanged(TObject* Sender);
  void DataTypeIDFieldChanged(TObject* Sender);
  void DefaultLinkButtonClick(TObject* Sender, int AButtonIndex);
  void DefaultValueKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void DefaultLookupChanged(TObject* Sender);
  void ExpressionButtonClick(TObject* Sender, int AButtonIndex);

  TPanel* pnlToolbar = nullptr;
  TcxButton* btnSave = nullptr;
  TcxButton* btnNewField = nullptr;
  TcxButton* btnNewRefernce = nullptr;
  TcxButton* btnDelField = nullptr;
  TcxButton* btnClose = nullptr;
  TPanel* pnlHeader = nullptr;
  TcxTextEdit* edtTABLE_CAPTION = nullptr;
  TcxTextEdit* edtTABLE_NAME = nullptr;
  TcxTextEdit* edtPRIMARY_KEY_FIELD = nullptr;
  TcxLookupComboBox* dleLINK_OBJECT_CLASS_ID = nullptr;
  TcxCheckBox* chkUSER_CAN_UNION_BOOL = nullptr;
  TScrollBox* sb = nullptr;
  TPanel* pnlFields = nullptr;
  TPanel* pnlFieldsHeader = nullptr;
  TPanel* pnlMoveOrderNumber = nullptr;
  TcxButton* btnMoveTop = nullptr;
  TcxButton* btnMoveBottom = nullptr;
  TSplitter* Splitter = nullptr;
  TPanel* pnlReferences = nullptr;
  TcxGrid* grdChildTables = nullptr;
  TcxGridDBBandedTableView* DoingsView = nullptr;
  TcxGrid* grdRecordPreviewFields = nullptr;
  TcxGridDBBandedTableView* vRecordPreviewFields = nullptr;
  TPanel* pnlToolsReferences = nullptr;
  TcxButton* btnMoveUpReference = nullptr;
  TcxButton* btnMoveDownReference = nullptr;
  TPanel* pnlToolsRecordPreviewFields = nullptr;
  TcxButton* btnAddRecordPreviewField = nullptr;
  TcxButton* btnDelRecordPreviewField = nullptr;
  TcxButton* btnMoveUpRecordPreviewField = nullptr;
  TcxButton* btnMoveDownRecordPreviewField = nullptr;
  TTimer* Timer = nullptr;

  TdxMemData* mdFields = nullptr;
  TdxMemData* mdTableReferences = nullptr;
  TdxMemData* mdChildTables = nullptr;
  TdxMemData* mdRecordPreviewFields = nullptr;
  TdxMemData* mdTableGroups = nullptr;
  TdxMemData* mdTableIDFields = nullptr;
  TdxMemData* mdDataTypeIDFields = nullptr;
  TdxMemData* mdLinkObjectClasses = nullptr;
  TDataSource* dsFields = nullptr;
  TDataSource* dsChildTables = nullptr;
  TDataSource* dsRecordPreviewFields = nullptr;
  TDataSource* dsTableGroups = nullptr;
  TDataSource* dsTableIDFields = nullptr;
  TDataSource* dsDataTypeIDFields = nullptr;
  TDataSource* dsLinkObjectClasses = nullptr;

 private:
  TMinder* Minder() const;
  void BuildToolbarAndHeader();
  void BuildFieldArea();
  void BuildReferences();
  void LoadFields();
  void AppendKeyField();
  // A field the designer makes itself (the key, a link's companion), appended and left unposted.
  void AppendGeneratedField(double id, const String& name, const String& caption, bool isVirtual, int dataType,
                            int size, int uniqueLevel, bool primaryKey);
  double NewTempID();
  void FitFieldArea();
  bool Search(TdxMemData* target, double tableId, const String& fieldName, double value, bool previewOnly = false);
  // Makes the copy of the field rows that keeps those of the linked fields; any: whether a row is one.
  void KeepLinksTo(TdxMemData* copy, const std::unordered_set<double>& linked, bool any);
  // Locates the field's row; false when there is none.
  bool LocateField(double id);
  // The row of that field in edit state (unless it is already), the change, and the post.
  void ChangeField(double id, const std::function<void()>& change, bool postOnlyWhenNotEditing = false);
  void BuildLinkEditor(TPanel* panel, const String& id, int left, double foreignTableId);
  // The controller of a field's record form, with what the designer presets, and the columns
  // that form leaves to the designer.
  TMinder* NewFieldMinder();
  static std::unique_ptr<TStringList> FieldFormHidden();
  void OpenFieldForm(const AnsiString& record, TStringList* hidden, TStringList* readOnly);
  // False, with the field named and its name editor flashed, when the field's form holds a name
  // another field of the table has.
  bool FieldNameFree(TMinder& form, double id);
  // Names two fields of the table of one name; true when there are none.
  bool CheckFieldNames();
  // The panel of the field whose control has the focus, else the one under the mouse.
  TPanel* ChosenFieldPanel() const;
  void RemoveNewField(double id);
  static AnsiString RowPacket(TDataSet* rows);
  void MoveField(bool up);
  void ReloadDescription();
  bool CheckPreviewFields();
  bool PreviewRowSelected();
  double PreviewMaxNumber();
  // How many preview fields stand at place n: fields may share one.
  int PreviewSharing(double n);
  TWinControl* Host() const;

  // The field rows' columns a panel reads, found by name once for all the panels of an opening.
  struct TFieldColumns {
    TField* Id;
    TField* Order;
    TField* DataType;
    TField* Virtual;
    TField* Name;
    TField* Caption;
    TField* Nullable;
    TField* UniqueLevel;
    TField* Visible;
    TField* Format;
    TField* Default;
    TField* TableIdField;
    TField* DataTypeIdField;
  };
  TFieldColumns FieldColumns() const;

  // The field panels' handlers, made once: the controls of every panel share them.
  struct TPanelEvents {
    TMouseMoveEvent PanelMouseMove;
    TNotifyEvent CaptionChanged, CheckBoxClick, UniqueLevelPercentChanged, FormatChanged, DefaultTextChanged,
        DefaultNumberChanged, TableIDFieldChanged, DataTypeIDFieldChanged;
    TcxEditButtonClickEvent ExpressionButtonClick;
  };
  const TPanelEvents& PanelEvents();

  // A field's panel in steps: the columns every field has (giving where the value's editor goes),
  // the format and default value editors, and the choice of the id fields after them.
  struct TFieldPanel;
  int BuildFieldColumns(TFieldPanel& p);
  TControl* BuildValueEditors(TFieldPanel& p, int left, bool& numberEditor);
  void BuildIdFieldChoices(TFieldPanel& p, int after, bool numberEditor);

  bool opened_ = false;
  // The state a new table started with; empty for a stored one.
  String untouched_;
  String DesignState();
  bool fitDeferred_ = false;
  std::unique_ptr<TPanelEvents> panelEvents_;
  const TFieldColumns* fieldColumns_ = nullptr;  // while the panels of an opening are built
};

