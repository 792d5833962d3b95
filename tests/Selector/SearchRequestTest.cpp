// The search request: the packet each kind of row sends, byte for byte, answered by the double
// with the rows a plain SQL count over the demo database says it should find; the header keys, the
// search weight, refusals, and what the window shows for a time-out or an empty answer.

#include "SearchFixture.h"

#include "Platform/Rtl/DateUtils.h"
#include "server/db/Sqlite.h"

#include <algorithm>
#include <functional>
#include <set>

namespace selector_test {
namespace {

// The parameters of a packet text in the order they were added: "NAME:T=value" lines, T one of
// S I D T (text, integer, double, date-time).
std::string Render(const AnsiString& text, bool conditionsOnly) {
  static const std::set<std::string> header = {"SEARCH_IN_TABLE_ID", "SEARCH_MODE", "EXT_SEARCH_ENABLED",
                                               "TREE_SEARCH_ENABLED", "USE_HISTORY", "SEARCH_IN_HISTORY_BOOL"};
  AnsiString copy = text;
  TPacker p(&copy);
  std::vector<TPackerParameter*> all;
  for (int i = 0; i < p.Count(); ++i) all.push_back(p.ParameterAt(i));
  std::sort(all.begin(), all.end(), [](auto* a, auto* b) { return a->Seq < b->Seq; });
  std::string out;
  for (TPackerParameter* q : all) {
    const std::string name = rtl::StringToUtf8(q->Name);
    if (conditionsOnly && header.count(name) != 0) continue;
    out += name + ":" + "SIDTB"[std::clamp(q->Type, 0, 4)] + "=" + rtl::StringToUtf8(q->Value) + "\n";
  }
  return out;
}

// The packet keeps its names in upper case: the expectations are written as the code adds them.
std::string UpperNames(const std::string& lines) {
  std::string out = lines;
  bool inName = true;
  for (char& ch : out) {
    if (ch == '\n') inName = true;
    else if (ch == ':') inName = false;
    else if (inName) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return out;
}

class Request : public SearchFixture {
 public:
  void On(const String& n) { Switch(n)->SetChecked(true); }
  void Text(const String& n, int kind, const String& text) {
    On(n);
    Kind(n)->SetItemIndex(kind);
    C<TcxTextEdit>(u"edt" + n)->SetText(text);
  }
  // The field's row on the sheet: F + "_Search"/"_Beg"/"_End" + S.
  template <class T>
  T* Value(const String& field, const char16_t* end, const String& suffix = String()) {
    return C<T>(Prefix<T>() + field + end + suffix);
  }
  template <class T>
  static String Prefix() {
    if constexpr (std::is_same_v<T, TcxDateEdit>) return u"dti";
    if constexpr (std::is_same_v<T, TcxSpinEdit>) return u"spn";
    return u"cur";
  }
  std::int64_t Count(const std::string& sql) { return serverdb::QueryInt(Demo().db, sql).value_or(-1); }
};

struct RowCase {
  const char* title;
  const char16_t* table;
  bool simple;
  std::function<void(Request&)> fill;
  const char* keys;
  const char* oracle;  // SELECT count(*) of the rows the search must find
};

TEST_F(Request, EveryKindOfRowSendsItsKeysAndFindsItsRows) {
  const TDateTime birth = EncodeDate(1985, 3, 12);
  const RowCase cases[] = {
      {"text equal", u"CLIENTS", false, [](Request& t) { t.Text(u"LAST_NAME", 0, u"Иванов"); },
       "LAST_NAME_Search_Type:I=0\nLAST_NAME_Search_Data_Type:I=1\nLAST_NAME_Search_Value:S=Иванов\n",
       "SELECT count(*) FROM CLIENTS WHERE LAST_NAME = 'Иванов'"},
      {"text in", u"CLIENTS", false, [](Request& t) { t.Text(u"LAST_NAME", 1, u"ова"); },
       "LAST_NAME_Search_Type:I=1\nLAST_NAME_Search_Data_Type:I=1\nLAST_NAME_Search_Value:S=ова\n",
       "SELECT count(*) FROM CLIENTS WHERE upper(LAST_NAME) LIKE upper('%ова%')"},
      {"text begins", u"CLIENTS", false, [](Request& t) { t.Text(u"LAST_NAME", 2, u"Ив"); },
       "LAST_NAME_Search_Type:I=2\nLAST_NAME_Search_Data_Type:I=1\nLAST_NAME_Search_Value:S=Ив\n",
       "SELECT count(*) FROM CLIENTS WHERE upper(LAST_NAME) LIKE upper('Ив%')"},
      {"text ends, long text", u"CLIENTS", false,
       [](Request& t) {
         t.Text(u"ADDRESS", 3, u"5");
         t.Text(u"LAST_NAME", 1, u"о");
       },
       "LAST_NAME_Search_Type:I=1\nLAST_NAME_Search_Data_Type:I=1\nLAST_NAME_Search_Value:S=о\n"
       "ADDRESS_Search_Type:I=3\nADDRESS_Search_Data_Type:I=2\nADDRESS_Search_Value:S=5\n",
       "SELECT count(*) FROM CLIENTS WHERE ADDRESS LIKE '%5' AND upper(LAST_NAME) LIKE upper('%о%')"},
      {"date single", u"CLIENTS", false,
       [birth](Request& t) {
         t.On(u"BIRTH_DATE");
         t.Kind(u"BIRTH_DATE")->SetItemIndex(0);
         t.Value<TcxDateEdit>(u"BIRTH_DATE", u"_Search")->SetDate(birth);
       },
       "BIRTH_DATE_Search_Type:I=0\nBIRTH_DATE_Search_Data_Type:I=3\nBIRTH_DATE_Search_Value:T=31118\n",
       "SELECT count(*) FROM CLIENTS WHERE date(BIRTH_DATE) = '1985-03-12'"},
      {"date range", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"SIGN_DATE");
         t.Kind(u"SIGN_DATE")->SetItemIndex(1);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_Beg")->SetDate(45000);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_End")->SetDate(45300);
       },
       "SIGN_DATE_Search_Type:I=1\nSIGN_DATE_Search_Data_Type:I=3\nSIGN_DATE_Search_Value_Beg:T=45000\n"
       "SIGN_DATE_Search_Value_End:T=45300\n",
       "SELECT count(*) FROM CONTRACTS WHERE date(SIGN_DATE) BETWEEN '2023-03-15' AND '2024-01-09'"},
      {"integer single", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"PAYMENTS_COUNT");
         t.Kind(u"PAYMENTS_COUNT")->SetItemIndex(2);
         t.Value<TcxSpinEdit>(u"PAYMENTS_COUNT", u"_Search")->SetValue(Variant(3));
       },
       "PAYMENTS_COUNT_Search_Type:I=2\nPAYMENTS_COUNT_Search_Data_Type:I=5\nPAYMENTS_COUNT_Search_Value:I=3\n",
       "SELECT count(*) FROM CONTRACTS WHERE PAYMENTS_COUNT >= 3"},
      {"integer range", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"PAYMENTS_COUNT");
         t.Kind(u"PAYMENTS_COUNT")->SetItemIndex(1);
         t.Value<TcxSpinEdit>(u"PAYMENTS_COUNT", u"_Beg")->SetValue(Variant(2));
         t.Value<TcxSpinEdit>(u"PAYMENTS_COUNT", u"_End")->SetValue(Variant(3));
       },
       "PAYMENTS_COUNT_Search_Type:I=1\nPAYMENTS_COUNT_Search_Data_Type:I=5\nPAYMENTS_COUNT_Search_Value_Beg:I=2\n"
       "PAYMENTS_COUNT_Search_Value_End:I=3\n",
       "SELECT count(*) FROM CONTRACTS WHERE PAYMENTS_COUNT BETWEEN 2 AND 3"},
      {"number single", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"INSURED_AMOUNT");
         t.Kind(u"INSURED_AMOUNT")->SetItemIndex(3);
         t.Value<TcxCurrencyEdit>(u"INSURED_AMOUNT", u"_Search")->SetValue(5000000.5);
       },
       "INSURED_AMOUNT_Search_Type:I=3\nINSURED_AMOUNT_Search_Data_Type:I=6\nINSURED_AMOUNT_Search_Value:D=5000000.5\n",
       "SELECT count(*) FROM CONTRACTS WHERE INSURED_AMOUNT <= 5000000.5"},
      {"number range", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"INSURED_AMOUNT");
         t.Kind(u"INSURED_AMOUNT")->SetItemIndex(1);
         t.Value<TcxCurrencyEdit>(u"INSURED_AMOUNT", u"_Beg")->SetValue(1000000);
         t.Value<TcxCurrencyEdit>(u"INSURED_AMOUNT", u"_End")->SetValue(9000000);
       },
       "INSURED_AMOUNT_Search_Type:I=1\nINSURED_AMOUNT_Search_Data_Type:I=6\nINSURED_AMOUNT_Search_Value_Beg:D=1000000\n"
       "INSURED_AMOUNT_Search_Value_End:D=9000000\n",
       "SELECT count(*) FROM CONTRACTS WHERE INSURED_AMOUNT BETWEEN 1000000 AND 9000000"},
      {"range row contains", u"BLANK_RANGES", false,
       [](Request& t) {
         t.On(u"NUMBER_BEG");
         t.Kind(u"NUMBER_BEG")->SetItemIndex(0);
         t.Value<TcxCurrencyEdit>(u"NUMBER_BEG", u"_Search")->SetValue(101234);
       },
       "NUMBER_BEG.RangeBool:I=1\nNUMBER_BEG_Search_Type:I=0\nNUMBER_BEG_Search_Data_Type:I=6\n"
       "NUMBER_BEG_Search_Value:D=101234\n",
       "SELECT count(*) FROM BLANK_RANGES WHERE NUMBER_BEG <= 101234 AND NUMBER_END >= 101234"},
      {"range row crosses", u"BLANK_RANGES", false,
       [](Request& t) {
         t.On(u"NUMBER_BEG");
         t.Kind(u"NUMBER_BEG")->SetItemIndex(1);
         t.Value<TcxCurrencyEdit>(u"NUMBER_BEG", u"_Beg")->SetValue(100400);
         t.Value<TcxCurrencyEdit>(u"NUMBER_BEG", u"_End")->SetValue(101100);
       },
       "NUMBER_BEG.RangeBool:I=1\nNUMBER_BEG_Search_Type:I=1\nNUMBER_BEG_Search_Data_Type:I=6\n"
       "NUMBER_BEG_Search_Value_Beg:D=100400\nNUMBER_BEG_Search_Value_End:D=101100\n",
       "SELECT count(*) FROM BLANK_RANGES WHERE NUMBER_BEG <= 101100 AND NUMBER_END >= 100400"},
      {"lookup equal", u"CLIENTS", false,
       [](Request& t) {
         t.On(u"CLIENT_TYPE_ID");
         t.C<TcxLookupComboBox>(u"dleCLIENT_TYPE_ID")->SetEditValue(Variant(2.0));
         t.On(u"LAST_NAME");
         t.C<TcxTextEdit>(u"edtLAST_NAME")->SetText(u"а");
         t.Kind(u"LAST_NAME")->SetItemIndex(1);
       },
       "CLIENT_TYPE_ID_Search_Type:I=0\nCLIENT_TYPE_ID_Search_Data_Type:I=6\nCLIENT_TYPE_ID_Search_Value:D=2\n"
       "LAST_NAME_Search_Type:I=1\nLAST_NAME_Search_Data_Type:I=1\nLAST_NAME_Search_Value:S=а\n",
       "SELECT count(*) FROM CLIENTS WHERE CLIENT_TYPE_ID = 2 AND upper(LAST_NAME) LIKE upper('%а%')"},
      {"picker equal", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"CLIENT_ID");
         auto* e = t.C<TcxButtonEdit>(u"bdtCLIENT_ID");
         e->SetText(u"Иванов Сергей");
         t.selector_->SetButtonEditValue(e, -1, 1001);
       },
       "CLIENT_ID_Search_Type:I=0\nCLIENT_ID_Search_Data_Type:I=6\nCLIENT_ID_Search_Value:D=1001\n",
       "SELECT count(*) FROM CONTRACTS WHERE CLIENT_ID = 1001"},
      {"picker any", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"H_BLANK_RANGE_ID");
         t.Kind(u"H_BLANK_RANGE_ID")->SetItemIndex(1);
         t.On(u"SIGN_DATE");
         t.Kind(u"SIGN_DATE")->SetItemIndex(2);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_Search")->SetDate(40000);
       },
       "H_BLANK_RANGE_ID_Search_Type:I=5\nH_BLANK_RANGE_ID_Search_Data_Type:I=6\nH_BLANK_RANGE_ID_Search_Value:S=\n"
       "SIGN_DATE_Search_Type:I=2\nSIGN_DATE_Search_Data_Type:I=3\nSIGN_DATE_Search_Value:T=40000\n",
       "SELECT count(*) FROM CONTRACTS WHERE H_BLANK_RANGE_ID IS NOT NULL"},
      {"picker none", u"CONTRACTS", false,
       [](Request& t) {
         t.On(u"H_BLANK_RANGE_ID");
         t.Kind(u"H_BLANK_RANGE_ID")->SetItemIndex(2);
         t.On(u"SIGN_DATE");
         t.Kind(u"SIGN_DATE")->SetItemIndex(2);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_Search")->SetDate(40000);
       },
       "H_BLANK_RANGE_ID_Search_Type:I=0\nH_BLANK_RANGE_ID_Search_Data_Type:I=6\nH_BLANK_RANGE_ID_Search_Value:S=\n"
       "SIGN_DATE_Search_Type:I=2\nSIGN_DATE_Search_Data_Type:I=3\nSIGN_DATE_Search_Value:T=40000\n",
       "SELECT count(*) FROM CONTRACTS WHERE H_BLANK_RANGE_ID IS NULL"},
      {"picker of a table chosen per record", u"CLAIMS", false,
       [](Request& t) {
         t.On(u"APPLICANT_ID");
         auto* e = t.C<TcxButtonEdit>(u"bdtAPPLICANT_ID");
         e->SetText(u"Клиент");
         t.selector_->SetButtonEditValue(e, -1, 1001);
         t.selector_->FButtonEditLinks->Find(e)->SecondValue = serverdb::demo::kClients;
       },
       "APPLICANT_ID_Search_Type:I=0\nAPPLICANT_ID_Search_Data_Type:I=6\nAPPLICANT_ID_Search_Value:D=1001\n"
       "APPLICANT_TABLE_ID_Search_Type:I=0\nAPPLICANT_TABLE_ID_Search_Data_Type:I=6\n"
       "APPLICANT_TABLE_ID_Search_Value:D=106\n",
       "SELECT count(*) FROM CLAIMS WHERE APPLICANT_ID = 1001 AND APPLICANT_TABLE_ID = 106"},
      {"flag ticked", u"CLIENTS", false,
       [](Request& t) {
         t.On(u"IS_VIP_BOOL");
         t.C<TcxCheckBox>(u"chkIS_VIP_BOOL")->SetChecked(true);
         t.Text(u"FIRST_NAME", 1, u"");
         t.C<TcxTextEdit>(u"edtFIRST_NAME")->SetText(u"е");
       },
       "FIRST_NAME_Search_Type:I=1\nFIRST_NAME_Search_Data_Type:I=1\nFIRST_NAME_Search_Value:S=е\n"
       "IS_VIP_BOOL_Search_Type:I=0\nIS_VIP_BOOL_Search_Data_Type:I=7\nIS_VIP_BOOL_Search_Value:S=1\n",
       "SELECT count(*) FROM CLIENTS WHERE IS_VIP_BOOL = 1 AND upper(FIRST_NAME) LIKE upper('%е%')"},
      {"flag not ticked", u"CLIENTS", false,
       [](Request& t) {
         t.On(u"IS_VIP_BOOL");
         t.Text(u"FIRST_NAME", 1, u"е");
       },
       "FIRST_NAME_Search_Type:I=1\nFIRST_NAME_Search_Data_Type:I=1\nFIRST_NAME_Search_Value:S=е\n"
       "IS_VIP_BOOL_Search_Type:I=0\nIS_VIP_BOOL_Search_Data_Type:I=7\nIS_VIP_BOOL_Search_Value:S=0\n",
       "SELECT count(*) FROM CLIENTS WHERE coalesce(IS_VIP_BOOL, 0) = 0 AND upper(FIRST_NAME) LIKE upper('%е%')"},
      {"context", u"CLAIMS", false,
       [](Request& t) {
         t.On(u"CLAIM_DOCUMENT");
         t.C<TcxTextEdit>(u"edtCLAIM_DOCUMENT")->SetText(u"заявлени");
       },
       "CLAIM_DOCUMENT_Search_Type:I=0\nCLAIM_DOCUMENT_Search_Data_Type:I=8\nCLAIM_DOCUMENT_Search_Value:S=заявлени\n"
       "CLAIM_DOCUMENT_Context_Index:S=IDX_CLAIMS_DOC\n",
       "SELECT count(*) FROM CLAIMS WHERE upper(CAST(CLAIM_DOCUMENT AS TEXT)) LIKE upper('%заявлени%')"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.title);
    OpenDocked(c.table);
    Page(c.simple ? u"SimpleTabSheet" : u"StandartTabSheet");
    c.fill(*this);
    bool ok = false;
    EXPECT_EQ(Render(Packet(nullptr, &ok), true), UpperNames(c.keys));
    EXPECT_TRUE(ok);
    ui_.SetStrict(true);
    C<TcxButton>(u"btnSearch")->Click();
    const std::int64_t expected = Count(c.oracle);
    TDataSet* rows = Results();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->RecordCount(), expected) << c.oracle;
    EXPECT_GT(expected, 0) << "the case must find something: " << c.oracle;
    DropWindow();
    selector_.reset();
    MakeSelector();
    ForgetConditions();
  }
}

