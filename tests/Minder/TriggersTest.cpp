// System triggers over real Ice against the double on the demo database: when the runner sends
// and when it does not, the call packet, the Yes/No question, the parameter dialog, trigger bodies
// and their preloads, and the demo triggers' answers reaching the CONTRACTS, CLAIMS and
// INSURANCE_CASES forms.

#include "MinderFixture.h"

#include "Forms/ParameterButtonEditInfo.h"
#include "Lumar/ClientStoreLumar.h"
#include "Forms/Systemtriggercommandmanager.h"
#include "Forms/TriggerMenus.h"
#include "Forms/TriggerParameters.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Vcl/Menus.h"
#include "Platform/Win/Shell.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MarkedNames.h"
#include "server/db/Sqlite.h"

#include <sstream>

namespace {

using namespace minder_test;

// The parameters of a call packet, one a line in the packet's order: name, type and value; a data
// set's rows as their count.
String DumpPacket(const AnsiString& text, std::u16string_view onlyPrefix = {}) {
  AnsiString copy = text;
  TPacker p(&copy);
  String out;
  for (int i = 0; i < p.Count(); ++i) {
    const TPackerParameter* parameter = p.ParameterAt(i);
    const String& name = parameter->Name;
    const String upper = UpperCase(name);
    if (!onlyPrefix.empty() && upper.compare(0, onlyPrefix.size(), onlyPrefix) != 0) continue;
    String value;
    if (upper.ends_with(u".DATA")) {
      value = u"<rows>";
    } else if (upper.ends_with(u".STRUCT")) {
      value = u"<structure>";
    } else if (parameter->Type == utils::kPackerBlob) {
      value = u"<" + IntToStr(static_cast<std::int64_t>(p.GetAnsiString(name).size())) + u" bytes>";
    } else {
      value = p.GetString(name);
    }
    out += name + u" " + TPacker::TypeName(parameter->Type) + u" " + value + u"\n";
  }
  return out;
}

class MinderTriggers : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    // The report store answers the parameter dialog's list queries.
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
  }
  void TearDown() override {
    TClientStoreLumar::ReleaseInstance();
    Application->SetProcessMessagesHook({});
    win::SetShellOpener(nullptr);
    MinderFixture::TearDown();
  }

  TCustomForm* OpenRecord(double tableId, double id) {
    Open(Request(tableId, id));
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (MinderOf(Docked(i))->TableID() == tableId && MinderOf(Docked(i))->RecordID() == id) return Docked(i);
    return nullptr;
  }

  // Keeps every call packet the tracer sends and passes it on to the server.
  void Record(TChangesTracer* tracer) {
    TExecuteTriggerEvent send = tracer->OnExecuteTrigger;
    tracer->OnExecuteTrigger = [this, send](const AnsiString& packet, AnsiString& answer) {
      sent_.push_back(packet);
      return send(packet, answer);
    };
  }

  template <class T>
  static T* Find(TComponent* form, const String& name) {
    return dynamic_cast<T*>(form->FindComponent(name));
  }
  static double FieldId(double table, const char16_t* name) { return GetFieldInfoByName(name, table)->FieldId; }

  std::vector<AnsiString> sent_;
};

TEST_F(MinderTriggers, WhatTheRunnerSendsNothingFor) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2001);
  ASSERT_NE(form, nullptr);
  TChangesTracer* tracer = MinderOf(form)->ChangesTracer();
  Record(tracer);
  auto* other = new TdxMemDataFast(form);
  other->SetName(u"mdOtherRows");
  auto* number = Find<TControl>(form, u"edtCONTRACT_NUMBER");
  auto* unknown = new TcxTextEdit(form);
  unknown->SetName(u"edtNO_SUCH_FIELD");
  const struct {
    const char* what;
    TObject* sender;
    int type;
  } cases[] = {
      {"a field without a bound trigger, though the table has type 8", number, 8},
      {"a field the table does not have", unknown, 8},
      {"a data set that is no detail grid's", other, 7},
      {"a type the table has no trigger of", nullptr, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetCalls();
    EXPECT_TRUE(tracer->CheckTriggers(c.sender, c.type));
    EXPECT_EQ(Calls("ExecInputCheckingTriggers"), 0);
    EXPECT_EQ(tracer->Tag(), 0);
  }
  EXPECT_TRUE(sent_.empty());

  // Type 14 has no trigger of its own on the table: the existence check is skipped and the button's
  // trigger runs.
  auto* button = new TcxButton(form);
  button->SetName(u"btnUserButton13_" + IntToStr(static_cast<std::int64_t>(FieldId(demo::kContracts, u"CONTRACT_NUMBER"))));
  ForgetCalls();
  EXPECT_TRUE(tracer->CheckTriggers(button, 14));
  EXPECT_EQ(Calls("ExecInputCheckingTriggers"), 1);
  EXPECT_EQ(Find<TcxTextEdit>(form, u"edtCONTRACT_NUMBER")->Text().substr(0, 2), u"Д-");
}

