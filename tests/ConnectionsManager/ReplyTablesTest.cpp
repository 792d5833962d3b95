// Tables read from a store's reply: a reply that does not read leaves the caller's table as it was.

#include "ConnectionsManager/ReplyTables.h"
#include "UpdateTestSupport.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Data/MemDataStream.h"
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

namespace {

// A reply table of several kinds of field, five rows (or as many as asked), the third at the focus.
std::unique_ptr<TdxMemDataFast> WideTable(int rows = 5) {
  auto ds = std::make_unique<TdxMemDataFast>(nullptr);
  auto add = [&ds](TField* f, const String& name, int size) {
    f->SetFieldName(name);
    if (size > 0) f->SetSize(size);
    f->SetDataSet(ds.get());
  };
  add(new TStringField(ds.get()), u"NAME", 20);
  add(new TIntegerField(ds.get()), u"AMOUNT", 0);
  add(new TFloatField(ds.get()), u"RATE", 0);
  add(new TDateTimeField(ds.get()), u"SIGNED", 0);
  add(new TWideStringField(ds.get()), u"NOTE", 30);
  ds->Open();
  for (int i = 1; i <= rows; ++i) {
    ds->Append();
    ds->FieldByName(u"NAME")->SetAsString(u"Договор " + IntToStr(i));
    ds->FieldByName(u"AMOUNT")->SetAsInteger(i * 100);
    if (i != 2) ds->FieldByName(u"RATE")->SetAsFloat(i / 8.0);
    ds->FieldByName(u"SIGNED")->SetAsFloat(45000 + i);
    ds->FieldByName(u"NOTE")->SetAsString(u"Примечание " + IntToStr(i % 10));
    ds->Post();
  }
  ds->SetRecNo(3);
  return ds;
}

// What a user could see of a table: its fields (the objects themselves), every value, the cursor.
struct Snapshot {
  std::vector<TField*> fields;
  std::vector<String> names;
  TField* recId = nullptr;
  std::vector<std::vector<String>> rows;
  int recNo = 0;
  bool active = false;
  bool operator==(const Snapshot&) const = default;
};

Snapshot SnapshotOf(TdxCustomMemData* ds) {
  Snapshot s;
  s.active = ds->Active();
  for (TField* f : *ds->Fields()) {
    s.fields.push_back(f);
    s.names.push_back(f->FieldName());
  }
  s.recId = ds->RecIdField();
  if (!ds->Active()) return s;
  s.recNo = ds->RecNo();
  TBookmark mark = ds->GetBookmark();
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::vector<String> row;
    for (TField* f : *ds->Fields()) row.push_back(f->IsNull() ? u"<null>" : f->AsString());
    s.rows.push_back(std::move(row));
  }
  ds->GotoBookmark(mark);
  return s;
}

// The packet of a reply with the given structure and stream.
void FillReply(TPacker& packer, const Reply& reply, int focusedRow) {
  packer.AddString(u"Table0.Struct", reply.structure);
  if (!reply.data.empty()) packer.AddBlob(u"Table0.Data", reply.data);
  packer.AddInteger(u"Table0.FocusedRow", focusedRow);
}

}  // namespace

