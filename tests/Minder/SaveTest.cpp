// Saving a record over real Ice against the double on the demo database: the packets a save
// sends, what the double keeps, the replies, the forms that save into their parent, and the save
// button's variants.

#include "SaveFixture.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/ScopeGuard.h"

#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace minder_test;

class MinderSave : public SaveFixture {
 protected:
  TMinder* Root(TCustomForm* form) { return MinderOf(form); }

  // A new record of the table, built with the values of the initial packet.
  TMinder* NewRecord(double tableId, const std::function<void(TPacker&)>& values) {
    AnsiString text;
    TPacker initial(&text);
    values(initial);
    TMinder* m = minder::CreateMinder(nullptr, nullptr);
    minder::TOpenParams p;
    p.TableID = tableId;
    p.DataModule = dm_.get();
    p.Parent = pnlFrms;
    EXPECT_TRUE(minder::BuildForm(*m, p, initial.GetPacket()));
    return m;
  }

  // A form that saves into its parent's pending rows, embedded in a panel of the parent's form,
  // as a dynamic link opens one.
  TMinder* PendingChild(TMinder& parent, double tableId, double recordId) {
    // Without an owner the panel owns the child's editors, whose names the parent's form uses too.
    auto* panel = panels_.emplace_back(std::make_unique<TPanel>(nullptr)).get();
    panel->SetParent(parent.CreatedForm());
    panel->SetBounds(0, 0, 600, 400);
    TMinder* child = minder::CreateMinder(&parent, parent.Environment());
    child->State().ContextValue = parent.ContextValue();
    // The link to the parent's record, as the child grids give it.
    TManualParameter& link = child->State().ManualParameters.emplace_back();
    link.Name = GetPrimaryKeyField(parent.TableID());
    link.Value = parent.RecordID();
    link.Type = 6;
    minder::TOpenParams p;
    p.KeepDynamicRow = true;
    p.Embedded = true;
    p.DataSet = parent.State().DynamicDataSet;
    p.WorkOnlyWithDataSet = true;
    p.ReturnIntoDataSet = parent.State().DynamicDataSet;
    p.DataModule = dm_.get();
    p.Parent = panel;
    p.RecordID = recordId;
    p.TableID = tableId;
    EXPECT_TRUE(minder::OpenForm(*child, p));
    return child;
  }

  // Freed before the forms they sit on.
  void FreePanels() { panels_.clear(); }
  std::vector<std::unique_ptr<TPanel>> panels_;

  String LastSent(const std::string& operation, std::int32_t minderNumber = 0) {
    const auto sent = Sent(operation);
    return sent.empty() ? String(u"(nothing sent)") : DumpPacket(sent.back(), minderNumber);
  }

 public:
  // The cases of the golden packets.
  String PacketNewContract() {
    TMinder* m = NewRecord(demo::kContracts, [](TPacker& v) {
      v.AddString(u"CONTRACT_NUMBER", u"ДС-НОВЫЙ-1");
      v.AddDouble(u"CLIENT_ID", 1001);
      v.AddDouble(u"PRODUCT_ID", 2);
      v.AddDateTime(u"SIGN_DATE", 45400);
      v.AddDouble(u"PREMIUM", 15000);
    });
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*m));
    EXPECT_GT(m->RecordID(), 2040) << "the server's key";
    return LastSent("SetTableRecords");
  }
  String PacketChangedContract() {
    TCustomForm* form = OpenRecord(demo::kContracts, 2011);
    Type(form, u"curPREMIUM", 777.25);
    dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"edtFILE_NAME"))->SetText(u"C:\\docs\\a.pdf");
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*Root(form)));
    EXPECT_EQ(Stored("SELECT FILE_NAME || ' ' || (PREMIUM / 10000.0) FROM CONTRACTS WHERE CONTRACT_ID = 2011"), "a.pdf 777.25");
    return LastSent("SetTableRecords");
  }
  String PacketAgent() {
    TCustomForm* form = OpenRecord(demo::kAgents, 503);
    Type(form, u"edtPHONE", u"+7 701 000 00 03");
    // A directory's reply is not read for messages or commands.
    AnsiString replyText;
    TPacker reply(&replyText);
    reply.AddDouble(u"ID", 503);
    reply.AddString(u"ShowMessage", u"Не показывать");
    reply.AddString(u"SystemTriggerCommands", u"REFRESHLIST");
    server::Message answer;
    answer.OriginalLength = static_cast<std::int64_t>(reply.GetPacket().size());
    answer.Data.assign(reply.GetPacket().begin(), reply.GetPacket().end());
    Demo().double_->ScriptNext(server::Service::Directories, "SetDirectoryItems", server::Answer::Reply(answer));
    int commands = 0;
    minder::SetSystemTriggerCommandsRunner([&commands](const String&, TMinder*, TObject*) { ++commands; });
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*Root(form)));
    minder::SetSystemTriggerCommandsRunner(nullptr);
    EXPECT_EQ(ui_.Texts().size(), 0u);
    EXPECT_EQ(commands, 0);
    return LastSent("SetDirectoryItems");
  }
  String PacketPendingChild() {
    TCustomForm* form = OpenRecord(demo::kContracts, 2012);
    TMinder* root = Root(form);
    TMinder* child = PendingChild(*root, demo::kInsuredObjects, -5);
    Type(child->Owner(), u"edtOBJECT_DESCRIPTION", u"Гараж");
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*child));
    EXPECT_TRUE(Sent("SetTableRecords").empty()) << "a pending row is not sent on its own";
    AnsiString rows;
    TPacker packet(&rows);
    PutDataSetToPacket(root->State().DynamicDataSet, nullptr, &packet, String(), false, 99);
    const String pending = DumpPacket(packet.GetPacket(), child->State().AddedByMinder);
    // Saving again edits the same row.
    EXPECT_TRUE(minder::Save(*child));
    EXPECT_EQ(root->State().DynamicDataSet->RecordCount(), 1);
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*root));
    EXPECT_EQ(Count("SELECT count(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = 2012 AND OBJECT_DESCRIPTION = 'Гараж'"), 1);
    return pending + u"---- the root's save\n" + LastSent("SetTableRecords", child->State().AddedByMinder);
  }
};

// The packets of the save's branches, as the double received them.
TEST_F(MinderSave, GoldenPackets) {
  struct Case {
    const char* golden;
    String (MinderSave::*run)();
  };
  const Case cases[] = {
      {"save-new-contract.txt", &MinderSave::PacketNewContract},
      {"save-changed-contract.txt", &MinderSave::PacketChangedContract},
      {"save-agent.txt", &MinderSave::PacketAgent},
      {"save-pending-child.txt", &MinderSave::PacketPendingChild},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    ExpectGolden((this->*c.run)(), c.golden);
    FreePanels();
    CloseAll();
  }
}

