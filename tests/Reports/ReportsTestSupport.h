#pragma once
// The template model against a demo database of the server double: in process through a store
// that records every request (and refuses the ones a test names), or over real Ice.

#include "Reports/LM.h"
#include "Reports/LMInternal.h"
#include "ReportFile/TemplateFile.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"
#include "server/db/Demo.h"
#include "server/db/Directories.h"
#include "server/db/SaveRecords.h"
#include "server/db/Schema.h"
#include "server/db/SearchRequest.h"
#include "server/db/Sqlite.h"
#include "server/db/Users.h"

#include "DemoTemplate.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace reports_test {

inline constexpr double kTemplates = 42, kSqls = 43, kParameters = 44, kRoles = 45;

// An in-memory demo database.
inline std::unique_ptr<serverdb::Database> MakeDemo() {
  auto db = std::make_unique<serverdb::Database>(":memory:");
  serverdb::DemoOptions options;
  options.now = 45500;
  LoadDemo(*db, options);
  return db;
}

// The client's metadata cache as the database describes itself.
inline void LoadMetadata(serverdb::Database& db) {
  AnsiString text;
  {
    TPacker reply(&text);
    serverdb::WriteDBDescription(db, reply);
  }
  auto read = [&](int table) {
    auto ds = std::make_unique<TdxMemData>();
    TPacker packer(&text);
    GetDataSetFromPacket(&packer, ds.get(), table, false);
    return ds;
  };
  auto tables = read(0), fields = read(1), references = read(2);
  LoadDBDescription(tables.get(), fields.get(), references.get(), nullptr, nullptr);
}

// One request as it went out: the operation and every parameter as text.
struct Request {
  std::string op;
  std::map<String, String> params;
  AnsiString text;  // the packet as it went out
  // Data set n of the packet, read as the server reads it.
  std::unique_ptr<TdxMemData> DataSet(int n) const {
    auto ds = std::make_unique<TdxMemData>();
    AnsiString copy = text;
    TPacker p(&copy);
    GetDataSetFromPacket(&p, ds.get(), n, false);
    return ds;
  }
  String Get(const String& name) const {
    auto found = params.find(UpperCase(name));
    return found == params.end() ? String(u"<none>") : found->second;
  }
  bool Has(const String& name) const { return params.count(UpperCase(name)) > 0; }
  double Number(const String& name) const {
    double v = 0;
    TryStrToFloatAnySeparator(Get(name), v);
    return v;
  }
};

inline std::map<String, String> ParamsOf(const AnsiString& text) {
  AnsiString copy = text;
  TPacker p(&copy);
  std::map<String, String> out;
  for (int i = 0; i < p.Count(); ++i) {
    TPackerParameter* param = p.ParameterAt(i);
    out[UpperCase(param->Name)] =
        param->Type == utils::kPackerBlob ? rtl::AnsiToString(p.GetAnsiString(param->Name)) : p.GetString(param->Name);
  }
  return out;
}

// The server's answers, straight from its database functions; a refusal where the test says so.
class TRecordingStore : public TLMStore {
 public:
  explicit TRecordingStore(serverdb::Database& db) : db_(db) {}

  std::vector<Request> requests;
  // Answers true: this request is refused (as the store reports a server error).
  std::function<bool(const Request&)> refuse;
  int refusals = 0;

  // The writes only: searches, blob reads and body downloads left out.
  std::vector<Request> Writes() const {
    std::vector<Request> out;
    for (const Request& r : requests)
      if (r.op == "SetTableRecords" || r.op == "DelTableRecord" || r.op == "SetBlob" || r.op == "SetTemplateBody")
        out.push_back(r);
    return out;
  }

