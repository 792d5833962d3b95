#include "server/db/QueryReply.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/Schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace serverdb {

void Utf8ToAnsi(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    int extra = 0;
    if ((b & 0xE0) == 0xC0) cp = b & 0x1F, extra = 1;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, extra = 2;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, extra = 3;
    else {
      out += '?';
      ++i;
      continue;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
      out += '?';
      break;
    }
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    const int a = CodePageByte(cp);
    out += a < 0 ? '?' : static_cast<char>(a);
  }
}

namespace {

// The last reply table of the thread, closed with its record memory kept: the next reply of the
// same columns writes over those pages instead of taking fresh ones from the system.
struct Spare {
  std::vector<ReplyColumn> columns;
  std::unique_ptr<TdxMemData> data;
};
thread_local Spare spare;

bool SameColumns(const std::vector<ReplyColumn>& a, const std::vector<ReplyColumn>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ReplyColumn& x, const ReplyColumn& y) {
    return x.name == y.name && x.kind == y.kind && x.size == y.size && x.label == y.label && x.visible == y.visible &&
           x.wide == y.wide;
  });
}

std::vector<ReplyColumn> WideTexts(std::vector<ReplyColumn> columns) {
  for (ReplyColumn& c : columns) c.wide = c.wide || c.kind == Kind::String;
  return columns;
}

}  // namespace

ReplyTable::ReplyTable(const std::vector<ReplyColumn>& columns) : columns_(WideTexts(columns)) {
  if (spare.data != nullptr && SameColumns(spare.columns, columns_)) {
    data_ = std::move(spare.data);
    data_->Open();
  } else {
    data_ = MakeDataSet(columns_);
  }
  for (int i = 0; i < data_->FieldCount(); ++i) fields_.push_back(data_->Fields()->Fields(i));
}

ReplyTable::~ReplyTable() {
  data_->KeepRecordMemoryForReload();
  data_->Close();
  spare = {std::move(columns_), std::move(data_)};
}

void AmountUnits::Note(double units, std::int64_t scaled) {
  const auto bits = std::bit_cast<std::uint64_t>(units);
  const auto [at, fresh] = scaled_.try_emplace(bits, scaled);
  if (!fresh && at->second != scaled) ambiguous_.insert(bits);
}

Currency AmountUnits::Exact(double units) const {
  const auto bits = std::bit_cast<std::uint64_t>(units);
  const auto at = scaled_.find(bits);
  if (at != scaled_.end() && ambiguous_.count(bits) == 0) return Currency::FromScaled(at->second);
  return Currency(units);
}

void ReplyTable::Fill(Statement& s, bool onRow, const AmountUnits* units) {
  data_->DisableControls();
  const int n = static_cast<int>(fields_.size());
  for (bool row = onRow || s.Step(); row; row = s.Step()) {
    data_->Append();
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(s.Handle(), i) == SQLITE_NULL) continue;
      TField* f = fields_[static_cast<std::size_t>(i)];
      switch (f->DataType()) {
        case ftInteger:
          f->SetAsInteger(sqlite3_column_int(s.Handle(), i));
          break;
        case ftFloat:
          f->SetAsFloat(sqlite3_column_double(s.Handle(), i));
          break;
        case ftBCD:
          if (units != nullptr) {
            if (sqlite3_column_type(s.Handle(), i) == SQLITE_INTEGER)
              f->SetAsCurrency(Currency(sqlite3_column_int64(s.Handle(), i)));
            else
              f->SetAsCurrency(units->Exact(sqlite3_column_double(s.Handle(), i)));
            break;
          }
          // Amounts are stored as ten-thousandths; an expression over them reads as it is.
          if (sqlite3_column_type(s.Handle(), i) == SQLITE_INTEGER)
            f->SetAsCurrency(Currency::FromScaled(sqlite3_column_int64(s.Handle(), i)));
          else
            f->SetAsFloat(sqlite3_column_double(s.Handle(), i) / static_cast<double>(kMoneyScale));
          break;
        case ftDateTime: {
          // Searches select serials; report texts read the stored text.
          TDateTime value = 0;
          if (sqlite3_column_type(s.Handle(), i) != SQLITE_TEXT) f->SetAsDateTime(sqlite3_column_double(s.Handle(), i));
          else if (TrySqlToDateTime(ColumnText(s, i), value)) f->SetAsDateTime(value);
          break;
        }
        case ftBlob: {
          f->SetAsAnsiString(s.Blob(i));
          break;
        }
        case ftWideString:
          f->SetAsString(rtl::Utf8ToString(ColumnText(s, i)));
          break;
        default:
          Utf8ToAnsi(ColumnText(s, i), ansi_);
          f->SetAsAnsiString(ansi_);
          break;
      }
    }
    data_->Post();
  }
  data_->First();
  data_->EnableControls();
}

int ReplyTable::RecordCount() const { return data_->RecordCount(); }

void ReplyTable::PutToPacket(TPacker& packer, int tableNumber) {
  PutDataSetToPacketBinary(data_.get(), &packer, false, tableNumber);
}

}  // namespace serverdb