// The save's packet as a golden can show it: its fields, each structure as its text, the first rows
// of the first table and its last one; then the length and digest of its text with the request key
// masked. The rows between are checked here against the rows typed (the description, value and year
// of their number), their temporary keys only different from one another.
String ManyRowsGolden(const std::string& sent, const std::string& masked, int count) {
  AnsiString copy = sent;
  TPacker packet(&copy);
  const String dump = DumpPacket(sent);
  String out;
  std::vector<String> rows;  // of the first table
  bool inRows = false;
  const auto fold = [&] {
    const std::size_t shown = std::min<std::size_t>(rows.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) out += rows[i] + u"\n";
    if (rows.size() > shown + 1)
      out += u"  ... " + IntToStr(static_cast<int>(rows.size() - shown - 1)) + u" rows checked one by one\n";
    if (rows.size() > shown) out += rows.back() + u"\n";
    inRows = false;
  };
  for (std::size_t at = 0; at < dump.size();) {
    const std::size_t end = std::min(dump.find(u'\n', at), dump.size());
    const String line = dump.substr(at, end - at);
    at = end + 1;
    if (inRows && line.rfind(u"  |", 0) == 0) {
      rows.push_back(line);
      continue;
    }
    if (inRows) fold();
    inRows = rows.empty() && line.rfind(u"TABLE0.DATA:", 0) == 0;
    const std::size_t colon = line.find(u':');
    if (line.ends_with(u"=<structure>") && colon != String::npos)
      out += line.substr(0, line.size() - 11) + packet.GetString(line.substr(0, colon)) + u"\n";
    else
      out += line + u"\n";
  }
  if (inRows) fold();
  // Each row as its number makes it: the row shown first with its number, key, description, value
  // and year put in.
  TdxMemData data(nullptr);
  GetDataSetFromPacket(&packet, &data, 0, false);
  EXPECT_EQ(data.RecordCount(), count);
  std::set<double> keys;
  String firstWrong;
  int r = 0;
  for (data.First(); !data.Eof(); data.Next(), ++r) {
    const double key = data.FieldByName(u"INSURED_OBJECT_ID")->AsFloat();
    EXPECT_LT(key, 0) << "row " << r;
    keys.insert(key);
    const std::pair<const char16_t*, String> typed[] = {
        {u"RecID", IntToStr(r + 1)},
        {u"OBJECT_DESCRIPTION", u"Объект " + IntToStr(r)},
        {u"OBJECT_VALUE_AMOUNT", FloatToStr(1000.25 + r)},
        {u"MANUFACTURE_YEAR", IntToStr(2000 + r % 25)},
        {u"CONTRACT_ID", u"0"},
        {u"NewID", u"0"},
        {u"Sys_Is_Deleted_Row", u"False"},
    };
    for (const auto& [name, value] : typed)
      if (TField* f = data.FindField(name); firstWrong.empty() && (f == nullptr || f->IsNull() || f->AsString() != value))
        firstWrong = u"row " + IntToStr(r) + u": " + name + u" = " + (f == nullptr || f->IsNull() ? u"null" : f->AsString()) +
                     u", typed " + value;
    for (TField* f : *data.Fields()) {
      bool isTyped = f->FieldName() == u"INSURED_OBJECT_ID";
      for (const auto& entry : typed) isTyped = isTyped || f->FieldName() == entry.first;
      if (!isTyped && !f->IsNull() && firstWrong.empty())
        firstWrong = u"row " + IntToStr(r) + u": " + f->FieldName() + u" = " + f->AsString() + u", nothing typed";
    }
  }
  EXPECT_EQ(firstWrong, String());
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(count)) << "each row has a key of its own";
  return out + rtl::Utf8ToString(std::to_string(masked.size()) + " bytes, SHA-256 " + Sha256Hex(masked) + "\n");
}

// A record with thousands of new child rows: the save's text as the double received it (only the
// request key masked) against its golden, which reads as the packet's fields, the rows' structures
// and the first and last rows, with the text's length and digest for the bytes; every other row is
// checked against what was typed into it. The clock is fixed, so that the rows' temporary keys are
// the same on every run.
TEST_F(MinderSave, ManyChildRowsPacketKeepsItsBytes) {
  rtl::ManualClock clock(45400.5);
  rtl::ScopedClock fixed(clock);
  TMinder* m = NewRecord(demo::kContracts, [](TPacker& v) {
    v.AddString(u"CONTRACT_NUMBER", u"ДС-МНОГО-СТРОК");
    v.AddDouble(u"CLIENT_ID", 1001);
    v.AddDouble(u"PRODUCT_ID", 1);
    v.AddDateTime(u"SIGN_DATE", 45400);
  });
  TDataSet* rows = minder::FindMinderDataSet(*m, demo::kInsuredObjects)->DataSet;
  for (int r = 0; r < 3000; ++r) {
    rows->Append();
    rows->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Объект " + IntToStr(r));
    rows->FieldByName(u"OBJECT_VALUE_AMOUNT")->SetAsFloat(1000.25 + r);
    rows->FieldByName(u"MANUFACTURE_YEAR")->SetAsInteger(2000 + r % 25);
    rows->Post();
  }
  ForgetCalls();
  ASSERT_TRUE(minder::Save(*m)) << (ui_.Texts().empty() ? std::string() : rtl::StringToUtf8(ui_.Texts().back()));
  const auto sent = Sent("SetTableRecords");
  ASSERT_EQ(sent.size(), 1u);
  std::string text = sent.front();
  const std::string keyStart = "Name='SAVE_REQUEST_KEY'>";
  const std::size_t key = text.find(keyStart);
  ASSERT_NE(key, std::string::npos);
  const std::size_t from = key + keyStart.size();
  text.replace(from, text.find('<', from) - from, "<key>");
  EXPECT_EQ(Count("SELECT count(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = " +
                  std::to_string(static_cast<std::int64_t>(m->RecordID()))),
            3000);
  ExpectGolden(ManyRowsGolden(sent.front(), text, 3000), "save-many-rows.txt");
}

// An existing record whose child rows were changed, deleted and added in an order other than the
// grid's: the save sends exactly those rows, byte for byte as before, and the server keeps them. The
// keys the server gave are masked by their order, so that the text does not depend on the tests run
// before.
TEST_F(MinderSave, ManyChangedRowsOfAnExistingRecordKeepTheirBytes) {
  rtl::ManualClock clock(45400.5);
  rtl::ScopedClock fixed(clock);
  constexpr int kRows = 400;
  TMinder* created = NewRecord(demo::kContracts, [](TPacker& v) {
    v.AddString(u"CONTRACT_NUMBER", u"ДС-ПРАВКИ-СТРОК");
    v.AddDouble(u"CLIENT_ID", 1001);
    v.AddDouble(u"PRODUCT_ID", 1);
    v.AddDateTime(u"SIGN_DATE", 45400);
  });
  TDataSet* rows = minder::FindMinderDataSet(*created, demo::kInsuredObjects)->DataSet;
  for (int r = 0; r < kRows; ++r) {
    rows->Append();
    rows->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Объект " + IntToStr(r));
    rows->FieldByName(u"OBJECT_VALUE_AMOUNT")->SetAsFloat(1000 + r);
    rows->Post();
  }
  ASSERT_TRUE(minder::Save(*created));
  const double contract = created->RecordID();
  const std::string where = "CONTRACT_ID = " + std::to_string(static_cast<std::int64_t>(contract));
  CloseAll();

  TCustomForm* form = OpenRecord(demo::kContracts, contract);
  ASSERT_NE(form, nullptr);
  TMinder* m = MinderOf(form);
  rows = minder::FindMinderDataSet(*m, demo::kInsuredObjects)->DataSet;
  ASSERT_EQ(rows->RecordCount(), kRows);
  // From the last row up: every third changed, every seventh deleted.
  std::vector<double> keys;
  for (rows->First(); !rows->Eof(); rows->Next()) keys.push_back(rows->FieldByName(u"INSURED_OBJECT_ID")->AsFloat());
  int deleted = 0;
  for (int r = kRows - 1; r >= 0; --r) {
    ASSERT_TRUE(rows->Locate(u"INSURED_OBJECT_ID", keys[static_cast<std::size_t>(r)], TLocateOptions()));
    if (r % 7 == 0) {
      rows->Delete();
      ++deleted;
    } else if (r % 3 == 0) {
      rows->Edit();
      rows->FieldByName(u"OBJECT_VALUE_AMOUNT")->SetAsFloat(5000.5 + r);
      rows->FieldByName(u"MANUFACTURE_YEAR")->SetAsInteger(1990 + r % 30);
      rows->Post();
    }
  }
  for (int r = 0; r < 5; ++r) {
    rows->Append();
    rows->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Новый " + IntToStr(r));
    rows->Post();
  }
  ForgetCalls();
  ASSERT_TRUE(minder::Save(*m));
  const auto sent = Sent("SetTableRecords");
  ASSERT_EQ(sent.size(), 1u);
  String dump = DumpPacket(sent.front());
  const auto mask = [&dump](const String& from, const String& to) { dump = StringReplaceAll(dump, from, to); };
  mask(u"=" + FloatToStr(contract) + u"|", u"=<contract>|");
  mask(u"CONTRACT_ID:Double=" + FloatToStr(contract) + u"\n", u"CONTRACT_ID:Double=<contract>\n");
  for (std::size_t i = 0; i < keys.size(); ++i)
    mask(u"INSURED_OBJECT_ID=" + FloatToStr(keys[i]) + u"|", u"INSURED_OBJECT_ID=#" + IntToStr(static_cast<int>(i)) + u"|");
  EXPECT_EQ(dump.find(FloatToStr(contract)), String::npos) << "every key masked";
  const std::string text = rtl::StringToUtf8(dump);
  EXPECT_EQ(Count("SELECT count(*) FROM INSURED_OBJECTS WHERE " + where), kRows - deleted + 5);
  EXPECT_EQ(Count("SELECT count(*) FROM INSURED_OBJECTS WHERE OBJECT_VALUE_AMOUNT / 10000.0 > 5000 AND " + where),
            kRows / 3 + 1 - (kRows / 21 + 1));
  ExpectGolden(rtl::Utf8ToString(std::to_string(text.size()) + " " + Sha256Hex(text) + "\n"),
               "save-many-changed-rows.sha256");
}

