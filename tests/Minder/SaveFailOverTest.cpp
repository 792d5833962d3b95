// A save whose server commits it and goes away before it answers: the stores reconnect to the
// other server of the same database and send the save again, and the save's own key makes the
// other server answer with the first reply instead of saving the record a second time. Against
// servers that do not keep the key the save is not sent again unless the user asks for it.

#include "SaveFixture.h"

#include "Utils/Packet/Compression.h"
#include "server/DataService.h"
#include "server/LogonService.h"
#include "server/db/SaveRecords.h"
#include "server/db/Users.h"

namespace {

using namespace minder_test;
namespace fs = std::filesystem;

// One server process: its own connection to the shared file and the double on a port.
struct ServerProcess {
  ServerProcess(const std::string& file, bool keepsKeys) : db(file), data(db), logon(db) {
    db.Exec("PRAGMA busy_timeout = 5000");
    data.SetKeepSaveRequestKeys(keepsKeys);
    server = std::make_unique<server::ServerDouble>(server::ServerOptions{0, 100});
    logon.Register(*server);
    data.ServeOn(*server);
  }
  serverdb::Database db;
  server::DataService data;
  server::LogonService logon;
  std::unique_ptr<server::ServerDouble> server;
};

class MinderSaveFailOver : public SaveFixture {
 protected:
  void SetUp() override {
    SaveFixture::SetUp();
    file_ = (folder_ / "server.db").string();
    {
      serverdb::DemoOptions options;
      options.password = u"демо";
      options.now = 45500;
      CopyDemoTo(file_, options);
      serverdb::Database db(file_);  // the servers share it in WAL mode
    }
    Start(true);
  }
  void Start(bool keepsKeys) {
    for (auto& s : servers_) s.reset();
    for (auto& s : servers_) s = std::make_unique<ServerProcess>(file_, keepsKeys);
    // Nothing is known of the servers before their first save's reply.
    clients::NoteSaveKeysKept(false);
    ASSERT_TRUE(ConnectTo(0));
  }
  void TearDown() override {
    CloseAll();
    TClientStoreDirectories::ReleaseInstance();
    TClientStoreDynoforms::ReleaseInstance();
    managers_.clear();
    for (auto& s : servers_) s.reset();
    SaveFixture::TearDown();
  }

  // What the connect routine does: stores on the server, then a logon there.
  bool ConnectTo(int index) {
    inUse_ = index;
    params_.SetValue(kParamConnectPort, IntToStr(servers_[index]->server->Port()));
    managers_.push_back(CreateIceClientRemoteManager(1, &params_));
    serverdb::ConnectRequest request;
    request.connectName = u"admin";
    session_ = serverdb::OpenSession(servers_[index]->db, request, 45500);
    serverdb::AuthenticateSession(servers_[index]->db, session_, u"демо", u"", 45500);
    const TReLogonEvent reLogon([this](bool) {
      ++reconnects_;
      return ConnectTo(1 - inUse_);
    });
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto directories = TClientStoreDirectories::Create(&info_, &crypto_, reLogon, header);
    auto dynoforms = TClientStoreDynoforms::Create(&info_, &crypto_, reLogon, header);
    for (TClientRemoteObjectStore* store : {static_cast<TClientRemoteObjectStore*>(directories.get()),
                                            static_cast<TClientRemoteObjectStore*>(dynoforms.get())}) {
      store->attach(managers_.back().get());
      store->activate(managers_.back().get());
    }
    return true;
  }

  // The server in use commits the next save and closes the connection before it answers.
  void CommitAndGo() {
    ServerProcess& p = *servers_[inUse_];
    const std::int64_t user = static_cast<std::int64_t>(info_.UserID);
    p.server->SetResponder([&p, user](const server::Request& r) -> std::optional<server::Answer> {
      if (r.operation != "SetTableRecords") return std::nullopt;
      std::string text(r.message->Data.begin(), r.message->Data.end());
      if (r.message->Compressed) text = DecompressAnsiString(text);
      TPacker packet(&text);
      serverdb::SetTableRecords(p.db, packet, {user, 45500});
      p.server->SetResponder(nullptr);
      return server::Answer::Drop();
    });
  }

  // A new contract's form with that number.
  TMinder* NewContract(const String& number) {
    TMinder* m = minder::CreateMinder(nullptr, nullptr);
    AnsiString text;
    TPacker initial(&text);
    initial.AddString(u"CONTRACT_NUMBER", number);
    initial.AddDouble(u"CLIENT_ID", 1003);
    initial.AddDouble(u"PRODUCT_ID", 3);
    minder::TOpenParams p;
    p.TableID = demo::kContracts;
    p.DataModule = dm_.get();
    p.Parent = pnlFrms;
    EXPECT_TRUE(minder::BuildForm(*m, p, initial.GetPacket()));
    return m;
  }
  std::int64_t Contracts(const String& number) {
    return Scalar("SELECT count(*) FROM CONTRACTS WHERE CONTRACT_NUMBER = '" + rtl::StringToUtf8(number) + "'");
  }

