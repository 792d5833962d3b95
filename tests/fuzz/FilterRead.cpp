// A role right's saved filter and its condition text come from the server. The first byte picks
// the reader: even, the rest is a saved filter state, which either loads (and then writes its
// text, and saves a state that loads to the same text) or leaves the control empty; odd, the rest
// is a condition text, which the server's fragment reader either refuses or turns into SQL.
// VESK_FUZZ_WRITE_SEEDS=<folder> writes the seed corpus and ends the program.
#include "Platform/Cx/cxFilterControl.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/MemData.h"
#include "server/db/QueryError.h"
#include "server/db/RoleConditions.h"
#include "server/db/SearchFragments.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Fields {
  Fields() {
    auto add = [this](TField* f, const char16_t* name) {
      f->SetFieldName(name);
      f->SetDataSet(&data);
    };
    add(new TStringField(&data), u"%ALIAS%.CLIENT");
    add(new TMemoField(&data), u"%ALIAS%.NOTES");
    add(new TDateTimeField(&data), u"%ALIAS%.SIGN_DATE");
    add(new TIntegerField(&data), u"%ALIAS%.PAYMENTS_COUNT");
    add(new TBooleanField(&data), u"%ALIAS%.ACTIVE_BOOL");
    table.id = 109;
    table.name = "CONTRACTS";
    table.primaryKey = "CONTRACT_ID";
    int id = 0;
    for (const auto& [name, type] : {std::pair{"CONTRACT_ID", serverdb::kDtNumber}, std::pair{"CLIENT", serverdb::kDtText},
                                     std::pair{"NOTES", serverdb::kDtMemo}, std::pair{"SIGN_DATE", serverdb::kDtDate},
                                     std::pair{"PAYMENTS_COUNT", serverdb::kDtInteger},
                                     std::pair{"ACTIVE_BOOL", serverdb::kDtBool}}) {
      serverdb::FieldMeta f;
      f.id = ++id;
      f.tableId = table.id;
      f.name = name;
      f.dataType = type;
      f.primaryKey = id == 1;
      table.fields.push_back(f);
    }
  }
  TdxMemData data;
  serverdb::TableMeta table;
};

Fields& Shared() {
  static Fields fields;
  return fields;
}

RawByteString Saved(const TcxDBFilterControl& c) {
  TMemoryStream s;
  c.SaveToStream(s);
  return RawByteString(static_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

bool Load(TcxDBFilterControl& c, const RawByteString& bytes) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  s.SetPosition(0);
  return c.LoadFromStream(s);
}

void WriteSeeds(const std::string& folder) {
  TcxDBFilterControl f(nullptr);
  f.SetDataSet(&Shared().data);
  f.AddCondition(nullptr, u"%ALIAS%.ACTIVE_BOOL", fcoEqual, true);
  f.AddCondition(nullptr, u"%ALIAS%.CLIENT", fcoLike, Variant(u"O'Brien%"));
  TcxFilterControlGroup* g = f.AddGroup(nullptr, fboOr);
  f.AddCondition(g, u"%ALIAS%.SIGN_DATE", fcoLess, Variant::FromDateTime(EncodeDate(2026, 2, 1)));
  f.AddCondition(g, u"%ALIAS%.PAYMENTS_COUNT", fcoGreaterEqual, Variant(12));
  f.AddCondition(g, u"%ALIAS%.NOTES", fcoBlanks);
  std::ofstream(folder + "/state-groups", std::ios::binary) << '\0' << Saved(f);
  std::ofstream(folder + "/text-filter", std::ios::binary) << '\1' << rtl::StringToUtf8(f.FilterText());
  std::ofstream(folder + "/text-sql", std::ios::binary)
      << '\1' << "%ALIAS%.ACTIVE_BOOL = 1 AND (%ALIAS%.CLIENT LIKE 'ООО%' OR %ALIAS%.PAYMENTS_COUNT IN (1, 2))";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("VESK_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Fields& fields = Shared();
  if (data[0] % 2 == 0) {
    TcxDBFilterControl f(nullptr);
    f.SetDataSet(&fields.data);
    if (!Load(f, rest)) {
      if (!f.FilterText().empty()) std::abort();
      return 0;
    }
    const String text = f.FilterText();
    TcxDBFilterControl again(nullptr);
    again.SetDataSet(&fields.data);
    if (!Load(again, Saved(f)) || again.FilterText() != text) std::abort();
    return 0;
  }
  serverdb::Bindings bindings;
  try {
    serverdb::TranslateCondition(serverdb::WithAlias(rest, "x"), {{{"x", &fields.table}}, std::string()}, bindings);
  } catch (const serverdb::DbError&) {
  }
  return 0;
}