// The list a record was opened from takes the saved record from the save's request: a changed
// record in place, a new one appended with the server's key.
TEST_F(MinderSave, TheListARecordWasOpenedFromTakesTheSavedRecord) {
  for (const double record : {2037.0, 0.0}) {
    SCOPED_TRACE(record);
    TdxMemData list(nullptr);
    CreateTableFields(&list, demo::kContracts, true, false);
    if (!list.Active()) list.Open();
    list.Append();
    list.FieldByName(u"CONTRACT_ID")->SetAsFloat(2037);
    list.FieldByName(u"PREMIUM")->SetAsFloat(1);
    list.Post();
    TMinder* m = record > 0 ? MinderOf(OpenRecord(demo::kContracts, record)) : NewRecord(demo::kContracts, [](TPacker& v) {
      v.AddString(u"CONTRACT_NUMBER", u"ДС-ИЗ-СПИСКА");
      v.AddDouble(u"CLIENT_ID", 1001);
      v.AddDouble(u"PRODUCT_ID", 1);
    });
    ASSERT_NE(m, nullptr);
    m->State().ReturnIntoDataSet.Set(&list);
    Type(m->Owner(), u"curPREMIUM", 2222.5);
    ASSERT_TRUE(minder::Save(*m));
    ASSERT_GT(m->RecordID(), 0);
    EXPECT_EQ(list.RecordCount(), record > 0 ? 1 : 2);
    ASSERT_TRUE(list.Locate(u"CONTRACT_ID", m->RecordID(), TLocateOptions()));
    EXPECT_EQ(list.FieldByName(u"PREMIUM")->AsFloat(), 2222.5);
    if (record == 0) { EXPECT_EQ(list.FieldByName(u"CONTRACT_NUMBER")->AsString(), u"ДС-ИЗ-СПИСКА"); }
    m->State().ReturnIntoDataSet.Set(nullptr);
    CloseAll();
  }
}

}  // namespace

namespace {

// A new client saved from the list of clients shows its full name, which the server makes from the
// name parts, in the list at once.
TEST_F(MinderSave, TheListTakesTheFullNameTheServerMakesOfTheSavedClient) {
  // The list has the computed columns, as a browse window's list of clients has them.
  TdxMemData list(nullptr);
  CreateTableFields(&list, demo::kClients, false, false);
  if (!list.Active()) list.Open();
  TMinder* m = NewRecord(demo::kClients, [](TPacker&) {});
  ASSERT_NE(m, nullptr);
  m->State().ReturnIntoDataSet.Set(&list);
  Type(m->Owner(), u"dleCLIENT_TYPE_ID", 1.0);
  Type(m->Owner(), u"edtLAST_NAME", u"Оспанова");
  Type(m->Owner(), u"edtFIRST_NAME", u"Гүлназ");
  Type(m->Owner(), u"edtMIDDLE_NAME", u"Ерболқызы");
  Type(m->Owner(), u"edtIIN", u"910305400125");
  ASSERT_TRUE(minder::Save(*m));
  ASSERT_GT(m->RecordID(), 0);
  // The form is freed before the test ends: its key is kept for the tidying.
  const long long saved = static_cast<long long>(m->RecordID());
  rtl::ScopeExit tidy([&] {
    Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID = " + std::to_string(saved));
  });
  ASSERT_TRUE(list.Locate(u"CLIENT_ID", m->RecordID(), TLocateOptions()));
  EXPECT_EQ(list.FieldByName(u"FULL_NAME")->AsString(), u"Оспанова Гүлназ Ерболқызы");
  m->State().ReturnIntoDataSet.Set(nullptr);
  CloseAll();
}

}  // namespace

namespace {

class MinderSaveTree : public MinderSave {
 protected:
  // Child forms go before their parents, as the parent's close has them go: the environment the
  // tree shares belongs to the top controller.
  void TearDown() override {
    for (bool found = true; found && WindowsMan != nullptr;) {
      found = false;
      for (int i = 0; i < WindowsMan->Count() && !found; ++i) {
        TCustomForm* f = Docked(i);
        if (TMinder* m = MinderOf(f); m != nullptr && m->ParentMinder() != nullptr) {
          WindowsMan->RemoveForm(f);
          delete f;
          found = true;
        }
      }
    }
    MinderSave::TearDown();
  }

  // The grid rows of the child table on the form.
  TDataSet* Grid(TComponent* form, double childTable) {
    for (const TTableReference& ref : GetTableInfo(MinderOf(form)->TableID())->References)
      if (ref.ForeignTableId == childTable)
        if (auto* rows = dynamic_cast<TDataSet*>(form->FindComponent(u"DynamicMD" + FloatToStr(ref.ReferenceId))))
          return rows;
    return nullptr;
  }