// The header keys: the switches that are shown and ticked, the history switch, and the same
// condition keys from either sheet.
TEST_F(Request, HeaderKeysFollowTheSwitchesAndBothSheetsAgree) {
  OpenDocked(u"CLIENTS");
  Page(u"SimpleTabSheet");
  Text(u"LAST_NAME_Simple", 2, u"Ив");
  const std::string simple = Render(Packet(), false);
  EXPECT_EQ(simple,
            "SEARCH_IN_TABLE_ID:D=106\nSEARCH_MODE:D=1\nEXT_SEARCH_ENABLED:I=1\nUSE_HISTORY:I=0\n"
            "SEARCH_IN_HISTORY_BOOL:I=0\nLAST_NAME_SEARCH_TYPE:I=2\nLAST_NAME_SEARCH_DATA_TYPE:I=1\n"
            "LAST_NAME_SEARCH_VALUE:S=Ив\n");
  C<TcxCheckBox>(u"chkExtSearch")->SetChecked(false);
  EXPECT_EQ(Render(Packet(), false).find("EXT_SEARCH_ENABLED"), std::string::npos);
  C<TcxCheckBox>(u"chkExtSearch")->SetChecked(true);

  // The standard sheet hides the switch: a hidden switch is not sent, ticked or not.
  Page(u"StandartTabSheet");
  EXPECT_FALSE(C<TcxCheckBox>(u"chkExtSearch")->Visible());
  Text(u"LAST_NAME", 2, u"Ив");
  const std::string standard = Render(Packet(), false);
  EXPECT_EQ(standard.find("EXT_SEARCH_ENABLED"), std::string::npos);
  EXPECT_EQ(Render(Packet(), true), Render(AnsiString(), true) + "LAST_NAME_SEARCH_TYPE:I=2\nLAST_NAME_SEARCH_DATA_TYPE:I=1\n"
                                                             "LAST_NAME_SEARCH_VALUE:S=Ив\n");
  DropWindow();

  // A table kept with its history offers the history switch; ticked, the search reads the history.
  ForgetConditions();
  OpenDocked(u"BLANK_RANGES");
  auto* history = C<TcxCheckBox>(u"SearchInHistoryBool");
  ASSERT_NE(history, nullptr);
  history->SetChecked(true);
  Page(u"StandartTabSheet");
  On(u"BLANKS_COUNT");
  Value<TcxSpinEdit>(u"BLANKS_COUNT", u"_Search")->SetValue(Variant(400));
  EXPECT_NE(Render(Packet(), false).find("SEARCH_IN_HISTORY_BOOL:I=1\n"), std::string::npos);
  C<TcxButton>(u"btnSearch")->Click();
  ASSERT_NE(Results(), nullptr);
  EXPECT_EQ(Results()->RecordCount(), Count("SELECT count(*) FROM H_BLANK_RANGES WHERE BLANKS_COUNT = 400"));
}