  std::int64_t Scalar(const std::string& sql) {
    return serverdb::QueryInt(servers_[inUse_]->db, sql).value_or(-1);
  }

  std::string file_;
  std::unique_ptr<ServerProcess> servers_[2];
  int inUse_ = 0;
  int reconnects_ = 0;
  std::vector<std::unique_ptr<TIceClientRemoteManager>> managers_;
};

TEST_F(MinderSaveFailOver, ACommittedSaveIsNotMadeTwice) {
  // The first reply tells the client that these servers keep the keys.
  ASSERT_TRUE(minder::Save(*NewContract(u"ДС-ПЕРВЫЙ")));
  EXPECT_TRUE(clients::SaveKeysKept());
  CloseAll();
  constexpr int kSaves = 5;
  for (int i = 0; i < kSaves; ++i) {
    SCOPED_TRACE(i);
    const String number = u"ДС-ОТКАЗ-" + IntToStr(i);
    TMinder* m = NewContract(number);
    // A row of the insured objects' grid and a pending row of a child form.
    TMinderDataSet* objects = minder::FindMinderDataSet(*m, demo::kInsuredObjects);
    ASSERT_NE(objects, nullptr);
    objects->DataSet->Append();
    objects->DataSet->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Строка " + IntToStr(i));
    objects->DataSet->Post();
    AnsiString row;
    TPacker child(&row);
    child.AddDouble(u"INSURED_OBJECT_ID", -1);
    child.AddDouble(u"Set_In_Table_ID", demo::kInsuredObjects);
    child.AddDouble(u"CONTRACT_ID", m->RecordID());
    child.AddString(u"OBJECT_DESCRIPTION", u"Отложенная " + IntToStr(i));
    child.AddDouble(u"ID", -1);
    m->State().DynamicDataSet->Append();
    m->State().DynamicDataSet->FieldByName(u"ddTableID")->SetAsFloat(demo::kInsuredObjects);
    m->State().DynamicDataSet->FieldByName(u"ddTableIDPrimaryKeyValue")->SetAsFloat(-1);
    m->State().DynamicDataSet->FieldByName(u"AddedByMinder")->SetAsFloat(m->State().AddedByMinder);
    m->State().DynamicDataSet->FieldByName(u"ddData")->SetAsAnsiString(child.GetPacket());
    m->State().DynamicDataSet->Post();

    const int before = inUse_;
    CommitAndGo();
    ASSERT_TRUE(minder::Save(*m));
    EXPECT_NE(inUse_, before) << "saved through the other server";
    const std::string where = "FROM CONTRACTS WHERE CONTRACT_NUMBER = '" + rtl::StringToUtf8(number) + "'";
    EXPECT_EQ(Scalar("SELECT count(*) " + where), 1);
    EXPECT_EQ(Scalar("SELECT CONTRACT_ID " + where), static_cast<std::int64_t>(m->RecordID()))
        << "the first reply's key";
    EXPECT_EQ(Scalar("SELECT count(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = " +
                     std::to_string(static_cast<std::int64_t>(m->RecordID()))),
              2);
    CloseAll();
  }
  EXPECT_EQ(reconnects_, kSaves);
  EXPECT_TRUE(ui_.Texts().empty());
}

// Servers that ignore the key: a save whose reply was lost is not sent again on its own. The user
// is told it may have been stored; "Нет" leaves one record and the form with its text, to look
// first; "Да" sends it again, as asked.
TEST_F(MinderSaveFailOver, ALostReplyIsRepeatedOnlyWhenTheUserAsks) {
  Start(false);
  ASSERT_TRUE(minder::Save(*NewContract(u"ДС-БЕЗ-КЛЮЧЕЙ")));
  EXPECT_FALSE(clients::SaveKeysKept()) << "the reply says the key is not kept";
  CloseAll();
  struct Case {
    const char* what;
    const char16_t* number;
    int answer;
    bool saved;
    std::int64_t stored;
  };
  for (const Case& c : {Case{"look first", u"ДС-П-1", IDNO, false, 1}, Case{"repeat", u"ДС-П-2", IDYES, true, 2}}) {
    SCOPED_TRACE(c.what);
    const String number = c.number;
    TMinder* m = NewContract(number);
    const std::size_t shown = ui_.Texts().size();
    const int reconnectsBefore = reconnects_;
    ui_.Answer(c.answer);
    CommitAndGo();
    EXPECT_EQ(minder::Save(*m), c.saved);
    ASSERT_EQ(ui_.Texts().size(), shown + 1);
    EXPECT_EQ(ui_.Texts().back(), clients::kSaveReplyLostText);
    EXPECT_EQ(Contracts(number), c.stored);
    EXPECT_EQ(reconnects_, reconnectsBefore + (c.answer == IDYES ? 1 : 0));
    if (!c.saved) {
      auto* edit = dynamic_cast<TcxCustomEdit*>(m->CreatedForm()->FindComponent(u"edtCONTRACT_NUMBER"));
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->Text(), number) << "what was typed stays";
    }
    CloseAll();
  }
}

}  // namespace
