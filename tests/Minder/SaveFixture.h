#pragma once
// Saving records over real Ice against the double: what the save sent, read back as the double
// read it, in a form a golden file can hold, and the rows the double keeps.

#include "MinderFixture.h"

#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEdit.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Win/Shell.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/DataSetPacket.h"
#include "server/RequestHandling.h"
#include "server/db/QueryReply.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace minder_test {

// The rows of the tables as they were when it was made, put back when it goes: a test that saves
// leaves the demo database, which the whole program shares, as it found it.
class TKeptTables {
 public:
  explicit TKeptTables(std::vector<std::string> tables) : tables_(std::move(tables)) {
    for (const std::string& t : tables_) Demo().db.Exec("CREATE TEMP TABLE kept_rows_" + t + " AS SELECT * FROM " + t);
  }
  TKeptTables(const TKeptTables&) = delete;
  TKeptTables& operator=(const TKeptTables&) = delete;
  ~TKeptTables() {
    for (const std::string& t : tables_)
      Demo().db.Exec("DELETE FROM " + t + "; INSERT INTO " + t + " SELECT * FROM kept_rows_" + t +
                     "; DROP TABLE kept_rows_" + t);
  }

 private:
  std::vector<std::string> tables_;
};


class SaveFixture : public MinderFixture {
 protected:
  // The payloads the double received for the operation, in order.
  std::vector<std::string> Sent(const std::string& operation) const { return SentTo(*Demo().double_, operation); }
  static std::vector<std::string> SentTo(server::ServerDouble& to, const std::string& operation) {
    std::vector<std::string> out;
    for (const server::Request& r : to.Requests()) {
      if (r.operation != operation || !r.message) continue;
      out.push_back(server::OpenRequest(r.service, r.operation, *r.message, nullptr, 1u << 30).data);
    }
    return out;
  }

  // One value of a stored row as text; nullopt when there is no such row.
  std::optional<std::string> Stored(const std::string& sql) const { return StoredIn(Demo().db, sql); }
  static std::optional<std::string> StoredIn(serverdb::Database& db, const std::string& sql) {
    serverdb::Statement s(db, sql);
    if (!s.Step()) return std::nullopt;
    return s.IsNull(0) ? std::string("NULL") : s.Text(0);
  }
  std::int64_t Count(const std::string& sql) const {
    serverdb::Statement s(Demo().db, sql);
    return s.Step() ? s.Int64(0) : -1;
  }

  TCustomForm* OpenRecord(double tableId, double recordId) {
    Open(Request(tableId, recordId));
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (MinderOf(Docked(i))->TableID() == tableId && (recordId <= 0 || MinderOf(Docked(i))->RecordID() == recordId))
        return Docked(i);
    return nullptr;
  }

  // Types into an editor of the form as the user does.
  static void Type(TComponent* form, const String& name, const Variant& value) {
    auto* edit = dynamic_cast<TcxCustomEdit*>(form->FindComponent(name));
    ASSERT_NE(edit, nullptr) << rtl::StringToUtf8(name);
    if (edit->CanFocus()) edit->SetFocus();
    ASSERT_TRUE(edit->UserSetEditValue(value)) << rtl::StringToUtf8(name);
  }

  static void ClickSave(TComponent* form) {
    auto* save = dynamic_cast<TControl*>(form->FindComponent(u"btnSave"));
    ASSERT_NE(save, nullptr);
    save->Click();
    Application->ProcessMessages();
  }
};

inline std::filesystem::path MinderFixturePath(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  return std::filesystem::path(root != nullptr ? root : "tests/fixtures") / "Minder" / name;
}

// Compares a text with its golden file; VESK_UPDATE_DUMPS rewrites it.
inline void ExpectGolden(const String& text, const std::string& name) {
  const std::string actual = rtl::StringToUtf8(text);
  const std::filesystem::path path = MinderFixturePath(name);
  if (std::getenv("VESK_UPDATE_DUMPS") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; run with VESK_UPDATE_DUMPS=1 to write it";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << name;
}

// The SHA-256 of bytes as lower-case hex: a golden for a text too large to keep whole.
inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "?";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// A packet as lines "name:type=value"; tables as their rows, nested packets indented, the save's
// request key and the controller numbers as placeholders.
inline String DumpPacket(const AnsiString& text, std::int32_t minderNumber = 0, const String& indent = String()) {
  AnsiString copy = text;
  TPacker packet(&copy);
  String out;
  // In the order the packet was written.
  std::vector<TPackerParameter*> ordered;
  for (int i = 0; i < packet.Count(); ++i) ordered.push_back(packet.ParameterAt(i));
  std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->Seq < b->Seq; });
  for (TPackerParameter* p : ordered) {
    const String& name = p->Name;
    String line = indent + name + u":" + TPacker::TypeName(p->Type) + u"=";
    const String upper = UpperCase(name);
    if (upper == u"SAVE_REQUEST_KEY") {
      out += line + u"<key>\n";
    } else if (upper.size() > 5 && upper.compare(upper.size() - 5, 5, u".DATA") == 0 && upper.rfind(u"TABLE", 0) == 0) {
      const int n = StrToInt(upper.substr(5, upper.find(u'.') - 5));
      TdxMemData rows(nullptr);
      GetDataSetFromPacket(&packet, &rows, n, false);
      out += line + IntToStr(rows.RecordCount()) + u" rows\n";
      for (rows.First(); !rows.Eof(); rows.Next()) {
        String row = indent + u"  |";
        String nested;
        for (TField* f : *rows.Fields()) {
          String value = f->IsNull() ? u"null" : f->AsString();
          if (f->FieldName() == u"AddedByMinder" && !f->IsNull() && f->AsFloat() == minderNumber) value = u"<minder>";
          if (f->FieldName() == u"ddData") {
            nested = DumpPacket(f->AsAnsiString(), minderNumber, indent + u"    ");
            value = u"<packet>";
          }
          row += f->FieldName() + u"=" + value + u"|";
        }
        out += row + u"\n" + nested;
      }
    } else if (upper.size() > 7 && upper.compare(upper.size() - 7, 7, u".STRUCT") == 0) {
      out += line + u"<structure>\n";
    } else if (p->Type == utils::kPackerBlob) {
      TMemoryStream bytes;
      packet.SaveValueToStream(name, bytes);
      out += line + IntToStr(static_cast<int>(bytes.Size())) + u" bytes\n";
    } else {
      out += line + packet.GetString(name) + u"\n";
    }
  }
  return out;
}

}  // namespace minder_test