  // A child record of the grid in a form of its own, as the grid's add button opens one.
  TMinder* GridChild(TMinder& parent, TDataSet* grid, double childTable) {
    TMinder* child = minder::CreateMinder(&parent, parent.Environment());
    child->State().ContextValue = parent.ContextValue();
    TManualParameter& link = child->State().ManualParameters.emplace_back();
    link.Name = GetPrimaryKeyField(parent.TableID());
    link.Value = parent.RecordID();
    link.Type = 6;
    minder::TOpenParams p;
    p.DataSet = parent.State().DynamicDataSet;
    p.WorkOnlyWithDataSet = true;
    p.ReturnIntoDataSet = grid;
    p.DataModule = dm_.get();
    p.Parent = pnlFrms;
    p.RecordID = parent.ChangesTracer()->NewTempID();
    p.TableID = childTable;
    EXPECT_TRUE(minder::OpenForm(*child, p));
    return child;
  }
};

TEST_F(MinderSaveTree, AContractWithItsChildRowsInOneSave) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2013);
  ASSERT_NE(form, nullptr);
  TMinder* root = MinderOf(form);
  Type(form, u"curPREMIUM", 4321.0);
  TDataSet* objects = Grid(form, demo::kInsuredObjects);
  ASSERT_NE(objects, nullptr);
  const int before = objects->RecordCount();
  objects->Append();
  objects->FieldByName(u"CONTRACT_ID")->SetAsFloat(2013);
  objects->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Склад в Караганде");
  objects->Post();

  TMinder* child = GridChild(*root, objects, demo::kInsuredObjects);
  ASSERT_NE(child->CreatedForm(), nullptr);
  Type(child->CreatedForm(), u"edtOBJECT_DESCRIPTION", u"Дача в Боровом");
  ForgetCalls();
  ASSERT_TRUE(minder::Save(*child));
  EXPECT_EQ(Calls("SetTableRecords"), 0) << "the child saves into its parent";
  EXPECT_EQ(objects->RecordCount(), before + 2) << "the parent's grid shows the child's record";

  ClickSave(form);
  EXPECT_EQ(Calls("SetTableRecords"), 1);
  EXPECT_EQ(Stored("SELECT PREMIUM / 10000.0 FROM CONTRACTS WHERE CONTRACT_ID = 2013"), "4321.0");
  for (const char* description : {"Склад в Караганде", "Дача в Боровом"})
    EXPECT_EQ(Count(std::string("SELECT count(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = 2013 AND OBJECT_DESCRIPTION = '") +
                    description + "'"),
              1)
        << description;
  Application->ProcessMessages();
  CloseAll();

  TCustomForm* again = OpenRecord(demo::kContracts, 2013);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dynamic_cast<TcxCustomEdit*>(again->FindComponent(u"curPREMIUM"))->EditValue().AsDouble(), 4321.0);
  TDataSet* shown = Grid(again, demo::kInsuredObjects);
  EXPECT_EQ(shown->RecordCount(), before + 2);
  EXPECT_TRUE(shown->Locate(u"OBJECT_DESCRIPTION", u"Дача в Боровом", TLocateOptions()));
}

}  // namespace

namespace {

server::Answer ReplyWith(const std::string& text) {
  server::Message m;
  m.OriginalLength = static_cast<std::int64_t>(text.size());
  m.Data.assign(text.begin(), text.end());
  return server::Answer::Reply(m);
}

std::string ReplyPacket(std::initializer_list<std::pair<const char16_t*, String>> values, bool withId = true) {
  AnsiString text;
  TPacker p(&text);
  if (withId) p.AddDouble(u"ID", 2016);
  for (const auto& [name, value] : values) p.AddString(name, value);
  return p.GetPacket();
}

// What the save makes of the server's reply.
TEST_F(MinderSave, Replies) {
  struct Case {
    const char* name;
    server::Answer answer;
    bool saved;
    std::vector<String> shown;     // texts of the boxes the save showed
    std::vector<String> commands;  // what reached the command runner
  };
  const Case cases[] = {
      {"a message", ReplyWith(ReplyPacket({{u"ShowMessage", u"Договор передан на согласование"}})), true,
       {u"Договор передан на согласование"}, {}},
      {"no message", ReplyWith(ReplyPacket({{u"ShowMessage", u"-"}, {u"SystemTriggerCommands", u""}})), true, {}, {}},
      {"commands", ReplyWith(ReplyPacket({{u"SystemTriggerCommands", u"REFRESHLIST;HIDETRIGGER(3)"}})), true, {},
       {u"REFRESHLIST;HIDETRIGGER(3)"}},
      {"no commands", ReplyWith(ReplyPacket({{u"SystemTriggerCommands", u"-"}, {u"ShowMessage", u""}})), true, {}, {}},
      // The record keeps its key when the reply names none.
      {"no ID", ReplyWith(ReplyPacket({}, false)), true, {}, {}},
      {"an ID that is no number", ReplyWith(ReplyPacket({{u"ID", u"двадцать"}}, false)), false, {}, {}},
      {"a damaged reply", ReplyWith("<packet><broken"), false, {}, {}},
      {"a refused call", server::Answer::Raise({server::RemoteError::Kind::Database, 0, "Запись заблокирована", 20001}),
       false, {}, {}},
  };
  std::vector<String> commands;
  minder::SetSystemTriggerCommandsRunner([&](const String& text, TMinder*, TObject*) { commands.push_back(text); });
  TCustomForm* form = OpenRecord(demo::kContracts, 2016);
  ASSERT_NE(form, nullptr);
  TMinder* m = MinderOf(form);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands.clear();
    Type(form, u"curPREMIUM", 100.0 + static_cast<double>(&c - cases));
    ASSERT_TRUE(m->ChangesTracer()->HasChanges());
    Demo().double_->ScriptNext(server::Service::Dynoforms, "SetTableRecords", c.answer);
    const std::size_t before = ui_.Texts().size();
    EXPECT_EQ(minder::Save(*m), c.saved);
    const std::vector<String> texts = ui_.Texts();
    const std::vector<String> shown(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end());
    EXPECT_EQ(m->RecordID(), 2016) << "the key stays";
    EXPECT_EQ(commands, c.commands);
    if (c.saved) {
      EXPECT_EQ(shown, c.shown);
      EXPECT_FALSE(m->ChangesTracer()->HasChanges()) << "tracing starts afresh";
      EXPECT_TRUE(m->ChangesTracer()->Tracing);
    } else {
      EXPECT_FALSE(shown.empty()) << "a failure is told";
      EXPECT_TRUE(m->ChangesTracer()->HasChanges()) << "the form keeps its changes";
      m->ChangesTracer()->HasChangesFlag = false;
    }
  }
  minder::SetSystemTriggerCommandsRunner(nullptr);
}

// A child form whose own grid rows are kept by the root: the root's packet names the table its
// rows hang from, and the server takes them in that order.
TEST_F(MinderSaveTree, RowsOfAChildFormNameTheirParentTable) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2035);
  TMinder* root = MinderOf(form);
  TDataSet* agents = Grid(form, demo::kAgents);
  ASSERT_NE(agents, nullptr);
  ASSERT_FALSE(agents->IsEmpty());
  const double agent = agents->FieldByName(u"AGENT_ID")->AsFloat();
  TMinder* child = minder::CreateMinder(root, root->Environment());
  minder::TOpenParams p;
  p.DataSet = root->State().DynamicDataSet;
  p.WorkOnlyWithDataSet = true;
  p.ReturnIntoDataSet = agents;
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  p.RecordID = agent;
  p.TableID = demo::kAgents;
  ASSERT_TRUE(minder::OpenForm(*child, p));
  const int agentsIndex = minder::GetDataSetPacketIndex(*root, agents);
  const TMinderDataSet* ranges = minder::FindMinderDataSet(*root, demo::kBlankRanges);
  ASSERT_GE(agentsIndex, 0);
  ASSERT_NE(ranges, nullptr);
  Type(form, u"curPREMIUM", 35.0);
  ForgetCalls();
  ASSERT_TRUE(minder::Save(*root));
  const String sent = LastSent("SetTableRecords");
  const String alias = u"TABLE" + IntToStr(ranges->PacketIndex) + u".PARENTTABLEALIAS" + IntToStr(agentsIndex) +
                       u":Integer=" + IntToStr(agentsIndex);
  EXPECT_NE(UpperCase(sent).find(UpperCase(alias)), String::npos) << rtl::StringToUtf8(sent);
}

