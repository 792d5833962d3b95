// The client commands of a trigger and the parts of an answer that no demo trigger gives: a
// window without controller, rows of every kind, "-" values, refused and damaged answers.

#include "MinderFixture.h"

#include "Forms/Systemtriggercommandmanager.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Win/Shell.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"

namespace {

using namespace minder_test;

// A hand-made window: hook data, a controller named "Minder" and one button that sends.
class CommandWindow {
 public:
  // The hook data and the button get the form as owner when created. The controller is made
  // without one and handed to the form by InsertComponent, so deleting the form deletes all three.
  // The table id is set in both the hook data and the controller's state, keeping the two in
  // agreement.
  explicit CommandWindow(double tableId) : form(new TForm(nullptr)) {
    new THookData(form.get());
    FindHookData(form.get())->TableId = tableId;
    minder = new TMinder(nullptr, nullptr);
    minder->SetName(u"Minder");
    minder->State().TableID = tableId;
    form->InsertComponent(minder);
    sender = new TcxButton(form.get());
    sender->SetName(u"btnSender");
    sender->SetParent(form.get());
  }
  // The only owning member; the two pointers below are valid as long as this form is.
  std::unique_ptr<TForm> form;
  TMinder* minder;
  TcxButton* sender;
};

class MinderTriggerCommands : public MinderFixture {
 protected:
  void TearDown() override {
    // The report runner and the shell opener are global and refer to local variables of a test, so
    // they are disconnected before the next one starts.
    forms::SetGenerateReport({});
    win::SetShellOpener(nullptr);
    MinderFixture::TearDown();
  }
  // Returns only the messages this run added. The fixture's list keeps growing, so its length is
  // noted first and everything up to there is left out.
  std::vector<String> Run(const String& commands, CommandWindow& w) {
    const std::size_t before = ui_.Texts().size();
    ExecuteSystemTriggerCommands(commands, w.minder, w.sender);
    const std::vector<String> all = ui_.Texts();
    return std::vector<String>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
};

TEST_F(MinderTriggerCommands, EachFailingCommandSaysWhyAndTheOthersStillRun) {
  CommandWindow w(demo::kContracts);
  // The button of trigger 13, which the commands hide and show. All cases share this window, so
  // each has to leave the button visible for the next.
  auto* trigger = new TcxButton(w.form.get());
  trigger->SetName(u"btnUserButton13");
  trigger->SetVisible(true);
  const String p = u"Команда системного триггера '";
  // Commands are split at ";" and at line ends, "\r\n" counting as one. A separator at the very
  // end adds nothing, but a leading or doubled one makes an empty command, which is reported.
  // Names are matched in any case and reported in capitals; blanks around a name are not removed,
  // those around a parameter are. An empty list means the command runs silently.
  const struct {
    const char16_t* commands;
    std::vector<String> messages;
  } cases[] = {
      {u"hidetrigger(13);Showtrigger(13)", {}},
      {u"HIDETRIGGER( 13 )\nSHOWTRIGGER(13)\r\nnothing", {p + u"NOTHING' не имеет обработки."}},
      {u";SHOWTRIGGER(13)", {p + u"' не имеет обработки."}},
      {u"SHOWTRIGGER(13);", {}},
      {u"SHOWTRIGGER", {}},
      {u" SHOWTRIGGER(13)", {p + u" SHOWTRIGGER' не имеет обработки."}},
      {u"SHOWTRIGGER (13)", {p + u"SHOWTRIGGER ' не имеет обработки."}},
      {u"PRINTFORM(1)", {p + u"PRINTFORM' должна содержать два входных параметра."}},
      {u"PRINTFORM(1,)", {p + u"PRINTFORM' должна содержать два входных параметра."}},
      {u"PRINTFORM()", {p + u"PRINTFORM' должна содержать два входных параметра."}},
      {u"PRINTFORM(x,<p/>)", {u"Первый параметр PRINTFORM должен быть числом."}},
      {u"PRINTFORM(1,<p/>)", {forms::kReportsUnavailable}},
      {u"PRINTFORM(1,<p/>", {p + u"PRINTFORM' не завершена символом ')'."}},
      {u"REFRESHLIST2()", {p + u"REFRESHLIST2' должна содержать 1 входной параметр"}},
      {u"REFRESHLIST2( )", {u"Grid or TreeList not found."}},
      {u"OPENWINDOW(CONTRACTS)", {p + u"OPENWINDOW' должна содержать два входных параметра."}},
      {u"OPENWINDOWCONTEXT(CONTRACTS,1)", {p + u"OPENWINDOWCONTEXT' должна содержать три входных параметра."}},
      {u"OPENWINDOW(NO_TABLE,1)", {u"Не найдена таблица 'NO_TABLE', указанная в первом параметре OPENWINDOW."}},
      {u"OPENWINDOWCONTEXT(NO_TABLE,1,x)", {u"Не найдена таблица 'NO_TABLE', указанная в первом параметре OPENWINDOW."}},
      {u"OPENWINDOW(CONTRACTS,abc)", {u"Второй параметр OPENWINDOW должен быть числом."}},
      {u"OPENWINDOWCONTEXT(CONTRACTS,abc,x)", {u"Второй параметр OPENWINDOWCONTEXT должен быть числом."}},
      {u"HIDECOMPONENT(btnSender,btnUserButton13)", {u"Не найдена XML разметка для таблицы."}},
      {u"OPENLINK(file:///etc/passwd?http)", {String(forms::kLinkRefused) + u"file:///etc/passwd?http"}},
      {u"X;;Y", {p + u"X' не имеет обработки.", p + u"' не имеет обработки.", p + u"Y' не имеет обработки."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.commands, w), c.messages) << rtl::StringToUtf8(c.commands);
    EXPECT_TRUE(trigger->Visible()) << rtl::StringToUtf8(c.commands);
    // A failing HIDECOMPONENT must hide neither of the components it names; the check runs after
    // every case.
    EXPECT_TRUE(w.sender->Visible()) << "HIDECOMPONENT without a layout hides nothing";
  }
  // A list of ids is accepted. Nothing exists for 14, and that is passed over without a message
  // while 13 is hidden.
  EXPECT_TRUE(Run(u"HIDETRIGGER(13, 14)", w).empty());
  EXPECT_FALSE(trigger->Visible());
}

TEST_F(MinderTriggerCommands, PrintAndOpenGoThroughTheirRunners) {
  CommandWindow w(demo::kContracts);
  std::vector<std::pair<double, String>> printed;
  // Stands in for report printing and keeps the template number and the values text.
  forms::SetGenerateReport(
      [&](const forms::TReportTarget& target, const String& values) { printed.emplace_back(target.TemplateId, values); });
  win::RecordingShellOpener opener;
  win::SetShellOpener(&opener);
  // Blanks around both parameters are dropped, so 3 and the bare XML arrive. OPENLINK uses its
  // first parameter and ignores the second.
  EXPECT_TRUE(Run(u"PRINTFORM( 3 , <p><A>1</A></p> );OPENLINK(example.kz/a, ignored)", w).empty());
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].first, 3);
  EXPECT_EQ(printed[0].second, u"<p><A>1</A></p>");
  ASSERT_EQ(opener.Requests().size(), 1u);
  EXPECT_EQ(opener.Requests()[0].file, u"http://example.kz/a");

