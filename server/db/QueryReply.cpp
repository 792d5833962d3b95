#include "server/db/QueryReply.h"

#include "Utils/DataSetPacket.h"

#include <sqlite3.h>

#include <algorithm>

namespace serverdb {

ReplyColumn ReplyColumnOf(const FieldMeta& f) {
  ReplyColumn c{f.name, ftString, 0};
  switch (f.dataType) {
    case kDtDate:
    case kDtDateTime:
      c.type = ftDateTime;
      break;
    case kDtInteger:
    case kDtBool:
      c.type = ftInteger;
      break;
    case kDtNumber:
      c.type = ftFloat;
      break;
    case kDtBlob:
      c.type = ftBlob;
      break;
    case kDtMemo:
      // Long text travels as a wide string field; memo fields are not read back by the client.
      c.size = std::max(f.size, 4000);
      break;
    default:
      c.size = f.size > 0 ? f.size : kDisplayTextSize;
      break;
  }
  if (c.type == ftString) c.size = std::min(c.size, utils::kMaxStructureFieldSize);
  return c;
}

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
    const int a = cp <= 0xFFFF ? rtl::WideCharToAnsi(static_cast<char16_t>(cp)) : -1;
    out += a < 0 ? '?' : static_cast<char>(a);
  }
}

ReplyTable::ReplyTable(const std::vector<ReplyColumn>& columns) : data_(std::make_unique<TdxMemData>()) {
  for (const auto& c : columns) {
    TField* f = ::db::CreateField(c.type, data_.get());
    f->SetFieldName(rtl::Utf8ToString(c.name));
    if (c.type == ftString) f->SetSize(std::max(c.size, 1));
    f->SetDataSet(data_.get());
    fields_.push_back(f);
  }
  data_->Open();
}

ReplyTable::~ReplyTable() = default;

void ReplyTable::Fill(Statement& s, bool onRow) {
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
        case ftDateTime:
          f->SetAsDateTime(sqlite3_column_double(s.Handle(), i));
          break;
        case ftBlob: {
          f->SetAsAnsiString(s.Blob(i));
          break;
        }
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