// A child form that fails to save stops its parent's save before anything is sent.
TEST_F(MinderSaveTree, AFailingChildStopsTheParent) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2017);
  TMinder* root = MinderOf(form);
  TMinder* child = GridChild(*root, Grid(form, demo::kInsuredObjects), demo::kInsuredObjects);
  Type(form, u"curPREMIUM", 1.0);
  // The child's checks before saving refuse.
  child->ChangesTracer()->TriggerRunner = [](TObject*, int type) { return type != 9; };
  ForgetCalls();
  EXPECT_FALSE(minder::Save(*root));
  EXPECT_EQ(Calls("SetTableRecords"), 0);
  EXPECT_TRUE(root->ChangesTracer()->HasChanges());
}

}  // namespace

namespace {

// Rows of insured objects with a key, a description and the deleted mark.
struct ObjectRow {
  double key;
  const char16_t* description;
  bool deleted = false;
};

std::unique_ptr<TdxMemData> ObjectRows(std::initializer_list<ObjectRow> rows, bool withDeleted) {
  auto data = std::make_unique<TdxMemData>(nullptr);
  CreateTableFields(data.get(), demo::kInsuredObjects, true, withDeleted);
  if (!data->Active()) data->Open();
  for (const ObjectRow& r : rows) {
    data->Append();
    data->FieldByName(u"INSURED_OBJECT_ID")->SetAsFloat(r.key);
    data->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(r.description);
    if (withDeleted) data->FieldByName(u"Sys_Is_Deleted_Row")->SetAsBoolean(r.deleted);
    data->Post();
  }
  return data;
}

String Rows(TDataSet* data) {
  String out;
  for (data->First(); !data->Eof(); data->Next())
    out += data->FieldByName(u"RecID")->AsString() + u":" + data->FieldByName(u"INSURED_OBJECT_ID")->AsString() +
           u"=" + data->FieldByName(u"OBJECT_DESCRIPTION")->AsString() + u" ";
  return out;
}

// The child rows a saved child form changed reach the data sets of the form above it.
TEST_F(MinderSave, MergeRowsDeletedUpdatedAndAppended) {
  TMinder root(nullptr, nullptr);
  auto target = ObjectRows({{6001, u"Дом"}, {6002, u"Квартира"}, {6003, u"Гараж"}}, false);
  TMinderDataSet entry;
  entry.DataSet = target.get();
  entry.TableID = demo::kInsuredObjects;
  root.State().MinderDataSets.push_back(entry);
  struct Case {
    const char* name;
    int firstTable;  // the packet's numbering starts here
    std::initializer_list<ObjectRow> rows;
    const char16_t* expected;
  };
  const Case cases[] = {
      {"deleted, updated, appended", 0,
       {{6002, u"", true}, {6003, u"Гараж кирпичный"}, {-7, u"Баня"}, {6099, u"Чужой", true}},
       u"1:6001=Дом 3:6003=Гараж кирпичный 4:-7=Баня "},
      // Without "Table0" the packet holds no tables to merge.
      {"numbering from 1", 1, {{6001, u"Дворец"}}, u"1:6001=Дом 3:6003=Гараж кирпичный 4:-7=Баня "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsiString text;
    TPacker packet(&text);
    auto rows = ObjectRows(c.rows, true);
    // A table the controller does not keep is passed over.
    auto other = ObjectRows({{1, u"x"}}, true);
    packet.AddDouble(u"Table" + IntToStr(c.firstTable) + u".TableID", demo::kClients);
    PutDataSetToPacket(other.get(), nullptr, &packet, String(), false, c.firstTable);
    packet.AddDouble(u"Table" + IntToStr(c.firstTable + 1) + u".TableID", demo::kInsuredObjects);
    PutDataSetToPacket(rows.get(), nullptr, &packet, String(), false, c.firstTable + 1);
    minder::MergePacketIntoDataSets(root, packet);
    EXPECT_EQ(Rows(target.get()), c.expected);
  }
}

}  // namespace

namespace {

// Save and create new: the saved record's form and the forms below it are emptied for a new
// record with a temporary key, after the triggers for a cleared form.
TEST_F(MinderSaveTree, SaveAndClearEmptiesEveryLevel) {
  // Active contracts: an inactive one opens read-only by its opening trigger.
  TCustomForm* form = OpenRecord(demo::kContracts, 2021);
  TMinder* root = MinderOf(form);
  TMinder* child = minder::CreateMinder(root, root->Environment());
  minder::TOpenParams p;
  p.TableID = demo::kContracts;
  p.RecordID = 2022;
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  ASSERT_TRUE(minder::OpenAndRelease(child, p));
  std::vector<std::pair<TMinder*, int>> triggers;
  for (TMinder* m : {root, child})
    m->ChangesTracer()->TriggerRunner = [&triggers, m](TObject*, int type) {
      triggers.emplace_back(m, type);
      return true;
    };
  ASSERT_GT(Grid(form, demo::kInsuredObjects)->RecordCount(), 0);
  ASSERT_GT(Grid(child->CreatedForm(), demo::kInsuredObjects)->RecordCount(), 0);
  const auto childObjects = Stored("SELECT COUNT(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = 2022");
  Type(form, u"curPREMIUM", 18.0);
  root->State().ClearAfterSave = true;
  root->State().CloseAfterSave = false;
  ASSERT_TRUE(minder::Save(*root));
  for (TMinder* m : {root, child}) {
    EXPECT_LT(m->RecordID(), 0) << "a new record's temporary key";
    EXPECT_EQ(m->ChangesTracer()->RecordID, m->RecordID());
    EXPECT_EQ(Grid(m->CreatedForm(), demo::kInsuredObjects)->RecordCount(), 0);
    EXPECT_EQ(std::count(triggers.begin(), triggers.end(), std::make_pair(m, 16)), 1);
    // The emptied rows are the saved record's, not rows the user deleted.
    EXPECT_EQ(std::count(triggers.begin(), triggers.end(), std::make_pair(m, 15)), 0);
  }
  EXPECT_EQ(Stored("SELECT PREMIUM / 10000.0 FROM CONTRACTS WHERE CONTRACT_ID = 2021"), "18.0");

  // Through the popup's item the child is closed first (it saves and closes as its own OK asks);
  // the parent's clearing goes on without it.
  Type(form, u"edtCONTRACT_NUMBER", u"ДС-НОВЫЙ-2018");
  Type(form, u"curPREMIUM", 5.0);
  minder::SaveAndClearClick(*root, form->FindComponent(u"btnSave"));
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().back());
  // The child's new record does not take the rows of the record saved before it away.
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = 2022"), childObjects);
  EXPECT_LT(root->RecordID(), 0);
  EXPECT_TRUE(dynamic_cast<TControl*>(form->FindComponent(u"btnSave"))->Enabled());
}

// A text longer than its column is refused by the server as a real database refuses it: the user
// reads why, the record keeps what it had, and the form stays open with the text.
TEST_F(MinderSave, ATextLongerThanItsColumnIsRefused) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2014);
  ASSERT_NE(form, nullptr);
  auto* notes = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"edtNOTES"));
  if (notes == nullptr) notes = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"memNOTES"));
  ASSERT_NE(notes, nullptr);
  const auto before = Stored("SELECT COALESCE(NOTES, '') FROM CONTRACTS WHERE CONTRACT_ID = 2014");
  const TComponentWatch alive(form);
  Type(form, notes->Name(), Variant(String(2001, u'я')));
  ClickSave(form);
  EXPECT_EQ(Stored("SELECT COALESCE(NOTES, '') FROM CONTRACTS WHERE CONTRACT_ID = 2014"), before);
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_NE(ui_.Texts().back().find(u"Значение слишком велико для поля \"Примечания\""), String::npos)
      << rtl::StringToUtf8(ui_.Texts().back());
  ASSERT_TRUE(alive.IsAlive());
  EXPECT_EQ(notes->Text().size(), 2001u);
  CloseAll();
}