  // A user button the form has not made yet keeps its state in the controller's entry.
  TSystemTrigger trigger;
  trigger.TriggerId = 77;
  w.minder->AddUserButton(&trigger);
  // No button named btnUserButton77 exists on the form, so the change has to land in the entry,
  // whose Visible becomes 0.
  Run(u"HIDETRIGGER(77)", w);
  EXPECT_EQ(w.minder->FindUserButton(u"77")->Visible, 0);
}

TEST_F(MinderTriggerCommands, RefreshListOnAPickWindowDoesNothingAndOnASearchWindowSearchesAgain) {
  // The presence of a button named btnOk is what makes this a pick window; its list is not
  // refreshed and no message appears.
  CommandWindow pick(demo::kContracts);
  (new TcxButton(pick.form.get()))->SetName(u"btnOk");
  EXPECT_TRUE(Run(u"REFRESHLIST;REFRESHLIST2(CONTRACTS)", pick).empty());

  CommandWindow search(demo::kContracts);
  auto* button = new TcxButton(search.form.get());
  button->SetName(u"btnSearch");
  int clicks = 0;
  button->OnClick = TNotifyEvent([&](TObject*) { ++clicks; }, &clicks);
  EXPECT_TRUE(Run(u"REFRESHLIST;REFRESHLIST2(CONTRACTS)", search).empty());
  // Two commands, two clicks: both forms of the refresh press the search button once.
  EXPECT_EQ(clicks, 2);

  CommandWindow plain(demo::kContracts);
  // Without its hook data the window cannot be refreshed, and the command must say so and not fail
  // silently.
  delete FindHookData(plain.form.get());
  EXPECT_EQ(Run(u"REFRESHLIST", plain), std::vector<String>{u"hdtHookedFormData not found."});
}