TEST_F(MinderTriggers, ACallInjectedWhileTheRunnerPumpsReturnsAtOnce) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2001);
  ASSERT_NE(form, nullptr);
  TChangesTracer* tracer = MinderOf(form)->ChangesTracer();
  Record(tracer);
  int nested = 0;
  Application->SetProcessMessagesHook([&](int) {
    if (nested++ > 0) return;
    EXPECT_EQ(tracer->Tag(), 100);
    EXPECT_TRUE(tracer->CheckTriggers(nullptr, 9));
    EXPECT_EQ(tracer->Tag(), 100) << "the running call keeps its mark";
  });
  ForgetCalls();
  EXPECT_TRUE(tracer->CheckTriggers(Find<TControl>(form, u"curINSURED_AMOUNT"), 8));
  Application->SetProcessMessagesHook({});
  EXPECT_GT(nested, 0);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Calls("ExecInputCheckingTriggers"), 1);
  EXPECT_EQ(tracer->Tag(), 0);
}

TEST_F(MinderTriggers, TwoBoundTriggersLoadTwoBodiesAndSendOnePacket) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2001);
  ASSERT_NE(form, nullptr);
  TChangesTracer* tracer = MinderOf(form)->ChangesTracer();
  Record(tracer);
  TDataSet* cache = TriggerBodyCache(dm_.get());
  const int cached = cache->RecordCount();
  auto* sum = Find<TcxCurrencyEdit>(form, u"curINSURED_AMOUNT");
  ForgetCalls();
  EXPECT_TRUE(tracer->CheckTriggers(sum, 8));
  EXPECT_EQ(Calls("GetBlob"), 2) << "calc_premium and premium_note";
  EXPECT_EQ(cache->RecordCount(), cached + 2);
  ASSERT_EQ(sent_.size(), 1u);
  // Both answered: the premium's product hint is not touched here, the sum's hint is.
  auto* row = Find<TLabel>(form, u"lINSURED_AMOUNT")->Parent();
  EXPECT_NE(row->Hint().find(u"Страховая сумма: "), String::npos);

  // Served from the cache the second time: no body is fetched again.
  ForgetCalls();
  EXPECT_TRUE(tracer->CheckTriggers(sum, 8));
  EXPECT_EQ(Calls("GetBlob"), 0);
  EXPECT_EQ(Calls("ExecInputCheckingTriggers"), 1);
}