// An amount typed as letters is not saved as the old amount: the save waits, the user hears it and
// the focus goes to the text to mend; mended, the save goes through.
TEST_F(MinderSave, ASaveWaitsWhileAnEditorHoldsRefusedText) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2015);
  ASSERT_NE(form, nullptr);
  auto* premium = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"curPREMIUM"));
  ASSERT_NE(premium, nullptr);
  if (premium->CanFocus()) premium->SetFocus();
  premium->SetText(u"abcЯ12x");
  ASSERT_TRUE(premium->TextRefused());
  const int beeps = ui_.Beeps();
  ForgetCalls();
  ClickSave(form);
  EXPECT_EQ(Calls("SetTableRecords"), 0);
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_EQ(premium->Text(), u"abcЯ12x");
  premium->SetText(u"4444");
  ClickSave(form);
  EXPECT_EQ(Calls("SetTableRecords"), 1);
  EXPECT_EQ(Stored("SELECT PREMIUM / 10000.0 FROM CONTRACTS WHERE CONTRACT_ID = 2015"), "4444.0");
  CloseAll();
}

// The save button by the table's flags: at once, or a popup of the variants; Ctrl+S at once.
TEST_F(MinderSave, SaveButtonByTableFlags) {
  struct Case {
    const char* name;
    bool newAfterSave;
    bool noClose;
    bool keyboard;
    std::vector<String> items;  // empty: saved at once
    bool staysOpen;
    bool cleared;
    bool reopened;  // the form goes and the saved record opens in a fresh one
  };
  const Case cases[] = {
      {"neither flag", false, false, false, {}, false, false, false},
      {"no close", false, true, false, {u"Сохранить и закрыть", u"Сохранить"}, false, false, true},
      {"new after save", true, false, false, {u"Сохранить и закрыть", u"Сохранить и создать новый"}, true, true, false},
      {"both, Ctrl+S", true, true, true, {}, true, true, false},
      {"no close, Ctrl+S", false, true, true, {}, false, false, true},
  };
  double id = 2020;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTableInfo* info = GetTableInfo(demo::kContracts);
    info->NewAfterSave = c.newAfterSave;
    info->NoCloseAfterSave = c.noClose;
    TCustomForm* form = OpenRecord(demo::kContracts, ++id);
    ASSERT_NE(form, nullptr);
    TMinder* m = MinderOf(form);
    const TComponentWatch watch(form);
    Type(form, u"curPREMIUM", id);
    ForgetCalls();
    std::vector<String> items;
    TMenuItem* chosen = nullptr;
    ui_.OnPopup([&](TPopupMenu& menu) {
      for (int i = 0; i < menu.Items()->Count(); ++i) items.push_back(menu.Items()->Items(i)->Caption());
      chosen = menu.Items()->Items(menu.Items()->Count() - 1);
    });
    if (c.keyboard) {
      WORD key = 'S';
      m->Events()->ControlKeyDown(form->FindComponent(u"curPREMIUM"), key, TShiftState{ssCtrl});
      EXPECT_EQ(key, 0);
    } else {
      ClickSave(form);
    }
    EXPECT_EQ(items, c.items);
    if (!c.items.empty()) {
      EXPECT_EQ(Calls("SetTableRecords"), 0) << "nothing is saved before an item is chosen";
      ASSERT_NE(chosen, nullptr);
      chosen->Click();
      Application->ProcessMessages();
    }
    EXPECT_EQ(Calls("SetTableRecords"), 1);
    EXPECT_EQ(Stored("SELECT PREMIUM / 10000.0 FROM CONTRACTS WHERE CONTRACT_ID = " + std::to_string(static_cast<int>(id))),
              std::to_string(static_cast<int>(id)) + ".0");
    // A freed form's address may come back for the fresh one: whether it went is asked of the watch.
    bool open = false;
    bool reopened = false;
    for (int i = 0; i < WindowsMan->Count(); ++i) {
      TCustomForm* docked = Docked(i);
      if (docked == form && watch.IsAlive()) open = true;
      else if (docked != nullptr && MinderOf(docked) != nullptr && MinderOf(docked)->RecordID() == id)
        reopened = true;
    }
    EXPECT_EQ(open, c.staysOpen);
    EXPECT_EQ(reopened, c.reopened);
    if (open) {
      EXPECT_EQ(m->RecordID() < 0, c.cleared);
      EXPECT_FALSE(m->State().KeyboardSave);
    }
    CloseAll();
  }
}

}  // namespace

namespace {

class MinderBlob : public MinderSave {
 protected:
  void SetUp() override {
    MinderSave::SetUp();
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    temp_ = folder_ / "temp";
    std::filesystem::create_directories(temp_);
    ::setenv("TMPDIR", temp_.c_str(), 1);
    win::SetShellOpener(&opener_);
  }
  void TearDown() override {
    win::SetShellOpener(nullptr);
    vcl::ForgetChosenFiles();
    if (oldTmp_) ::setenv("TMPDIR", oldTmp_->c_str(), 1); else ::unsetenv("TMPDIR");
    MinderSave::TearDown();
  }

  // A file the user chose in a file dialog.
  String Chosen(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    const String text = rtl::Utf8ToString(path.string());
    vcl::RegisterChosenFile(text);
    return text;
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string Scan(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
  }

  // This run's own folder of opened files, inside the temporary folder.
  static std::filesystem::path Downloads() {
    return std::filesystem::path(rtl::StringToUtf8(minder::DownloadFolder())).parent_path();  // without the last "/"
  }

  std::filesystem::path temp_;
  std::optional<std::string> oldTmp_;
  win::RecordingShellOpener opener_;
};

TEST_F(MinderBlob, AScanEmbeddedInANewContractAndReadBack) {
  const std::string scan = Scan(1 << 20);
  const String path = Chosen("скан договора.pdf", scan);
  TMinder* m = NewRecord(demo::kContracts, [](TPacker& v) {
    v.AddString(u"CONTRACT_NUMBER", u"ДС-СКАН-1");
    v.AddDouble(u"CLIENT_ID", 1002);
    v.AddDouble(u"PRODUCT_ID", 1);
  });
  dynamic_cast<TcxCustomEdit*>(m->CreatedForm()->FindComponent(u"bedCONTRACT_SCAN"))->SetText(path);
  dynamic_cast<TcxCustomEdit*>(m->CreatedForm()->FindComponent(u"edtFILE_NAME"))->SetText(path);
  ForgetCalls();
  ASSERT_TRUE(minder::Save(*m));
  EXPECT_EQ(Calls("SetBlob"), 0) << "the file went with the record";
  const std::string key = std::to_string(static_cast<std::int64_t>(m->RecordID()));
  EXPECT_EQ(Stored("SELECT length(CONTRACT_SCAN) || ' ' || FILE_NAME FROM CONTRACTS WHERE CONTRACT_ID = " + key),
            std::to_string(scan.size()) + " скан договора.pdf");
  minder::DownloadBlob(*m, u"CONTRACT_SCAN", u"скан договора.pdf", false, true, m->RecordID(), demo::kContracts);
  EXPECT_EQ(Read(Downloads() / "скан договора.pdf"), scan);
  ASSERT_EQ(opener_.Requests().size(), 1u);
  EXPECT_EQ(opener_.Requests()[0].file, rtl::Utf8ToString((Downloads() / "скан договора.pdf").string()));
}

TEST_F(MinderBlob, UploadAndDownloadRoundTrip) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2030);
  TMinder* m = MinderOf(form);
  const std::string bytes = Scan(5000);
  ASSERT_TRUE(minder::UploadBlob(*m, u"CONTRACT_SCAN", Chosen("акт.txt", bytes), 2030, demo::kContracts));
  EXPECT_EQ(Stored("SELECT length(CONTRACT_SCAN) FROM CONTRACTS WHERE CONTRACT_ID = 2030"), "5000");