  bool GetTableData(TPacker& packet, TdxCustomMemData* dataSet) override {
    packet.AddInteger(u"CAN_COMPRESS", 1);
    AnsiString text = packet.GetPacket();
    if (!Record("GetTableData", text)) return false;
    AnsiString reply = serverdb::GetTableData(db_, packet);
    TPacker answer(&reply);
    GetDataSetFromPacket(&answer, dataSet, 0, false);
    return true;
  }
  bool SetTableRecords(AnsiString& packetText) override {
    if (!Record("SetTableRecords", packetText)) return false;
    return Guard([&] {
      TPacker p(&packetText);
      packetText = serverdb::SetTableRecords(db_, p, {1, 45500});
    });
  }
  bool DelTableRecord(AnsiString& packetText) override {
    if (!Record("DelTableRecord", packetText)) return false;
    return Guard([&] {
      TPacker p(&packetText);
      serverdb::DelTableRecord(db_, p, {1, 45500});
    });
  }
  bool GetBlob(TPacker& packet) override {
    packet.AddInteger(u"CAN_COMPRESS", 1);
    if (!Record("GetBlob", packet.GetPacket())) return false;
    return Guard([&] {
      AnsiString reply = serverdb::GetBlob(db_, packet);
      // The answer becomes the packet's own text, as the store does it.
      auto& bound = const_cast<AnsiString&>(packet.GetPacket());
      bound = std::move(reply);
      packet.SetPacket(&bound);
    });
  }
  bool SetBlob(const AnsiString& packetText) override {
    if (!Record("SetBlob", packetText)) return false;
    return Guard([&] {
      AnsiString text = packetText;
      TPacker p(&text);
      serverdb::SetBlob(db_, p, {1, 45500});
    });
  }
  bool GetTemplateBody(double templateId, const String& fileName) override {
    AnsiString text;
    {
      TPacker p(&text);
      p.AddDouble(u"LM_Template_ID", templateId);
    }
    if (!Record("GetTemplateBody", text)) return false;
    std::string bytes;
    if (templateId > 0) {
      serverdb::Statement st(db_, "SELECT TEMPLATE FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = ?");
      st.Bind(1, templateId);
      if (!st.Step()) return false;
      bytes = st.IsNull(0) ? std::string() : st.Blob(0);
    }
    std::ofstream(rtl::StringToUtf8(fileName), std::ios::binary) << bytes;
    return true;
  }
  bool SetTemplateBody(double templateId, const String& fileName) override {
    std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    AnsiString text;
    {
      TPacker p(&text);
      p.AddDouble(u"LM_Template_ID", templateId);
      p.AddBlob(u"Template", bytes);
    }
    if (!Record("SetTemplateBody", text)) return false;
    serverdb::Statement st(db_, "UPDATE LM_TEMPLATES SET TEMPLATE = ? WHERE LM_TEMPLATE_ID = ?");
    st.BindBlob(1, bytes).Bind(2, templateId).Run();
    return true;
  }

 private:
  bool Record(const char* op, const AnsiString& text) {
    requests.push_back({op, ParamsOf(text), text});
    if (refuse && refuse(requests.back())) {
      ++refusals;
      return false;
    }
    return true;
  }
  // A server error is a refusal, as the store reports it.
  bool Guard(const std::function<void()>& call) {
    try {
      call();
      return true;
    } catch (const std::exception&) {
      ++refusals;
      return false;
    }
  }

  serverdb::Database& db_;
};

// A demo database, its metadata in the cache, a recording store, a model and a scratch folder.
class ReportsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("vesk-reports-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    db = MakeDemo();
    LoadMetadata(*db);
    store = std::make_unique<TRecordingStore>(*db);
    lm = std::make_unique<TdmLM>(nullptr, store.get());
  }
  void TearDown() override {
    lm.reset();
    ClearDBDescription();
    std::filesystem::remove_all(folder);
  }

  String File(const std::string& name) const { return rtl::Utf8ToString((folder / name).string()); }
  // A new empty working file, as the template list makes one.
  String WorkFile(const std::string& name = "work") const {
    std::ofstream(folder / name, std::ios::binary).flush();
    return File(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A fresh model over the same store.
  TdmLM& Fresh() {
    lm = std::make_unique<TdmLM>(nullptr, store.get());
    return *lm;
  }
  void Load(double templateId, const std::string& name = "work") {
    lm->LoadTemplate(WorkFile(name), templateId);
    lm->LoadTemplateContent();
  }
  // The bodies as local files, as the designer writes them before a save.
  void WriteBodies() {
    lm->XLSBody.SaveToFile(lm->FileName + u".xls");
    lm->FRBody.SaveToFile(lm->FileName + u".fr3");
    lm->PlaintextBody.SaveToFile(lm->FileName + u".jrxml");
  }
  std::int64_t Count(const std::string& sql) {
    serverdb::Statement st(*db, sql);
    return st.Step() ? st.Int64(0) : -1;
  }
  std::string Text(const std::string& sql) {
    serverdb::Statement st(*db, sql);
    return st.Step() && !st.IsNull(0) ? st.Text(0) : std::string();
  }

  std::filesystem::path folder;
  std::unique_ptr<serverdb::Database> db;
  std::unique_ptr<TRecordingStore> store;
  std::unique_ptr<TdmLM> lm;
  vcl::TUiScript ui;
};

// Values of a table's column, in row order.
inline std::vector<String> Column(TDataSet* table, const String& field) {
  std::vector<String> out;
  for (table->First(); !table->Eof(); table->Next()) out.push_back(table->FieldByName(field)->AsString());
  return out;
}

}  // namespace reports_test
