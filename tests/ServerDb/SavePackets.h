#pragma once
// Parts of a save packet as the client writes them: a child data set of rows, and the table of
// pending child forms saved with their parent.

#include "Platform/Rtl/Strings.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <string>
#include <vector>

namespace save_test {

struct SaveColumn {
  std::u16string name;
  TFieldType type;
};

// Data set n of a save packet: its rows as texts ("" for null) and its table. A saved set (below
// 99) gets the columns the client adds to every such set when they are not listed, unless `bare`.
inline void AddDataSet(TPacker& p, int n, int tableId, std::vector<SaveColumn> columns,
                       std::vector<std::vector<std::u16string>> rows, bool bare = false) {
  if (n < 99 && !bare)
    for (const SaveColumn& added : {SaveColumn{u"NewID", ftFloat}, SaveColumn{u"Sys_Is_Deleted_Row", ftBoolean}}) {
      bool listed = false;
      for (const auto& c : columns) listed = listed || c.name == added.name;
      if (listed) continue;
      columns.push_back(added);
      for (auto& row : rows) {
        row.resize(columns.size() - 1);
        row.push_back(added.type == ftFloat ? u"0" : u"False");
      }
    }
  TdxMemData ds;
  for (const auto& c : columns) {
    TField* f = ::db::CreateField(c.type, &ds);
    f->SetFieldName(c.name);
    if (c.type == ftString) f->SetSize(100);
    f->SetDataSet(&ds);
  }
  ds.Open();
  for (const auto& row : rows) {
    ds.Append();
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!row[i].empty()) ds.FieldByName(columns[i].name)->SetAsString(row[i]);
    ds.Post();
  }
  PutDataSetToPacketBinary(&ds, &p, false, n);
  p.AddDouble(u"Table" + IntToStr(n) + u".TableID", tableId);
}

// The pending-records table of a save: one child form's packet, saved with its parent.
inline void AddPending(TPacker& parent, double tableId, double key, TPacker& child) {
  TdxMemData pending;
  for (auto [name, type] : {std::pair{u"ddTableID", ftFloat}, {u"ddTableIDPrimaryKeyValue", ftFloat}, {u"ddData", ftBlob}}) {
    TField* f = ::db::CreateField(type, &pending);
    f->SetFieldName(name);
    f->SetDataSet(&pending);
  }
  pending.Open();
  pending.Append();
  pending.FieldByName(u"ddTableID")->SetAsFloat(tableId);
  pending.FieldByName(u"ddTableIDPrimaryKeyValue")->SetAsFloat(key);
  pending.FieldByName(u"ddData")->SetAsAnsiString(child.GetPacket());
  pending.Post();
  PutDataSetToPacketBinary(&pending, &parent, false, 99);
}

}  // namespace save_test