TEST_F(MinderTriggers, CallPacketsMatchTheirGoldens) {
  TCustomForm* contract = OpenRecord(demo::kContracts, 2001);
  ASSERT_NE(contract, nullptr);
  TMinder* root = MinderOf(contract);
  Record(root->ChangesTracer());
  ASSERT_TRUE(root->ChangesTracer()->CheckTriggers(Find<TControl>(contract, u"dlePRODUCT_ID"), 8));
  ASSERT_TRUE(root->ChangesTracer()->CheckTriggers(Find<TControl>(contract, u"btnUserButton13"), 10));
  ASSERT_EQ(sent_.size(), 2u);
  ExpectMatchesGolden(DumpPacket(sent_[0]), "trigger_field_packet.txt");
  ExpectMatchesGolden(DumpPacket(sent_[1]), "trigger_button_packet.txt");

  // A child controller: the parent's values and keys under "ParentForm1"; a record not stored yet
  // sends no key.
  TMinder* child = minder::CreateMinder(root, nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kContracts;
  p.RecordID = 2002;
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  ASSERT_TRUE(minder::OpenAndRelease(child, p));
  sent_.clear();
  Record(child->ChangesTracer());
  child->ChangesTracer()->SetRecordID(kNoRecordID);
  ASSERT_TRUE(child->ChangesTracer()->CheckTriggers(nullptr, 16));
  ASSERT_EQ(sent_.size(), 1u);
  AnsiString text = sent_[0];
  TPacker packet(&text);
  EXPECT_EQ(packet.GetDouble(u"ParentForm1Table_ID"), demo::kContracts);
  EXPECT_EQ(packet.GetDouble(u"ParentForm1.CONTRACT_ID"), 2001);
  EXPECT_TRUE(packet.Exists(u"ParentForm1.CONTRACT_NUMBER"));
  EXPECT_TRUE(packet.Exists(u"Call_System_Trigger_Type_ID16"));
  EXPECT_FALSE(packet.Exists(u"CONTRACT_ID")) << "no key for a record never stored";
  EXPECT_FALSE(packet.Exists(u"CONTRACT_ID.ReadOnly"));
}

TEST_F(MinderTriggers, EnvironmentTablesTravelByTheBodysMarks) {
  TCustomForm* form = OpenRecord(demo::kInsuranceCases, 3001);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  Record(minder->ChangesTracer());
  // A preloaded copy of the same table travels only when no other data set of it is there.
  auto* storage = new TdxMemDataFast(minder);
  storage->SetName(u"mdStorage" + IntToStr(demo::kClaims));
  storage->CreateFieldsFromDataSet(Find<TDataSet>(form, u"DynamicMD3"));
  storage->Open();
  minder->AddEnvironmentElement(0, storage->Name(), demo::kClaims, 0, 0, storage, 0, 0, 0, 0, 0);
  ASSERT_TRUE(minder->ChangesTracer()->CheckTriggers(Find<TControl>(form, u"btnUserButton6"), 10));
  ASSERT_EQ(sent_.size(), 1u);
  AnsiString text = sent_[0];
  TPacker packet(&text);
  EXPECT_EQ(packet.GetDouble(u"Environment.Table0.TableID"), demo::kClaims);
  EXPECT_EQ(packet.GetInteger(u"Environment.Table0.Index"), 100);
  EXPECT_EQ(packet.GetDouble(u"Environment.Table0.ForeignFieldID"), FieldId(demo::kClaims, u"CASE_ID"));
  EXPECT_FALSE(packet.Exists(u"Environment.Table1.TableID")) << "the storage copy stays home";
  TdxMemData rows;
  GetDataSetFromPacket(&packet, &rows, 100, false);
  EXPECT_EQ(rows.RecordCount(), Find<TDataSet>(form, u"DynamicMD3")->RecordCount());
  // calc_payout's answer: the payout, its message and the grid reloaded.
  EXPECT_EQ(ui_.Texts().back().substr(0, 15), u"Сумма выплаты: ");
}

TEST_F(MinderTriggers, TheQuestionIsAskedOnceAndItsAnswerSentBack) {
  for (const int choice : {IDYES, IDNO}) {
    SCOPED_TRACE(choice == IDYES ? "Yes" : "No");
    CloseAll();
    TCustomForm* form = OpenRecord(demo::kContracts, 2003);
    ASSERT_NE(form, nullptr);
    TChangesTracer* tracer = MinderOf(form)->ChangesTracer();
    sent_.clear();
    Record(tracer);
    Find<TcxCurrencyEdit>(form, u"curINSURED_AMOUNT")->SetValue(60000000);
    sent_.clear();  // the sum's own trigger
    const std::size_t shown = ui_.Texts().size();
    ui_.Answer(choice);
    EXPECT_EQ(tracer->CheckTriggers(nullptr, 9), choice == IDYES) << "No makes check_dates refuse";
    ASSERT_EQ(sent_.size(), 2u);
    const std::vector<String> texts = ui_.Texts();
    ASSERT_EQ(texts.size(), shown + 1) << "one question";
    EXPECT_EQ(texts.back(), u"Страховая сумма больше 50 000 000. Сохранить договор?");
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Сообщение триггера");
    AnsiString first = sent_[0], second = sent_[1];
    TPacker a(&first), b(&second);
    EXPECT_EQ(a.GetInteger(u"DIALOG_RES"), 0);
    EXPECT_EQ(b.GetInteger(u"DIALOG_RES"), choice == IDYES ? 1 : -1);
  }
}

TEST_F(MinderTriggers, CloseCaseAsksForItsParametersAndWritesItsActWhereTheUserSays) {
  TCustomForm* form = OpenRecord(demo::kInsuranceCases, 3001);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  Record(minder->ChangesTracer());
  auto* button = Find<TControl>(form, u"btnUserButton7");
  ASSERT_NE(button, nullptr);

  // Cancelled: nothing is sent.
  ui_.OnModal([](TCustomForm& dialog) { dialog.SetModalResult(mrCancel); });
  ForgetCalls();
  EXPECT_FALSE(minder->ChangesTracer()->CheckTriggers(button, 10));
  EXPECT_EQ(Calls("ExecInputCheckingTriggers"), 0);
  EXPECT_TRUE(sent_.empty());

  // Filled in and confirmed; the act comes back under a bare name and is saved where the user says.
  const std::filesystem::path act = folder_ / "act.txt";
  ui_.ChooseFile(rtl::Utf8ToString(act.string()));
  ui_.OnModal([](TCustomForm& dialog) {
    dynamic_cast<TcxTextEdit*>(dialog.FindComponent(u"edtREASON"))->SetText(u"Выплата произведена");
    dynamic_cast<TcxSpinEdit*>(dialog.FindComponent(u"spnDAYS"))->SetValue(12);
    dynamic_cast<TcxDateEdit*>(dialog.FindComponent(u"datCLOSE_DATE"))->SetDate(45500);
    // A list whose query names another parameter follows that parameter's choice.
    auto* product = dynamic_cast<TcxLookupComboBox*>(dialog.FindComponent(u"dlePRODUCT"));
    auto* contract = dynamic_cast<TcxLookupComboBox*>(dialog.FindComponent(u"dleCONTRACT"));
    ASSERT_NE(contract, nullptr);
    ASSERT_EQ(product->Properties()->ListSource()->DataSet()->RecordCount(), 8) << "the query without parameters";
    EXPECT_EQ(contract->Properties()->ListSource()->DataSet()->RecordCount(), 0) << "waits for the product";
    product->SetEditValue(1.0);
    serverdb::Statement ofProduct(Demo().db, "SELECT count(*) FROM CONTRACTS WHERE PRODUCT_ID = 1");
    ASSERT_TRUE(ofProduct.Step());
    EXPECT_EQ(contract->Properties()->ListSource()->DataSet()->RecordCount(), ofProduct.Int64(0));
    product->SetEditValue(Variant());
    auto* status = dynamic_cast<TcxLookupComboBox*>(dialog.FindComponent(u"dleSTATUS"));
    ASSERT_GT(status->Properties()->ListSource()->DataSet()->RecordCount(), 0) << "the statuses to choose from";
    status->SetEditValue(4.0);
    dynamic_cast<TcxCheckBox*>(dialog.FindComponent(u"chkNOTIFY_BOOL"))->SetChecked(true);
    dialog.SetModalResult(mrOk);
  });
  EXPECT_TRUE(minder->ChangesTracer()->CheckTriggers(button, 10));
  ASSERT_EQ(sent_.size(), 1u);
  ExpectMatchesGolden(DumpPacket(sent_[0], u"PARAMETER"), "trigger_parameters_packet.txt");
  auto* status = Find<TcxLookupComboBox>(form, u"dleCASE_STATUS_ID");
  EXPECT_EQ(status->EditValue().AsDouble(), 4) << "the answer's status reaches the case";
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].FileName, u"Акт закрытия случая.txt");
  std::ifstream in(act, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rtl::AnsiToString(bytes), u"Акт закрытия страхового случая 3001.\r\n");
}