  struct Case {
    const char* name;
    String fileName;
    bool ask;
    bool open;
    std::string chosen;  // the dialog's answer; empty cancels
    std::filesystem::path written;
    std::vector<String> shown;
    bool opened;
  };
  const std::filesystem::path picked = folder_ / "выбранный.txt";
  const Case cases[] = {
      {"to the folder of opened files", u"акт.txt", false, false, "", Downloads() / "акт.txt", {}, false},
      // A name from the record is only a name: no folder of its own, nothing outside the folder.
      {"a name with folders", u"..\\..\\x/../акт2.txt", false, true, "", Downloads() / "акт2.txt", {}, true},
      {"to a chosen file", u"акт.txt", true, false, picked.string(), picked, {u"Файл сохранен"}, false},
      {"chosen and opened", u"акт.txt", true, true, picked.string(), picked, {}, true},
      {"cancelled", u"акт.txt", true, true, "", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(picked);
    std::filesystem::remove(Downloads() / "акт.txt");
    const std::size_t before = ui_.Texts().size();
    const std::size_t opens = opener_.Requests().size();
    if (c.ask) ui_.ChooseFile(rtl::Utf8ToString(c.chosen));
    minder::DownloadBlob(*m, u"CONTRACT_SCAN", c.fileName, c.ask, c.open, 2030, demo::kContracts);
    if (!c.written.empty()) {
      EXPECT_EQ(Read(c.written), bytes);
    }
    const std::vector<String> texts = ui_.Texts();
    EXPECT_EQ(std::vector<String>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()), c.shown);
    EXPECT_EQ(opener_.Requests().size(), opens + (c.opened ? 1 : 0));
  }
  if (!ui_.FileDialogs().empty()) {
    EXPECT_EQ(ui_.FileDialogs().back().DefaultExt, u"txt");
  }
}

// Files opened from a record go into a folder of this run's own, closed to other users, and are
// written anew without following a link someone left at their name; the folder goes when the
// program ends.
TEST_F(MinderBlob, OpenedFilesArePrivateAndFollowNoLink) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2031);
  TMinder* m = MinderOf(form);
  ASSERT_TRUE(minder::UploadBlob(*m, u"CONTRACT_SCAN", Chosen("a.bin", "secret"), 2031, demo::kContracts));
  const std::filesystem::path folder = Downloads();
  EXPECT_EQ(folder.parent_path(), temp_);
  const std::filesystem::path outside = temp_ / "victim.txt";
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path& target)> plant;
  } cases[] = {
      {"nothing there", [](const std::filesystem::path&) {}},
      {"a link to another file", [&](const std::filesystem::path& target) { std::filesystem::create_symlink(outside, target); }},
      {"a dangling link", [&](const std::filesystem::path& target) { std::filesystem::create_symlink(temp_ / "new.txt", target); }},
      {"an older copy", [](const std::filesystem::path& target) { std::ofstream(target) << "old"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(outside) << "untouched";
    const std::filesystem::path target = Downloads() / "договор.bin";
    std::filesystem::remove(target);
    c.plant(target);
    minder::DownloadBlob(*m, u"CONTRACT_SCAN", u"договор.bin", false, true, 2031, demo::kContracts);
    EXPECT_EQ(Read(target), "secret");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(Read(outside), "untouched");
    EXPECT_FALSE(std::filesystem::exists(temp_ / "new.txt"));
    struct stat file {}, dir {};
    ASSERT_EQ(::lstat(target.c_str(), &file), 0);
    ASSERT_EQ(::lstat(Downloads().c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(temp_ / "договор.bin")) << "nothing in the shared folder itself";
  }
  // A folder that is no longer the one made (here: opened to others) is not used again.
  std::filesystem::permissions(Downloads(), std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  const std::filesystem::path before = folder;
  EXPECT_NE(Downloads(), before);
  // The program's end takes the folder with it.
  const std::filesystem::path last = Downloads();
  minder::RemoveDownloadFolder();
  EXPECT_FALSE(std::filesystem::exists(last));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(MinderBlob, DownloadFailures) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2031);
  TMinder* m = MinderOf(form);
  ASSERT_TRUE(minder::UploadBlob(*m, u"CONTRACT_SCAN", Chosen("a.bin", "abc"), 2031, demo::kContracts));
  // A target another program holds (here: a folder of that name) is not written over.
  std::filesystem::create_directories(Downloads() / "занят.bin" / "x");
  minder::DownloadBlob(*m, u"CONTRACT_SCAN", u"занят.bin", false, true, 2031, demo::kContracts);
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_EQ(ui_.Texts().back(), u"Файл " + rtl::Utf8ToString((Downloads() / "занят.bin").string()) +
                                    u" занят другим приложением, закройте его и повторите попытку снова.");
  // A reply without the file's bytes.
  AnsiString empty;
  TPacker reply(&empty);
  reply.AddString(u"OTHER", u"x");
  Demo().double_->ScriptNext(server::Service::Dynoforms, "GetBlob", ReplyWith(reply.GetPacket()));
  const std::size_t before = ui_.Texts().size();
  minder::DownloadBlob(*m, u"CONTRACT_SCAN", u"b.bin", false, true, 2031, demo::kContracts);
  EXPECT_EQ(ui_.Texts().size(), before + 1);
  EXPECT_FALSE(std::filesystem::exists(Downloads() / "b.bin"));
  EXPECT_TRUE(opener_.Requests().empty()) << "the opener gets only files the client wrote";
}

TEST_F(MinderBlob, FilesThatAreNotSent) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2032);
  TMinder* m = MinderOf(form);
  auto* bed = dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"bedCONTRACT_SCAN"));
  const std::string before = Stored("SELECT ifnull(length(CONTRACT_SCAN), 0) FROM CONTRACTS WHERE CONTRACT_ID = 2032").value();
  struct Case {
    const char* name;
    std::function<String()> path;
    bool saved;
  };
  const Case cases[] = {
      {"a bare name", [] { return String(u"report.pdf"); }, true},
      {"a path the user did not choose",
       [this] {
         const std::filesystem::path p = folder_ / "чужой.pdf";
         std::ofstream(p) << "x";
         return rtl::Utf8ToString(p.string());
       },
       true},
      {"a chosen file gone since",
       [this] {
         const String p = Chosen("пропал.pdf", "x");
         std::filesystem::remove(rtl::StringToUtf8(p));
         return p;
       },
       false},
      {"a file too big to send",
       [this] {
         const String p = Chosen("огромный.pdf", "x");
         std::filesystem::resize_file(rtl::StringToUtf8(p), 71ull << 20);
         return p;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(form, u"curPREMIUM", 1.0 + static_cast<double>(&c - cases));
    bed->SetText(c.path());
    ForgetCalls();
    const std::size_t shown = ui_.Texts().size();
    EXPECT_EQ(minder::Save(*m), c.saved);
    EXPECT_EQ(Calls("SetBlob"), 0);
    EXPECT_EQ(Stored("SELECT ifnull(length(CONTRACT_SCAN), 0) FROM CONTRACTS WHERE CONTRACT_ID = 2032"), before);
    if (!c.saved) {
      EXPECT_EQ(Calls("SetTableRecords"), 0);
      EXPECT_EQ(ui_.Texts().size(), shown + 1) << "the user is told why";
      EXPECT_TRUE(m->ChangesTracer()->HasChanges());
    }
  }
}

}  // namespace