// A window without controller: its own traced data set takes the returned rows.
class BareWindow {
 public:
  // Builds the smallest traced window: a plain component owns the data set and the tracer, with no
  // form and no controller. The fields are made before the set is opened, and the three rows are
  // in place before tracing starts. Amounts are ten times the key, so the window begins as 1 with
  // 10, 2 with 20 and 3 with 30.
  BareWindow() : owner(new TComponent(nullptr)) {
    rows = new TdxMemDataFast(owner.get());
    rows->SetName(u"DynamicMD1");
    for (const auto& [name, type] : {std::pair{u"CLAIM_ID", ftFloat}, std::pair{u"CLAIM_AMOUNT", ftFloat}}) {
      TField* f = db::CreateField(type, rows);
      f->SetFieldName(name);
      f->SetDataSet(rows);
    }
    rows->Open();
    for (double id : {1.0, 2.0, 3.0}) {
      rows->Append();
      rows->FieldByName(u"CLAIM_ID")->SetAsFloat(id);
      rows->FieldByName(u"CLAIM_AMOUNT")->SetAsFloat(id * 10);
      rows->Post();
    }
    tracer = new TChangesTracer(owner.get(), nullptr, {}, nullptr, {}, dmMain, demo::kClaims);
    tracer->AddDataSet(rows, u"CLAIM_ID", false, 0, demo::kClaims);
    tracer->StartTracing(nullptr, 1);
  }
  // Answers the next call with these rows of table 0 and further keys.
  // The amount column as text ("сумма 40"), as a server may type a column otherwise than the window.
  void Answer(const std::vector<std::tuple<double, double, const char16_t*>>& returned,
              const std::vector<std::pair<const char16_t*, const char16_t*>>& keys = {}, bool amountAsText = false) {
    // The packer works on this string, so an answer left from an earlier call must go first.
    answer.clear();
    TPacker p(&answer);
    TdxMemData back;
    for (const auto& [name, type] : {std::pair{u"CLAIM_ID", ftFloat},
                                     std::pair{u"CLAIM_AMOUNT", amountAsText ? ftString : ftFloat},
                                     std::pair{u"Sys_Change_Type", ftString}}) {
      TField* f = db::CreateField(type, &back);
      f->SetFieldName(name);
      // Text fields need a length before the set is opened: 20 for the amount as text, 1 for the
      // letter that tells the kind of change.
      if (type == ftString) f->SetSize(name == String(u"CLAIM_AMOUNT") ? 20 : 1);
      f->SetDataSet(&back);
    }
    back.Open();
    for (const auto& [id, amount, kind] : returned) {
      back.Append();
      back.FieldByName(u"CLAIM_ID")->SetAsFloat(id);
      if (amountAsText)
        back.FieldByName(u"CLAIM_AMOUNT")->SetAsString(u"сумма " + FloatToStr(amount));
      else
        back.FieldByName(u"CLAIM_AMOUNT")->SetAsFloat(amount);
      back.FieldByName(u"Sys_Change_Type")->SetAsString(kind);
      back.Post();
    }
    p.AddDouble(u"Table0.TableID", demo::kClaims);
    PutDataSetToPacket(&back, nullptr, &p, String(), false, 0);
    for (const auto& [key, value] : keys) p.AddString(key, value);
    p.GetPacket();
    // Every later call gets this same answer until Answer is called again. The requests are kept
    // for the tests to examine.
    tracer->OnExecuteTrigger = [this](const AnsiString& request, AnsiString& out) {
      requests.push_back(request);
      out = answer;
      return true;
    };
  }
  // Reads the rows into a map sorted by key, so their order in the window does not matter. An
  // empty amount reads as 0. The data set is moved to its end by this, although the method is
  // const.
  std::map<double, double> Amounts() const {
    std::map<double, double> m;
    for (rows->First(); !rows->Eof(); rows->Next())
      m[rows->FieldByName(u"CLAIM_ID")->AsFloat()] = rows->FieldByName(u"CLAIM_AMOUNT")->AsFloat();
    return m;
  }