TEST_F(MinderTriggers, ReviewClaimsDropsKeepsAndTidiesTheCasesGrid) {
  TCustomForm* form = OpenRecord(demo::kInsuranceCases, 3002);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  auto* claims = Find<TDataSet>(form, u"DynamicMD3");
  ASSERT_NE(claims, nullptr);
  int approved = 0;
  for (claims->First(); !claims->Eof(); claims->Next()) approved += claims->FieldByName(u"APPROVED_BOOL")->AsFloat() == 1;
  ASSERT_GT(claims->RecordCount(), approved) << "the demo case has a claim to drop";
  dynamic_cast<TControl*>(form->FindComponent(u"btnUserButton6"))->SetVisible(false);

  ASSERT_TRUE(minder->ChangesTracer()->CheckTriggers(Find<TControl>(form, u"btnUserButton16"), 10));
  EXPECT_EQ(claims->RecordCount(), approved);
  TTracingDataSet* traced = minder->ChangesTracer()->FindDataSet(claims);
  ASSERT_NE(traced, nullptr);
  for (claims->First(); !claims->Eof(); claims->Next())
    EXPECT_GE(traced->IndexOfRecordID(claims->FieldByName(u"CLAIM_ID")->AsFloat()), 0) << "R rows are kept as known";
  auto* del = Find<TControl>(form, u"btnDynamicGRD3DelButton");
  ASSERT_NE(del, nullptr);
  EXPECT_FALSE(del->Visible());
  auto* view = Find<TcxGridTableView>(form, u"DynamicGRDV3");
  int fileColumns = 0;
  for (int c = 0; c < view->ColumnCount(); ++c) {
    if (view->Columns(c)->DataBinding()->FieldName() != u"FILE_NAME") continue;
    ++fileColumns;
    EXPECT_FALSE(view->Columns(c)->Visible());
  }
  EXPECT_EQ(fileColumns, 1);
  // The commands: the payout field hidden through the layout, the payout button shown again.
  EXPECT_FALSE(Find<TControl>(form, u"curPAYOUT_AMOUNT")->Visible());
  EXPECT_FALSE(Find<TControl>(form, u"lPAYOUT_AMOUNT")->Visible());
  EXPECT_TRUE(Find<TControl>(form, u"btnUserButton6")->Visible());
}