// The weights of the switched-on rows add up; below 20 nothing is sent.
TEST_F(Request, SearchWeightBelowTwentyIsRefused) {
  struct WeightCase {
    const char* title;
    const char16_t* table;
    std::function<void(Request&)> fill;
    int weight;
    bool sent;
  };
  const WeightCase cases[] = {
      {"19", u"CLIENTS",
       [](Request& t) {
         t.Text(u"FIRST_NAME", 0, u"Сергей");
         t.Text(u"MIDDLE_NAME", 0, u"Петрович");
         t.Text(u"ADDRESS", 1, u"ул");
       },
       19, false},
      {"20", u"CLIENTS",
       [](Request& t) {
         t.Text(u"FIRST_NAME", 0, u"Сергей");
         t.On(u"CLIENT_TYPE_ID");
         t.C<TcxLookupComboBox>(u"dleCLIENT_TYPE_ID")->SetEditValue(Variant(1.0));
       },
       20, true},
      {"a filled context row counts 20 more", u"CLAIMS",
       [](Request& t) {
         t.On(u"CLAIM_DOCUMENT");
         t.C<TcxTextEdit>(u"edtCLAIM_DOCUMENT")->SetText(u"выплат");
       },
       25, true},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.title);
    ForgetConditions();
    OpenDocked(c.table);
    Page(u"StandartTabSheet");
    c.fill(*this);
    int weight = 0;
    Packet(&weight);
    EXPECT_EQ(weight, c.weight);
    ForgetCalls();
    const int beeps = ui_.Beeps();
    const std::size_t shown = ui_.Texts().size();
    C<TcxButton>(u"btnSearch")->Click();
    EXPECT_EQ(SearchCalls() > 0, c.sent);
    if (!c.sent) {
      ASSERT_EQ(ui_.Texts().size(), shown + 1);
      EXPECT_EQ(ui_.Texts().back(), u"Недостаточно критериев для поиска!");
      EXPECT_EQ(ui_.Beeps(), beeps + 1);
    }
    DropWindow();
  }
}