  std::unique_ptr<TComponent> owner;
  TdxMemDataFast* rows;
  TChangesTracer* tracer;
  AnsiString answer;
  std::vector<AnsiString> requests;
};

TEST_F(MinderTriggerCommands, ReturnedRowsOfEveryKindInAWindowWithoutController) {
  BareWindow w;
  TTracingDataSet* traced = w.tracer->FindDataSet(w.rows);
  // The keys the tracer takes as already known, set by hand so that the test can see which ones an
  // answer removes or adds.
  traced->RecordIDs = {1, 2, 3};
  // Row 4 is inserted, 2 is deleted, and 3 and 1 take new amounts. Row 5 comes as R and is not in
  // the window, so it is added; 9 comes as U, is not there either, and gives only the message.
  w.Answer({{4, 40, u"I"}, {2, 0, u"D"}, {3, 33, u"r"}, {5, 50, u"R"}, {1, 11, u"X"}, {9, 90, u"U"}});
  const std::size_t shown = ui_.Texts().size();
  EXPECT_TRUE(w.tracer->CheckTriggers(nullptr, 4));
  EXPECT_EQ(w.Amounts(), (std::map<double, double>{{1, 11}, {3, 33}, {4, 40}, {5, 50}}));
  // From 1, 2 and 3, the deleted 2 and the changed 1 drop out, 3 stays because it came as "r", and
  // 5 joins as "R". The inserted 4 is not taken as known.
  EXPECT_EQ(traced->RecordIDs, (std::deque<double>{3, 5})) << "R rows known, others not";
  ASSERT_EQ(ui_.Texts().size(), shown + 1) << "the row the window lacks, once";
  EXPECT_EQ(ui_.Texts().back(), u"Запись не нашел и это не инсерт!!!");
  EXPECT_FALSE(w.rows->ControlsDisabled());
  EXPECT_EQ(w.tracer->Tag(), 0);

  // The window's own rows travel whole (mode 5), with no tree keys.
  AnsiString sent = w.requests.back();
  TPacker request(&sent);
  EXPECT_EQ(request.GetDouble(u"Table0.TableID"), demo::kClaims);
  EXPECT_FALSE(request.Exists(u"CONTEXT_VALUE"));
  EXPECT_FALSE(request.Exists(u"Environment.Table0.TableID"));
}