TEST_F(MinderTriggers, ANewContractFillsInItsPremium) {
  Open(Request(demo::kContracts, 0));
  TCustomForm* form = Docked(0);
  ASSERT_NE(form, nullptr);
  auto* product = Find<TcxLookupComboBox>(form, u"dlePRODUCT_ID");
  auto* sum = Find<TcxCurrencyEdit>(form, u"curINSURED_AMOUNT");
  product->SetEditValue(1.0);
  sum->SetValue(1000000);
  Application->ProcessMessages();
  EXPECT_GT(Find<TcxCurrencyEdit>(form, u"curPREMIUM")->Value(), 0);
}

TEST_F(MinderTriggers, AWebAddressOpensOnlyAsAWebAddress) {
  win::RecordingShellOpener opener;
  win::SetShellOpener(&opener);
  TCustomForm* form = OpenRecord(demo::kClients, 1001);
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(MinderOf(form)->ChangesTracer()->CheckTriggers(Find<TControl>(form, u"btnUserButton17"), 10));
  ASSERT_EQ(opener.Requests().size(), 1u);
  EXPECT_EQ(opener.Requests()[0].file, u"http://www.insurance-demo.kz/clients/1001");
  EXPECT_TRUE(opener.Requests()[0].parameters.empty());
}

TEST_F(MinderTriggers, AClaimWritesIntoTheCaseItWasOpenedFrom) {
  TCustomForm* caseForm = OpenRecord(demo::kInsuranceCases, 3001);
  ASSERT_NE(caseForm, nullptr);
  TMinder* root = MinderOf(caseForm);
  auto* damage = Find<TcxCurrencyEdit>(caseForm, u"curDECLARED_DAMAGE");
  const double before = damage->Value();
  TMinder* child = minder::CreateMinder(root, nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kClaims;
  p.RecordID = 9001;
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  ASSERT_TRUE(minder::OpenAndRelease(child, p));
  auto* claimForm = dynamic_cast<TComponent*>(child->Owner());
  const double amount = Find<TcxCurrencyEdit>(claimForm, u"curCLAIM_AMOUNT")->Value();
  root->ChangesTracer()->HasChangesFlag = false;
  ASSERT_TRUE(child->ChangesTracer()->CheckTriggers(Find<TControl>(claimForm, u"btnUserButton18"), 10));
  EXPECT_DOUBLE_EQ(damage->Value(), before + amount);
  EXPECT_EQ(root->ChangesTracer()->Tag(), 0) << "the parent's mark is cleared after the write";
}

TEST_F(MinderTriggers, AClaimWritesTheApplicantsPhoneIntoItsEmbeddedClientForm) {
  serverdb::Statement s(Demo().db, "SELECT c.CLAIM_ID, cl.PHONE, c.CASE_ID FROM CLAIMS c JOIN CLIENTS cl ON "
                                   "cl.CLIENT_ID = c.APPLICANT_ID WHERE c.APPLICANT_TABLE_ID = ?1 AND cl.PHONE <> '' "
                                   "AND c.CASE_ID IS NOT NULL LIMIT 1");
  s.Bind(1, demo::kClients);
  ASSERT_TRUE(s.Step());
  const String phone = rtl::Utf8ToString(s.Text(1));
  // The claim opened from its case, where its button works.
  TCustomForm* caseForm = OpenRecord(demo::kInsuranceCases, static_cast<double>(s.Int64(2)));
  ASSERT_NE(caseForm, nullptr);
  TMinder* claim = minder::CreateMinder(MinderOf(caseForm), nullptr);
  minder::TOpenParams p;
  p.TableID = demo::kClaims;
  p.RecordID = static_cast<double>(s.Int64(0));
  p.DataModule = dm_.get();
  p.Parent = pnlFrms;
  ASSERT_TRUE(minder::OpenAndRelease(claim, p));
  auto* form = dynamic_cast<TComponent*>(claim->Owner());
  ASSERT_NE(form, nullptr);
  auto* panel = Find<TComponent>(form, u"pnlDynamicLinkAPPLICANT_ID");
  ASSERT_NE(panel, nullptr);
  auto* child = Find<TMinder>(panel, u"Minder");
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->TableID(), demo::kClients);
  auto* phoneEdit = Find<TcxCustomEdit>(panel, u"edtPHONE");
  ASSERT_NE(phoneEdit, nullptr);
  TChangesTracer* tracer = claim->ChangesTracer();
  TControl* button = Find<TControl>(form, u"btnUserButton18");
  ASSERT_NE(button, nullptr);

  // A call that the written value's change starts sends nothing while the child is marked, not
  // even for the client's IIN, which has a trigger of its own.
  auto* iin = Find<TControl>(panel, u"edtIIN");
  ASSERT_NE(iin, nullptr);
  phoneEdit->SetText(String());
  int injected = 0;
  const TNotifyEvent traced = phoneEdit->Properties()->OnEditValueChanged;
  phoneEdit->Properties()->OnEditValueChanged = TNotifyEvent([&](TObject* sender) {
    if (!phoneEdit->Text().empty() && injected++ == 0) {
      const int before = Calls("ExecInputCheckingTriggers");
      EXPECT_TRUE(child->ChangesTracer()->CheckTriggers(iin, 2));
      EXPECT_EQ(Calls("ExecInputCheckingTriggers"), before);
    }
    if (traced) traced(sender);
  });
  ASSERT_TRUE(tracer->CheckTriggers(button, 10));
  phoneEdit->Properties()->OnEditValueChanged = traced;
  EXPECT_EQ(phoneEdit->Text(), phone);
  EXPECT_EQ(injected, 1);
  EXPECT_EQ(child->ChangesTracer()->Tag(), 0) << "the child's mark is cleared after the write";

  // A child whose panel was replaced while the call ran is left alone.
  Record(tracer);
  const TExecuteTriggerEvent send = tracer->OnExecuteTrigger;
  tracer->OnExecuteTrigger = [&](const AnsiString& packet, AnsiString& answer) {
    child->State().Rebuilt = true;
    return send(packet, answer);
  };
  phoneEdit->SetText(String());
  ASSERT_TRUE(tracer->CheckTriggers(button, 10));
  EXPECT_EQ(phoneEdit->Text(), u"");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_NE(DumpPacket(sent_[0], u"DYNAMICLINK.APPLICANT_ID.CLIENTS.").find(u".PHONE "), String::npos)
      << "the child's values travel in the call";
}