TEST_F(ConnectionsManager, AReplyDamagedInItsLastRowLeavesTheTableUntouched) {
  auto source = WideTable();
  const Reply good = ReplyOf(source.get());
  // The last row's bytes: its wide note is the stream's last value (flag, count, characters).
  const std::size_t note = String(u"Примечание 5").size() * 2;
  struct Case {
    const char* what;
    std::function<void(Reply&)> damage;
  };
  const Case cases[] = {
      {"the last row's last value cut", [](Reply& r) { r.data.resize(r.data.size() - 1); }},
      {"the last row's last value without its characters",
       [note](Reply& r) { r.data.resize(r.data.size() - note); }},
      {"the last row's last count cut", [note](Reply& r) { r.data.resize(r.data.size() - note - 2); }},
      {"the last row's last count too long", [note](Reply& r) {
         r.data[r.data.size() - note - 4] = static_cast<char>(note / 2 + 1);
       }},
      {"the last row's date cut", [note](Reply& r) { r.data.resize(r.data.size() - note - 10); }},
      {"the last row without its last two values", [note](Reply& r) { r.data.resize(r.data.size() - note - 14); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = Table(u"Old", 4);
    target->SetRecNo(2);
    const Snapshot before = SnapshotOf(target.get());
    Reply reply = good;
    c.damage(reply);
    TPacker packer(nullptr);
    FillReply(packer, reply, 3);
    EXPECT_ANY_THROW(clients::ReadReplyTable(&packer, target.get(), 0, true));
    EXPECT_EQ(SnapshotOf(target.get()), before);
    EXPECT_NE(target->RecIdField(), nullptr);
  }

  // Whole, the same reply replaces fields and rows, keeps the record-id field and takes the focus.
  auto target = Table(u"Old", 4);
  TField* recId = target->RecIdField();
  TPacker packer(nullptr);
  FillReply(packer, good, 3);
  clients::ReadReplyTable(&packer, target.get(), 0, true);
  EXPECT_EQ(target->RecIdField(), recId);
  EXPECT_EQ(SnapshotOf(target.get()).rows, SnapshotOf(source.get()).rows);
  EXPECT_EQ(target->RecNo(), 3);
}

// Every cut and every changed byte of a reply: the read either raises and leaves the table as it
// was, or gives just what reading the reply straight into a table gives; and whatever that
// straight read raises on, the checked read refuses.
TEST_F(ConnectionsManager, EveryDamageOfAReplyIsRefusedWholeOrReadAsAStraightReadWould) {
  auto source = WideTable();
  const Reply good = ReplyOf(source.get());
  std::vector<Reply> damaged;
  for (std::size_t n = 0; n < good.data.size(); ++n) {
    Reply cut = good;
    cut.data.resize(n);
    damaged.push_back(cut);
    for (char value : {'\x00', '\x01', '\x7F', '\xFF'}) {
      Reply changed = good;
      if (changed.data[n] == value) continue;
      changed.data[n] = value;
      damaged.push_back(changed);
    }
  }
  // Each descriptor's type made every type a stream can name, and its name one that no component
  // can take.
  std::size_t at = 3 + 8 + 4;
  for (int field = 0; field < 5; ++field) {
    const std::size_t nameLength = static_cast<unsigned char>(good.data[at + 6]);
    for (char code = 1; code <= 28; ++code) {
      Reply retyped = good;
      retyped.data[at + 4] = code;
      damaged.push_back(retyped);
    }
    Reply renamed = good;
    renamed.data[at + 8] = '[';
    damaged.push_back(renamed);
    at += 8 + nameLength;
  }
  for (const char16_t* structure : {u"NAME$Имя$1$20$0$20$1$", u"NAME$Имя$x$20$0$20$1$", u""}) {
    Reply other = good;
    other.structure = structure;
    damaged.push_back(other);
  }
  int refused = 0, read = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    TPacker packer(nullptr);
    FillReply(packer, damaged[i], 2);

    auto straight = Table(u"Old", 2);
    bool straightRaised = false;
    try {
      GetDataSetFromPacket(&packer, straight.get(), 0, true);
    } catch (const std::exception&) {
      straightRaised = true;
    }

    auto target = Table(u"Old", 2);
    target->SetRecNo(2);
    const Snapshot before = SnapshotOf(target.get());
    bool raised = false;
    try {
      clients::ReadReplyTable(&packer, target.get(), 0, true);
    } catch (const std::exception&) {
      raised = true;
    }
    if (raised) {
      ++refused;
      ASSERT_EQ(SnapshotOf(target.get()), before);
      continue;
    }
    ++read;
    ASSERT_FALSE(straightRaised);
    const Snapshot got = SnapshotOf(target.get()), want = SnapshotOf(straight.get());
    ASSERT_EQ(got.names, want.names);
    ASSERT_EQ(got.rows, want.rows);
    ASSERT_EQ(got.recNo, want.recNo);
  }
  // Both ways are taken, or the cases prove nothing.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}

namespace {

// A reply large enough that an empty table takes its records from a table of their own.
Reply LargeReply() {
  auto source = WideTable(1200);
  Reply reply = ReplyOf(source.get());
  EXPECT_GE(static_cast<std::int64_t>(reply.data.size()), utils::kScratchTableFrom);
  return reply;
}

// Tables that hold no records, as a reply finds them: each new, with its events counted.
struct EmptyTarget {
  const char* what;
  std::function<std::unique_ptr<TdxMemDataFast>()> make;
};

const EmptyTarget kEmptyTargets[] = {
    {"open, with fields of its own", [] { return Table(u"Old", 0); }},
    {"closed, with fields of its own",
     [] {
       auto t = Table(u"Old", 0);
       t->Close();
       return t;
     }},
    {"new, named as the description's tables",
     [] {
       auto t = std::make_unique<TdxMemDataFast>(nullptr);
       t->SetName(u"mddirTABLES_FIELDS");
       return t;
     }},
};

// Opens and closes of a table, as its handlers see them.
struct OpenCloseCount {
  int opened = 0, closed = 0;
  void Watch(TDataSet* ds) {
    ds->AfterOpen = TDataSetNotifyEvent([this](TDataSet*) { ++opened; });
    ds->AfterClose = TDataSetNotifyEvent([this](TDataSet*) { ++closed; });
  }
  bool operator==(const OpenCloseCount&) const = default;
};

}  // namespace

TEST_F(ConnectionsManager, ALargeReplyIntoAnEmptyTableIsReadWholeOrNotAtAll) {
  const Reply good = LargeReply();
  const std::size_t note = String(u"Примечание 0").size() * 2;  // the last row's, 1200 % 10
  struct Damage {
    const char* what;
    std::function<void(Reply&)> damage;
  };
  const Damage damages[] = {
      {"the last row's last value cut", [](Reply& r) { r.data.resize(r.data.size() - 1); }},
      {"the last row's last count cut", [note](Reply& r) { r.data.resize(r.data.size() - note - 2); }},
      {"the last row's last count too long",
       [note](Reply& r) { r.data[r.data.size() - note - 4] = static_cast<char>(note / 2 + 1); }},
      {"a byte after the last row", [](Reply& r) { r.data.push_back('\x01'); }},
      {"the stream's field count", [](Reply& r) { r.data[14] = '\x7F'; }},
      {"a field's type code", [](Reply& r) { r.data[15 + 4] = '\x7F'; }},
      {"a number of the structure", [](Reply& r) { r.structure = u"NAME$Имя$x$20$0$20$1$"; }},
  };
  for (const EmptyTarget& t : kEmptyTargets) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(t.what) + ", " + d.what);
      auto target = t.make();
      OpenCloseCount events;
      events.Watch(target.get());
      const Snapshot before = SnapshotOf(target.get());
      Reply reply = good;
      d.damage(reply);
      TPacker packer(nullptr);
      FillReply(packer, reply, 3);
      EXPECT_ANY_THROW(clients::ReadReplyTable(&packer, target.get(), 0, true));
      EXPECT_EQ(SnapshotOf(target.get()), before);
      EXPECT_EQ(events, OpenCloseCount());
    }

    // Whole, the reply gives what a straight read gives, the same events seen on the way.
    SCOPED_TRACE(t.what);
    TPacker packer(nullptr);
    FillReply(packer, good, 3);
    auto straight = t.make();
    auto target = t.make();
    OpenCloseCount straightEvents, events;
    straightEvents.Watch(straight.get());
    events.Watch(target.get());
    GetDataSetFromPacket(&packer, straight.get(), 0, true);
    clients::ReadReplyTable(&packer, target.get(), 0, true);
    EXPECT_EQ(events, straightEvents);
    const Snapshot got = SnapshotOf(target.get()), want = SnapshotOf(straight.get());
    EXPECT_EQ(got.names, want.names);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.recNo, 3);
    EXPECT_EQ(target->RecordCount(), 1200);
    // The records behave as read: an appended one numbers on, an edit sticks.
    for (TdxCustomMemData* ds : {straight.get(), target.get()}) {
      ds->Append();
      ds->FieldByName(u"NAME")->SetAsString(u"Новый");
      ds->Post();
      ds->First();
      ds->Edit();
      ds->FieldByName(u"AMOUNT")->SetAsInteger(-1);
      ds->Post();
    }
    EXPECT_EQ(SnapshotOf(target.get()).rows, SnapshotOf(straight.get()).rows);
    EXPECT_EQ(target->RecIdField()->AsInteger(), straight->RecIdField()->AsInteger());
  }
}