// A column the window cannot hold is passed over; the rest of every row is still written, and the
// window gets its controls back.
TEST_F(MinderTriggerCommands, ReturnedRowsWithAColumnOfAnotherTypeKeepTheirOtherFields) {
  BareWindow w;
  TTracingDataSet* traced = w.tracer->FindDataSet(w.rows);
  traced->RecordIDs = {1, 2, 3};
  // The amounts come as text such as "сумма 40", which is no number. Rows are still added and
  // deleted by key: 3 keeps its 30, and the new 4 and 5 have no amount, which reads as 0.
  w.Answer({{4, 40, u"I"}, {2, 0, u"D"}, {3, 33, u"U"}, {5, 50, u"R"}}, {}, true);
  EXPECT_NO_THROW(EXPECT_TRUE(w.tracer->CheckTriggers(nullptr, 4)));
  EXPECT_EQ(w.Amounts(), (std::map<double, double>{{1, 10}, {3, 30}, {4, 0}, {5, 0}}));
  // Row 1 was not in the answer and stays known; 3 came as U and drops out, unlike in the test
  // above, where it came as "r".
  EXPECT_EQ(traced->RecordIDs, (std::deque<double>{1, 5}));
  EXPECT_FALSE(w.rows->ControlsDisabled());
}

// A dash as the menu text cancels the value sent with it: 12 is ignored and 0 remains. The last
// case follows one that set 1002 and expects 0, so a result must not survive into the next call.
TEST_F(MinderTriggerCommands, DashesMeanNothingAndTheMenuResultIsRead) {
  BareWindow w;
  const struct {
    std::vector<std::pair<const char16_t*, const char16_t*>> keys;
    int shown;
    double menuValue;
  } cases[] = {
      {{{u"ShowDlg", u"-"}, {u"ShowMessage", u"-"}, {u"SystemTriggerCommands", u"-"}}, 0, 0},
      {{{u"MenuResultText", u"-"}, {u"MenuResultValue", u"12"}}, 0, 0},
      {{{u"MenuResultText", u"Петрова Анна"}, {u"MenuResultValue", u"1002"}}, 0, 1002},
      {{{u"ShowMessage", u"Готово"}}, 1, 0},
  };
  for (const auto& c : cases) {
    w.Answer({}, c.keys);
    const std::size_t before = ui_.Texts().size();
    EXPECT_TRUE(w.tracer->CheckTriggers(nullptr, 4));
    EXPECT_EQ(ui_.Texts().size(), before + static_cast<std::size_t>(c.shown));
    EXPECT_EQ(w.tracer->MenuResultValue, c.menuValue);
  }
  // Four cases, four calls: an answer is sent back only when a dialog was shown.
  EXPECT_EQ(w.requests.size(), 4u) << "no question, no second call";
}

TEST_F(MinderTriggerCommands, ARefusedOrDamagedAnswerLeavesTheWindowWhole) {
  BareWindow w;
  const auto before = w.Amounts();
  // The call itself fails here, so CheckTriggers returns false without raising an error; the
  // damaged packet below raises one instead.
  w.tracer->OnExecuteTrigger = [](const AnsiString&, AnsiString&) { return false; };
  EXPECT_FALSE(w.tracer->CheckTriggers(nullptr, 4));
  EXPECT_EQ(w.tracer->Tag(), 0);
  w.tracer->OnExecuteTrigger = [](const AnsiString&, AnsiString& out) {
    out = "<packet><broken";
    return true;
  };
  EXPECT_THROW(w.tracer->CheckTriggers(nullptr, 4), Exception);
  EXPECT_EQ(w.tracer->Tag(), 0) << "the mark is cleared on the way out";
  // The answer could not be read, so none of it may have reached the rows.
  EXPECT_EQ(w.Amounts(), before);
  EXPECT_FALSE(w.rows->ControlsDisabled());

  // A button whose name carries no number: the error reaches the caller, nothing is sent.
  std::size_t sent = 0;
  // Counts the calls and reports success, so a request sent by mistake would show in the counter.
  w.tracer->OnExecuteTrigger = [&](const AnsiString&, AnsiString&) { return ++sent > 0; };
  auto* button = new TcxButton(w.owner.get());
  // What follows "btnUserButton" must be a number; "X1" is not, and the error comes before the
  // packet is sent.
  button->SetName(u"btnUserButtonX1");
  EXPECT_THROW(w.tracer->CheckTriggers(button, 10), Exception);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(w.tracer->Tag(), 0);
}

}  // namespace