TEST_F(MinderTriggers, PreloadLinesLoadTheChildTablesOfTheTreeOnce) {
  // A body as the server keeps it: a preload from the case's claims to their payment orders, one
  // whose first table is not in the window tree, one naming no table, and marks repeated.
  Demo().db.Exec(
      "INSERT INTO SYSTEM_TRIGGERS (SYSTEM_TRIGGER_ID, TABLE_ID, SYSTEM_TRIGGER, SYSTEM_TRIGGER_NAME, "
      "SYSTEM_TRIGGER_TYPE_ID, SYSTEM_TRIGGER_BODY) VALUES (990, 113, 'Предзагрузка', 'preload_probe', 99, "
      "'--preload T#CLAIMS  T#PAYMENT_ORDERS\n  --preload T#AGENTS T#CONTRACT_AGENTS\n--preload T#NO_SUCH   T#CLAIMS\n"
      "select 1 from T#PAYMENT_ORDERS p, T#claims c where p.x = T#PAYMENT_ORDERS')");
  struct Cleanup {
    ~Cleanup() { Demo().db.Exec("DELETE FROM SYSTEM_TRIGGERS WHERE SYSTEM_TRIGGER_ID = 990"); }
  } cleanup;
  serverdb::Statement count(Demo().db, "SELECT count(*) FROM PAYMENT_ORDERS WHERE CLAIM_ID IN "
                                       "(SELECT CLAIM_ID FROM CLAIMS WHERE CASE_ID = 3001)");
  ASSERT_TRUE(count.Step());
  const int orders = static_cast<int>(count.Int64(0));
  ASSERT_GT(orders, 0);

  TCustomForm* form = OpenRecord(demo::kInsuranceCases, 3001);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  minder->State().AliasNumber = 2;
  TDataSet* cache = TriggerBodyCache(dm_.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "fetched" : "cached");
    TStringList marked;
    if (round == 1) marked.Add(u"AGENTS");  // from an earlier body of the same call: the later one stays
    ForgetCalls();
    ASSERT_TRUE(minder->ChangesTracer()->LoadTriggerBody(cache, u"990", &marked));
    EXPECT_EQ(Calls("GetBlob"), round == 0 ? 1 : 0);
    EXPECT_EQ(Calls("GetTableData"), round == 0 ? 1 : 0) << "loaded once, found again in the environment";
    EXPECT_EQ(marked.CommaText(), u"CLAIMS,PAYMENT_ORDERS,AGENTS,CONTRACT_AGENTS,NO_SUCH");
  }
  auto* storage = dynamic_cast<TDataSet*>(minder->FindComponent(u"mdStorage" + IntToStr(demo::kPaymentOrders)));
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->RecordCount(), orders);
  EXPECT_EQ(minder->FindComponent(u"mdStorage" + IntToStr(demo::kContractAgents)), nullptr);
  TMinderDataSet* entry = minder::FindMinderDataSet(*minder, demo::kPaymentOrders);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->DataSet, storage);
  const String alias = u"Table" + IntToStr(entry->PacketIndex) + u".ParentTableAlias2";
  EXPECT_TRUE(std::any_of(minder->State().ManualParameters.begin(), minder->State().ManualParameters.end(),
                          [&](const TManualParameter& m) { return m.Name == alias && m.Type == 5; }));
  EXPECT_GE(FindEnvironmentDataSet(minder->Environment(), demo::kPaymentOrders), 0);

  // A case without claims: nothing to search for, and nothing found.
  CloseAll();
  Open(Request(demo::kInsuranceCases, 0));
  TMinder* fresh = MinderOf(Docked(0));
  TStringList marked;
  ASSERT_TRUE(fresh->ChangesTracer()->LoadTriggerBody(cache, u"990", &marked));
  auto* empty = dynamic_cast<TDataSet*>(fresh->FindComponent(u"mdStorage" + IntToStr(demo::kPaymentOrders)));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->RecordCount(), 0);
}