// The head of a large reply (its descriptors and first row), each byte changed, and its tail, each
// byte cut at or changed, read into an empty table: refused with the table as it was, or read as a
// straight read reads it.
TEST_F(ConnectionsManager, EveryDamageAtTheEndsOfALargeReplyIsRefusedWholeOrReadAsAStraightReadWould) {
  const Reply good = LargeReply();
  std::vector<Reply> damaged;
  auto change = [&](std::size_t n, char value) {
    Reply changed = good;
    if (changed.data[n] == value) return;
    changed.data[n] = value;
    damaged.push_back(changed);
  };
  // Small values only in the head: a large one in a field's size makes records of kilobytes, and
  // a test that clears hundreds of megabytes.
  for (std::size_t n = 0; n < 100; ++n) change(n, static_cast<char>(good.data[n] == '\x00' ? '\x01' : '\x00'));
  for (std::size_t n = good.data.size() - 32; n < good.data.size(); ++n) {
    Reply cut = good;
    cut.data.resize(n);
    damaged.push_back(cut);
    change(n, '\x00');
    change(n, '\xFF');
  }
  int refused = 0, read = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damage " + std::to_string(i));
    TPacker packer(nullptr);
    packer.AutoUpdate = false;
    FillReply(packer, damaged[i], 2);
    auto straight = Table(u"Old", 0);
    bool straightRaised = false;
    try {
      GetDataSetFromPacket(&packer, straight.get(), 0, true);
    } catch (const std::exception&) {
      straightRaised = true;
    }
    // A packet that took the reply's text reads the table once, its bytes moved out of the packet
    // into the read: it reads or refuses as the packet bound to the text does.
    TPacker taken{AnsiString(packer.GetPacket())};
    taken.TablesReadOnce = true;
    ASSERT_TRUE(taken.Dirty());  // the table's bytes were decoded where the text was
    auto target = Table(u"Old", 0), takenTarget = Table(u"Old", 0);
    const Snapshot before = SnapshotOf(target.get()), takenBefore = SnapshotOf(takenTarget.get());
    bool takenRaised = false;
    try {
      clients::ReadReplyTable(&taken, takenTarget.get(), 0, true);
    } catch (const std::exception&) {
      takenRaised = true;
    }
    try {
      clients::ReadReplyTable(&packer, target.get(), 0, true);
    } catch (const std::exception&) {
      ++refused;
      ASSERT_EQ(SnapshotOf(target.get()), before);
      ASSERT_TRUE(takenRaised);
      ASSERT_EQ(SnapshotOf(takenTarget.get()), takenBefore);
      continue;
    }
    ++read;
    ASSERT_FALSE(straightRaised);
    ASSERT_FALSE(takenRaised);
    // The stream holds every field's name, type and value: the whole table, quicker than by text.
    const AnsiString want = TdxMemDataStreamWriter(straight.get()).Write();
    ASSERT_EQ(TdxMemDataStreamWriter(target.get()).Write(), want);
    ASSERT_EQ(TdxMemDataStreamWriter(takenTarget.get()).Write(), want);
    ASSERT_EQ(target->RecNo(), straight->RecNo());
    ASSERT_EQ(takenTarget->RecNo(), straight->RecNo());
  }
  // Both ways are taken, or the cases prove nothing.
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
}