// A value the row cannot send: a beep, its sheet brought forward, the focus in its editor, and
// nothing sent.
TEST_F(Request, RefusedValueFocusesItsEditorOnItsSheet) {
  struct Refusal {
    const char* title;
    const char16_t* table;
    std::function<void(Request&)> fill;
    const char16_t* focused;
  };
  const Refusal cases[] = {
      {"empty text", u"CLIENTS", [](Request& t) { t.Text(u"PHONE", 0, u""); }, u"edtPHONE"},
      {"context of blanks", u"CLAIMS",
       [](Request& t) {
         t.On(u"CLAIM_DOCUMENT");
         t.C<TcxTextEdit>(u"edtCLAIM_DOCUMENT")->SetText(u"   ");
       },
       u"edtCLAIM_DOCUMENT"},
      {"reference without a record", u"CONTRACTS", [](Request& t) { t.On(u"CLIENT_ID"); }, u"bdtCLIENT_ID"},
      {"date range turned round", u"CONTRACTS",
       [](Request& t) {
         t.On(u"SIGN_DATE");
         t.Kind(u"SIGN_DATE")->SetItemIndex(1);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_Beg")->SetDate(45300);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_End")->SetDate(45000);
       },
       u"dtiSIGN_DATE_Beg"},
      {"date editor emptied", u"CONTRACTS",
       [](Request& t) {
         t.On(u"SIGN_DATE");
         t.Kind(u"SIGN_DATE")->SetItemIndex(0);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_Search")->Clear();
       },
       u"dtiSIGN_DATE_Search"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.title);
    ForgetConditions();
    OpenDocked(c.table);
    Page(u"StandartTabSheet");
    c.fill(*this);
    ForgetCalls();
    const int beeps = ui_.Beeps();
    bool ok = true;
    Packet(nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ui_.Beeps(), beeps + 1);
    EXPECT_EQ(C<TcxPageControl>(u"SearchPageControl")->ActivePage()->Name(), u"StandartTabSheet");
    EXPECT_TRUE(C<TWinControl>(c.focused)->Focused());
    C<TcxButton>(u"btnSearch")->Click();
    EXPECT_EQ(SearchCalls(), 0);
    DropWindow();
  }
}

