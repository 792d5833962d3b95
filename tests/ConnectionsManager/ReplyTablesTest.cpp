// Tables read from a store's reply: a reply that does not read leaves the caller's table as it was.

#include "ConnectionsManager/ReplyTables.h"
#include "UpdateTestSupport.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

std::unique_ptr<TdxMemDataFast> Table(const String& field, int rows) {
  auto ds = std::make_unique<TdxMemDataFast>(nullptr);
  auto* f = new TStringField(ds.get());
  f->SetFieldName(field);
  f->SetSize(10);
  f->SetDataSet(ds.get());
  ds->Open();
  for (int i = 1; i <= rows; ++i) {
    ds->Append();
    f->SetAsString(field + IntToStr(i));
    ds->Post();
  }
  return ds;
}

struct Reply {
  String structure;
  RawByteString data;
};

Reply ReplyOf(TdxCustomMemData* ds) {
  TPacker packer(nullptr);
  PutDataSetToPacketBinary(ds, &packer, false, 0);
  TMemoryStream stream;
  packer.SaveValueToStream(u"Table0.Data", stream);
  return {packer.GetString(u"Table0.Struct"),
          RawByteString(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()))};
}

std::vector<String> Rows(TDataSet* ds, const String& field) {
  std::vector<String> out;
  for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName(field)->AsString());
  return out;
}

}  // namespace

TEST_F(ConnectionsManager, ADamagedReplyTableLeavesTheTableAsItWas) {
  auto source = Table(u"Name", 3);
  const Reply good = ReplyOf(source.get());
  struct Case {
    const char* what;
    std::function<void(Reply&, TPacker&)> damage;
  };
  const Case cases[] = {
      {"the stream's field count", [](Reply& r, TPacker&) { r.data[14] = '\x7F'; }},
      {"a number of the structure, the table without its stream", [](Reply& r, TPacker&) {
         r.data.clear();
         for (char16_t& c : r.structure)
           if (c >= u'0' && c <= u'9') c = u'z';
       }},
      {"a table in the JSON form", [](Reply&, TPacker& p) { p.AddString(u"TableFormat", u"JSON"); }},
      // A reader takes a stream that ends inside a record as ending there.
      {"the last row cut inside its value", [](Reply& r, TPacker&) { r.data.resize(r.data.size() - 2); }},
      {"the last row cut inside its length", [](Reply& r, TPacker&) { r.data.resize(r.data.size() - 9); }},
      {"a byte after the last row", [](Reply& r, TPacker&) { r.data.push_back('\x01'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = Table(u"Old", 2);
    Reply reply = good;
    TPacker packer(nullptr);
    c.damage(reply, packer);
    packer.AddString(u"Table0.Struct", reply.structure);
    if (!reply.data.empty()) packer.AddBlob(u"Table0.Data", reply.data);
    EXPECT_ANY_THROW(clients::ReadReplyTable(&packer, target.get(), 0, true));
    EXPECT_EQ(Rows(target.get(), u"Old"), (std::vector<String>{u"Old1", u"Old2"}));
  }

  // The same reply whole replaces the rows.
  auto target = Table(u"Old", 2);
  TPacker packer(nullptr);
  packer.AddString(u"Table0.Struct", good.structure);
  packer.AddBlob(u"Table0.Data", good.data);
  clients::ReadReplyTable(&packer, target.get(), 0, true);
  EXPECT_EQ(Rows(target.get(), u"Name"), (std::vector<String>{u"Name1", u"Name2", u"Name3"}));
}
