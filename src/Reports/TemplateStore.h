#pragma once
// What the template model asks of the server: the generic row, blob and template-body operations.
// The session's stores answer them; tests put a recording store in their place.

#include "Platform/Rtl/Strings.h"

class TdxCustomMemData;
class TPacker;

class TLMStore {
 public:
  virtual ~TLMStore() = default;

  // Each reports its own failure to the user and answers false, as the stores do.
  virtual bool GetTableData(TPacker& packet, TdxCustomMemData* dataSet) = 0;
  // On success the packet text is the answer ("ID" is the saved row's key).
  virtual bool SetTableRecords(AnsiString& packetText) = 0;
  virtual bool DelTableRecord(AnsiString& packetText) = 0;
  // On success the packet holds the answer, the value under "BLOB".
  virtual bool GetBlob(TPacker& packet) = 0;
  virtual bool SetBlob(const AnsiString& packetText) = 0;
  // Writes the stored template file into the local file; false (file untouched) on failure.
  virtual bool GetTemplateBody(double templateId, const String& fileName) = 0;
  virtual bool SetTemplateBody(double templateId, const String& fileName) = 0;
};

namespace reports {

// The process-wide dynamic-forms and report-template stores of the session.
TLMStore& SessionStores();

}  // namespace reports
