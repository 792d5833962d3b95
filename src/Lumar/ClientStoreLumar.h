#pragma once
// The client store of the report-template service: its directories, report queries, SQL checks,
// templates and their bodies, report generation, the report archive, template rights and the owner
// password of PDF exports. It never makes a failed call again: after a reconnect the caller may
// call once more through Instance.

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "Lumar/ClientLumar.h"

#include <cstdint>
#include <deque>

class TdxCustomMemData;
class TMemoryStream;
class TPacker;

struct QueryResultField {
  AnsiString Name;
  std::uint8_t DataType = 0;
  int Size = 0;
};
using QueryResultFields = std::deque<QueryResultField>;

class TClientStoreLumar final : public TClientStore<TClientStoreLumar, TClientLumar, &CreateClientLumar> {
 public:
  static constexpr const char16_t* kClassName = u"TClientStoreLumar";
  using TClientStore::TClientStore;
  ~TClientStoreLumar() = default;

  bool GetDirectories(TdxCustomMemData* dataSet);
  bool GetDirectory(const String& directoryName, TdxCustomMemData* dataSet, String& primaryKeyColumn);
  bool GetQueryResult(double templateId, double sqlId, TdxCustomMemData* dataSet, const String* selectedRecords,
                      TPacker* parameters);
  bool GetQueryResult(const String& sqlText, TdxCustomMemData* dataSet, const String* selectedRecords,
                      TPacker* parameters);
  bool TestSQL(const String& sqlText, QueryResultFields& fields);
  // The template's id as the server answers it; 0 after an error.
  double SetTemplate(double templateId, const String& templateName, double categoryId);
  bool DelTemplate(double templateId);
  bool SetTemplateBody(double templateId, const String& fileName);
  bool SaveReportToArchive(double templateId, const String& reportFileName, const String& description);
  bool GetTemplateBody(double templateId, const String& fileName);
  // errorShown: set on every failure but a time-out, after which the caller tells the user itself.
  bool GenerateReport(const AnsiString& requestText, const String& outputFileName, bool& errorShown,
                      TMemoryStream* stream);
  bool CheckUserRoleRight(double templateId, bool& hasRight);
  // Empty after any failure, which is logged and not shown.
  String GetOwnerPassword();

 private:
  bool QueryResult(TPacker* parameters, const std::function<void(TPacker&)>& keys, TdxCustomMemData* dataSet,
                   const String* selectedRecords);
};

namespace lumar {
// "Report_Postfix": the last four characters of the report file's name.
String ReportPostfix(const String& fileName);
// The output file of a generated report: every "|" of the name becomes "_".
String ReportOutputName(const String& fileName);
}  // namespace lumar