namespace {

class MinderDuplicate : public MinderSave {
 protected:
  void SetUp() override {
    MinderSave::SetUp();
    std::filesystem::create_directories(folder_ / "registry");
    win::SetRegistryFolder(rtl::Utf8ToString((folder_ / "registry").string()));
    settings_ = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
    SystemSettings = settings_.get();
  }
  void TearDown() override {
    SystemSettings = nullptr;
    settings_.reset();
    win::SetRegistryFolder(String());
    MinderSave::TearDown();
  }
  std::filesystem::path Dup() const { return rtl::StringToUtf8(minder::DuplicateFolder()); }
  static std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::unique_ptr<TSystemSettings> settings_;
};

TEST_F(MinderDuplicate, TheSettingDecides) {
  struct Case {
    const char* name;
    const char16_t* setting;
    bool child;
    bool folder;
    bool file;
  };
  const Case cases[] = {
      {"txt", u"txt", false, true, true},       {"Txt", u"Txt", false, true, true},
      {"xml only makes the folder", u"xMl", false, true, false},
      {"empty", u"", false, false, false},      {"anything else", u"PDF", false, false, false},
      {"a child form never", u"TXT", true, false, false},
  };
  double id = 6010;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dup());
    SystemSettings->Write(u"SaveDup", c.setting);
    TCustomForm* form = OpenRecord(demo::kInsuredObjects, ++id);
    ASSERT_NE(form, nullptr);
    TMinder* m = MinderOf(form);
    std::unique_ptr<TMinder> parent;
    if (c.child) {
      parent = std::make_unique<TMinder>(nullptr, nullptr);
      m->State().ParentMinder = parent.get();
    }
    Type(form, u"edtOBJECT_DESCRIPTION", u"Объект " + FloatToStr(id));
    ASSERT_TRUE(minder::Save(*m));
    m->State().ParentMinder = nullptr;
    EXPECT_EQ(std::filesystem::exists(Dup()), c.folder);
    EXPECT_EQ(std::filesystem::exists(Dup() / ("t110k" + std::to_string(static_cast<int>(id)) + ".txt")), c.file);
    CloseAll();
  }
}

TEST_F(MinderDuplicate, TheFileOfARecordAndOfATree) {
  SystemSettings->Write(u"SaveDup", u"TXT");
  // A record without child data sets or pending rows: three lines.
  TCustomForm* form = OpenRecord(demo::kInsuredObjects, 6020);
  Type(form, u"edtOBJECT_DESCRIPTION", u"Квартира в Астане");
  ASSERT_TRUE(minder::Save(*MinderOf(form)));
  const std::string bytes = Bytes(Dup() / "t110k6020.txt");
  EXPECT_EQ(bytes.substr(0, 3), ":TA") << "no byte-order mark";
  EXPECT_NE(bytes.find(rtl::StringToAnsi(u"Квартира в Астане")), std::string::npos) << "windows-1251";
  ExpectGolden(rtl::AnsiToString(bytes), "dup-record.txt");
  CloseAll();

  // A contract: its grids, each with the tables their rows refer to.
  form = OpenRecord(demo::kContracts, 2033);
  Type(form, u"curPREMIUM", 33.0);
  ASSERT_TRUE(minder::Save(*MinderOf(form)));
  // The demo's generated names and phones differ between compilers.
  String contract = rtl::AnsiToString(Bytes(Dup() / "t109k2033.txt"));
  for (const char* column : {"AGENT", "PHONE"}) {
    const String value = rtl::Utf8ToString(
        Stored(std::string("SELECT ") + column + " FROM AGENTS WHERE AGENT_ID = (SELECT AGENT_ID FROM CONTRACT_AGENTS "
               "WHERE CONTRACT_ID = 2033)").value_or("?"));
    contract = StringReplaceAll(contract, value, u"<" + rtl::Utf8ToString(column) + u">");
  }
  ExpectGolden(contract, "dup-contract.txt");
}

}  // namespace

namespace {

// The debug log line of the save packet leaves out file contents and whatever names a secret.
TEST_F(MinderBlob, TheDebugLogKeepsNoFilesOrSecrets) {
  const int mask = LogLevelMask();
  const std::filesystem::path logs = folder_ / "log";
  std::filesystem::create_directories(logs);
  SetLogFolder(rtl::Utf8ToString(logs.string()));
  InitLog(llDebug | kLogUtf8, u"client", String());
  TCustomForm* form = OpenRecord(demo::kContracts, 2034);
  TMinder* m = MinderOf(form);
  TManualParameter& secret = m->State().ManualParameters.emplace_back();
  secret.Name = u"USER_PASSWORD";
  secret.Value = String(u"тайна-42");
  secret.Type = 1;
  Type(form, u"curPREMIUM", 3434.0);
  dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"bedCONTRACT_SCAN"))->SetText(Chosen("скан.bin", "BLOB-BYTES"));
  ASSERT_TRUE(minder::Save(*m));
  InitLog(mask, u"client", String());
  SetLogFolder(String());
  std::string log;
  for (const auto& f : std::filesystem::directory_iterator(logs)) log += Read(f.path());
  const std::size_t line = log.find("SetTableRecords packet");
  ASSERT_NE(line, std::string::npos);
  const std::string text = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(text.find("3434"), std::string::npos);
  EXPECT_EQ(text.find("тайна"), std::string::npos);
  EXPECT_EQ(text.find("CONTRACT_SCAN"), std::string::npos);
  EXPECT_EQ(Stored("SELECT CAST(CONTRACT_SCAN AS TEXT) FROM CONTRACTS WHERE CONTRACT_ID = 2034"), "BLOB-BYTES");
}

}  // namespace

namespace {

// A record opened for a caller hands back its key and its display text; the duplicate still
// holds the saved record, not the lookup of the display text.
TEST_F(MinderDuplicate, ReturnValuesAndTheDuplicateOfARecordOpenedForACaller) {
  SystemSettings->Write(u"SaveDup", u"TXT");
  TForm caller(nullptr);
  auto* edit = new TcxButtonEdit(&caller);
  edit->SetParent(&caller);
  int changes = 0;
  edit->Properties()->OnChange = TNotifyEvent([&changes](TObject*) { ++changes; }, &changes);
  double key = 0;
  AnsiString text;
  TPacker initial(&text);
  initial.AddDouble(u"CLIENT_TYPE_ID", 1);
  initial.AddString(u"LAST_NAME", u"Жумабаев");
  initial.AddString(u"FIRST_NAME", u"Ерлан");
  initial.AddString(u"IIN", u"900101300111");
  TMinder* m = minder::CreateMinder(nullptr, nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kClients;
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  p.ReturnIntoEdit = edit;
  p.ReturnIntoID = &key;
  ASSERT_TRUE(minder::BuildForm(*m, p, initial.GetPacket()));
  ASSERT_TRUE(minder::Save(*m));
  EXPECT_GT(key, 0);
  EXPECT_EQ(key, m->RecordID());
  EXPECT_EQ(edit->Text(), u"Жумабаев Ерлан, ИИН 900101300111");
  EXPECT_TRUE(edit->Properties()->ReadOnly());
  EXPECT_EQ(changes, 1);
  // The same text again still tells the caller.
  Type(m->CreatedForm(), u"edtPHONE", u"+7 701 111 22 33");
  ASSERT_TRUE(minder::Save(*m));
  EXPECT_EQ(changes, 2);
  const std::string dup = Bytes(Dup() / ("t106k" + std::to_string(static_cast<std::int64_t>(key)) + ".txt"));
  EXPECT_NE(dup.find(rtl::StringToAnsi(u"Жумабаев")), std::string::npos);
  EXPECT_EQ(dup.find("Search_In_Table_ID"), std::string::npos);
}

}  // namespace