TEST_F(MinderTriggers, AMenuTriggerLinksTheEditToTheRecordItNames) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2001);
  ASSERT_NE(form, nullptr);
  auto* edit = Find<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(edit, nullptr);
  serverdb::Statement client(Demo().db, "SELECT CLIENT_ID, IIN, LAST_NAME || ' ' || FIRST_NAME FROM CLIENTS "
                                        "WHERE CLIENT_ID <> 1001 ORDER BY CLIENT_ID LIMIT 1");
  ASSERT_TRUE(client.Step());
  double id = 0;
  auto* info = new TParameterButtonEditInfo(form, demo::kClients, 0);
  info->MenuTriggerId = 9;
  info->IdRef = &id;
  info->Control = edit;
  auto* item = new TMenuItem(form);
  item->SetName(u"MenuItem9");

  const struct {
    String typed;
    double linked;
    String shown;
  } cases[] = {
      {u"000000000000", 0, u"000000000000"},  // refused by the trigger: the edit stays as it was
      {rtl::Utf8ToString(client.Text(1)), static_cast<double>(client.Int64(0)), rtl::Utf8ToString(client.Text(2))},
  };
  for (const auto& c : cases) {
    edit->Properties()->SetReadOnly(false);  // as the user left it, typing
    edit->SetText(c.typed);
    OnTriggerMenuItemClick(*info, item);
    EXPECT_EQ(id, c.linked);
    EXPECT_EQ(edit->Text(), c.shown);
    EXPECT_EQ(edit->Properties()->ReadOnly(), c.linked > 0);
    EXPECT_EQ(MinderOf(form)->State().CreatedButtonEditLinks.Find(edit)->Value, c.linked > 0 ? c.linked : 1001);
  }
}