// What the window says for an answer that comes too late and for one without rows; the audit id
// of the answer is kept in the hook data.
TEST_F(Request, TimeOutAndEmptyAnswerAreTold) {
  OpenDocked(u"CONTRACTS");
  Page(u"StandartTabSheet");
  On(u"INSURED_AMOUNT");
  Value<TcxCurrencyEdit>(u"INSURED_AMOUNT", u"_Search")->SetValue(1.5);
  C<TcxButton>(u"btnSearch")->Click();
  ASSERT_FALSE(ui_.Texts().empty());
  EXPECT_EQ(ui_.Texts().back(), u"По Вашему запросу ничего не найдено");
  EXPECT_FALSE(C<TControl>(u"grdMain")->Visible() && Results()->RecordCount() > 0);
  EXPECT_NE(FindHookData(W())->AuditID, 0);

  Demo().double_->ScriptNext(server::Service::Dynoforms, "GetTableData",
                             server::Answer::Echo().After(std::chrono::milliseconds(1000)));
  params_.SetValue(kParamConnectTimeout, u"150");
  TClientStoreDynoforms::Instance()->attach(manager_.get());
  TClientStoreDynoforms::Instance()->activate(manager_.get());
  const std::size_t shown = ui_.Texts().size();
  C<TcxButton>(u"btnSearch")->Click();
  ASSERT_EQ(ui_.Texts().size(), shown + 1);
  EXPECT_EQ(ui_.Texts().back(), u"Превышено время ожидания данных");
}

}  // namespace
}  // namespace selector_test
