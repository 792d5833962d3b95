#pragma once
// The record window of a report stored for a table: its name, table, body file and template link,
// the conditions on the table's fields that decide for which records the print button offers it,
// and the design of the body over empty data sets shaped like the table and its child tables. The
// form controller loads, traces and saves the row; the conditions travel with the row's save.

#include "App/TableForm.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"

class TdxMemData;
class TMinder;

class TfrmTableReport : public TTableForm {
  VESK_CLASS(TfrmTableReport)

 public:
  explicit TfrmTableReport(TComponent* owner);
  ~TfrmTableReport() override;

  void OpenForRecord(double recordId) override;

  // Id of the opened record; 0 or less for a new one.
  double RecordId = 0;

  // ---- published handlers ----
  void TimerTimer(TObject* Sender);
  void btnAddConditionClick(TObject* Sender);
  void btnDelConditionClick(TObject* Sender);
  // Button 1 designs the body; any other goes to the handler the edit had before.
  void bedTABLE_REPORT_BODYPropertiesButtonClick(TObject* Sender, int AButtonIndex);

  // The fields of the chosen table that a condition may test.
  void LoadTableFields();

  TPanel* pnlTop = nullptr;
  TcxButton* btnSave = nullptr;
  TcxButton* btnClose = nullptr;
  TPanel* pnlFields = nullptr;
  TcxTextEdit* edtTABLE_REPORT = nullptr;
  TcxLookupComboBox* dleTABLE_ID = nullptr;
  TcxTextEdit* edtFILE_NAME = nullptr;
  TcxButtonEdit* bedTABLE_REPORT_BODY = nullptr;
  TcxButtonEdit* bdtLM_TEMPLATE_ID = nullptr;
  TPanel* pnlConditions = nullptr;
  TcxGrid* grdConditions = nullptr;
  TcxGridDBBandedTableView* ConditionsView = nullptr;
  TPanel* pnlConditionsTools = nullptr;
  TcxButton* btnAddCondition = nullptr;
  TcxButton* btnDelCondition = nullptr;
  TdxMemData* mdTablesReportsConditions = nullptr;
  TdxMemData* TmpFields = nullptr;
  TDataSource* dsTablesReportsConditions = nullptr;
  TDataSource* dsTmpFields = nullptr;
  TDataSource* dsComparisonOperators = nullptr;
  TDataSource* dsDataTypes = nullptr;
  TTimer* Timer = nullptr;

 private:
  TMinder* Minder() const;
  void BuildFields();
  void BuildConditions();
  // The chosen table, or 0.
  double ChosenTable() const;
  void DesignBody();
  // The body as a local file: one this program knows, or the stored body fetched into the
  // temporary folder. Empty when there is none (the user has been told why).
  String LocalBody(const String& text, const String& extension);

  TcxEditButtonClickEvent savedBodyClick_;
};

namespace reports {
inline constexpr const char16_t* kUnknownFileFormat = u"Неизвестный формат файла.";
inline constexpr const char16_t* kNoReportTable = u"Не указана таблица отчета.";
inline constexpr const char16_t* kNoMinderOnForm = u"На форме не найден Minder.";
inline constexpr const char16_t* kDesignBodyHint = u"Конструктор отчета";
}  // namespace reports
