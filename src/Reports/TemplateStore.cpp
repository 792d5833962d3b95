#include "Reports/TemplateStore.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Lumar/ClientStoreLumar.h"

namespace reports {

namespace {

// A store that is not there (no session) refuses, as a failed call does.
class TSessionStores final : public TLMStore {
 public:
  bool GetTableData(TPacker& packet, TdxCustomMemData* dataSet) override {
    TClientStoreDynoforms* s = TClientStoreDynoforms::Instance();
    return s != nullptr && s->GetTableData(packet, dataSet);
  }
  bool SetTableRecords(AnsiString& packetText) override {
    TClientStoreDynoforms* s = TClientStoreDynoforms::Instance();
    return s != nullptr && s->SetTableRecords(packetText, false);
  }
  bool DelTableRecord(AnsiString& packetText) override {
    TClientStoreDynoforms* s = TClientStoreDynoforms::Instance();
    return s != nullptr && s->DelTableRecord(packetText);
  }
  bool GetBlob(TPacker& packet) override {
    TClientStoreDynoforms* s = TClientStoreDynoforms::Instance();
    return s != nullptr && s->GetBlob(packet);
  }
  bool SetBlob(const AnsiString& packetText) override {
    TClientStoreDynoforms* s = TClientStoreDynoforms::Instance();
    return s != nullptr && s->SetBlob(packetText);
  }
  bool GetTemplateBody(double templateId, const String& fileName) override {
    TClientStoreLumar* s = TClientStoreLumar::Instance();
    return s != nullptr && s->GetTemplateBody(templateId, fileName);
  }
  bool SetTemplateBody(double templateId, const String& fileName) override {
    TClientStoreLumar* s = TClientStoreLumar::Instance();
    return s != nullptr && s->SetTemplateBody(templateId, fileName);
  }
};

}  // namespace

TLMStore& SessionStores() {
  static TSessionStores stores;
  return stores;
}

}  // namespace reports