TEST_F(MinderTriggers, TheServerRefusesAButtonTriggerOfAnotherRole) {
  LogOnAs(u"ivanova");
  TCustomForm* form = OpenRecord(demo::kInsuranceCases, 3001);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->FindComponent(u"btnUserButton16"), nullptr) << "the operator has no button to review the claims";
  auto* forged = new TcxButton(form);
  forged->SetName(u"btnUserButton16");
  const std::size_t shown = ui_.Texts().size();
  EXPECT_FALSE(MinderOf(form)->ChangesTracer()->CheckTriggers(forged, 10));
  ASSERT_GT(ui_.Texts().size(), shown);
  EXPECT_NE(ui_.Texts().back().find(u"Нет прав на выполнение триггера"), String::npos);
}

// ---- pieces without a window ----

TEST(MinderTriggerPieces, MarkedNames) {
  const struct {
    const char16_t* body;
    std::vector<String> names;
  } cases[] = {
      {u"select * from T#CLIENTS c, t#policies", {u"CLIENTS", u"POLICIES"}},
      {u"xT#A", {}},
      {u"T#A\nT#A;(T#B)", {u"A", u"B"}},
      {u"update T#CLAIMS", {u"CLAIMS"}},
      {u"T#", {}},
  };
  for (const auto& c : cases) {
    TStringList list;
    CollectMarkedNames(c.body, &list);
    std::vector<String> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list.Strings(i));
    EXPECT_EQ(got, c.names) << rtl::StringToUtf8(c.body);
  }
}

TEST(MinderTriggerPieces, WebAddresses) {
  const struct {
    const char16_t* given;
    const char16_t* opened;  // empty: refused
  } cases[] = {
      {u"https://example.kz/a?b=1", u"https://example.kz/a?b=1"},
      {u"  HTTP://Example.kz ", u"HTTP://Example.kz"},
      {u"www.example.kz/x", u"http://www.example.kz/x"},
      {u"example.kz:8080/x", u"http://example.kz:8080/x"},
      {u"file:///etc/passwd?http", u""},
      {u"javascript:alert(1)", u""},
      {u"C:\\Windows\\notepad.exe http", u""},
      {u"\\\\server\\share\\http", u""},
      {u"/usr/bin/xterm", u""},
      {u"ftp://example.kz", u""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(forms::CheckedWebAddress(c.given), c.opened) << rtl::StringToUtf8(c.given);
}

}  // namespace
