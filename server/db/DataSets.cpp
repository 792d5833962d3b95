#include "server/db/DataSets.h"

#include "server/db/Schema.h"

#include "Utils/Data/DataSetPacket.h"

#include <sqlite3.h>

#include <algorithm>

namespace serverdb {

namespace {

TFieldType FieldTypeOf(Kind kind, bool wide) {
  switch (kind) {
    case Kind::Float: return ftFloat;
    case Kind::Integer:
    case Kind::Bool: return ftInteger;
    case Kind::String: return wide ? ftWideString : ftString;
    case Kind::DateTime: return ftDateTime;
    case Kind::Blob: return ftBlob;
    case Kind::Money: return ftBCD;
  }
  return ftString;
}

}  // namespace

std::string QuoteName(std::string_view name) {
  if (!IsPlainIdentifier(name)) throw ESqliteError(SQLITE_MISUSE, "not an identifier: " + std::string(name));
  return "\"" + std::string(name) + "\"";
}

std::unique_ptr<TdxMemData> MakeDataSet(const std::vector<OutColumn>& columns) {
  auto ds = std::make_unique<TdxMemData>();
  delete ds->RecIdField();
  for (const OutColumn& c : columns) {
    TField* f = db::CreateField(FieldTypeOf(c.kind, c.wide), ds.get());
    f->SetFieldName(rtl::Utf8ToString(c.name));
    if (c.kind == Kind::String) f->SetSize(c.size > 0 ? c.size : 255);
    if (!c.label.empty()) f->SetDisplayLabel(rtl::Utf8ToString(c.label));
    f->SetVisible(c.visible);
    f->SetDataSet(ds.get());
  }
  ds->Open();
  return ds;
}

int CodePageByte(char32_t cp) {
  // The code page's table, once: the conversion of one character is a search.
  static const std::vector<std::int16_t> table = [] {
    std::vector<std::int16_t> t(0x10000);
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = static_cast<std::int16_t>(rtl::WideCharToAnsi(static_cast<char16_t>(c)));
    return t;
  }();
  return cp <= 0xFFFF ? table[cp] : -1;
}

bool InCodePage(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= utf8.size()) return false;
    char32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (CodePageByte(cp) < 0) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::vector<bool> AppendRows(Statement& st, TdxMemData& ds, bool withBlobs) {
  const int count = std::min(st.ColumnCount(), ds.FieldCount());
  std::vector<TField*> fields;
  std::vector<TFieldType> types;
  for (int i = 0; i < count; ++i) {
    fields.push_back(ds.Fields()->Fields(i));
    types.push_back(fields.back()->DataType());
  }
  std::vector<bool> beyond(static_cast<std::size_t>(count), false);
  while (st.Step()) {
    ds.Append();
    for (int i = 0; i < count; ++i) {
      if (st.IsNull(i)) continue;
      TField* f = fields[static_cast<std::size_t>(i)];
      switch (types[static_cast<std::size_t>(i)]) {
        case ftFloat: f->SetAsFloat(st.Double(i)); break;
        case ftBCD:
          // Stored as ten-thousandths; a value of another kind (an expression over amounts) as it reads.
          if (st.ColumnType(i) == SQLITE_INTEGER)
            f->SetAsCurrency(Currency::FromScaled(st.Int64(i)));
          else
            f->SetAsFloat(st.Double(i) / static_cast<double>(kMoneyScale));
          break;
        case ftInteger: f->SetAsInteger(static_cast<int>(st.Int64(i))); break;
        case ftDateTime: {
          TDateTime value = 0;
          if (st.ColumnType(i) == SQLITE_TEXT ? TrySqlToDateTime(st.Text(i), value) : (value = st.Double(i), true))
            f->SetAsDateTime(value);
          break;
        }
        case ftBlob:
          if (withBlobs) LoadBlobFieldFromString(st.Blob(i), static_cast<TBlobField*>(f));
          break;
        case ftString: {
          const std::string text = st.Text(i);
          if (!beyond[static_cast<std::size_t>(i)] && !InCodePage(text)) beyond[static_cast<std::size_t>(i)] = true;
          f->SetAsString(rtl::Utf8ToString(text));
          break;
        }
        default: f->SetAsString(rtl::Utf8ToString(st.Text(i))); break;
      }
    }
    ds.Post();
  }
  return beyond;
}

std::unique_ptr<TdxMemData> ReadDataSet(Statement& st, const std::vector<OutColumn>& columns, bool withBlobs) {
  auto ds = MakeDataSet(columns);
  const std::vector<bool> beyond = AppendRows(st, *ds, withBlobs);
  if (std::find(beyond.begin(), beyond.end(), true) != beyond.end()) {
    // A text column holding a letter the code page lacks goes as UTF-16 instead, read again.
    std::vector<OutColumn> wider = columns;
    for (std::size_t i = 0; i < beyond.size() && i < wider.size(); ++i) wider[i].wide = wider[i].wide || beyond[i];
    st.Reset();
    ds = MakeDataSet(wider);
    AppendRows(st, *ds, withBlobs);
  }
  ds->First();
  return ds;
}

std::vector<OutColumn> ColumnsOf(const TableDef& table) {
  std::vector<OutColumn> out;
  for (const ColumnDef& c : table.columns)
    if (!c.serverOnly) out.push_back({c.name, c.kind, c.size});
  return out;
}

std::set<std::string> MoneyColumns(Database& db, const std::string& table) {
  std::set<std::string> out;
  Statement st(db, "SELECT upper(name) FROM pragma_table_info(?1, 'main') WHERE upper(type) = ?2");
  st.Bind(1, table).Bind(2, kMoneyStorage);
  while (st.Step()) out.insert(st.Text(0));
  return out;
}

OutColumn ColumnOfField(const std::string& name, int dataTypeId, int fieldSize, bool money) {
  const bool flag = name.size() > 5 && SameName(std::string_view(name).substr(name.size() - 5), "_BOOL");
  switch (dataTypeId) {
    case 5: return {name, Kind::Integer, 0};
    case 7: return {name, Kind::Bool, 0};
    case 1: return {name, Kind::String, fieldSize > 0 ? fieldSize : 255};
    case 2: return {name, Kind::String, fieldSize > 4000 ? fieldSize : 4000};
    case 9: return {name, Kind::String, fieldSize > 0 ? fieldSize : 2000};
    case 3:
    case 4: return {name, Kind::DateTime, 0};
    case 8: return {name, Kind::Blob, 0};
    default:
      if (!flag && dataTypeId == 6 && money) return {name, Kind::Money, 0};
      return {name, flag ? Kind::Bool : Kind::Float, 0};
  }
}

void PutDataSet(TPacker& reply, TdxMemData& ds, int tableNumber) {
  PutDataSetToPacketBinary(&ds, &reply, false, tableNumber);
}

}  // namespace serverdb
