// The search request: the packet each kind of row sends, byte for byte, answered by the double
// with the rows a plain SQL count over the demo database says it should find; the header keys, the
// search weight, refusals, and what the window shows for a time-out or an empty answer.

#include "SearchFixture.h"

#include "Platform/Rtl/DateUtils.h"
#include "server/db/Sqlite.h"

#include <algorithm>
#include <functional>
#include <memory>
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

// One row of the sheet as the user fills it: switched on, its kind chosen (-1: it has no kind box),
// and a value typed or chosen (none: switched on only), a range's end beside its start. A picker
// shows a caption for its record; a picker whose table is chosen per record holds that table.
struct Input {
  const char16_t* field;
  int kind = -1;
  Variant value = Variant();
  Variant end = Variant();
  const char16_t* caption = nullptr;
  double table = 0;
};

class SelectorSearchRequest : public SearchFixture {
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

  // Fills one row as a user would: the switch, the kind, then the row's editor of that value.
  void Fill(const Input& in) {
    const String f = in.field;
    On(f);
    if (in.kind >= 0) Kind(f)->SetItemIndex(in.kind);
    if (in.value.IsEmpty()) return;
    TComponent* window = W();
    if (auto* text = dynamic_cast<TcxTextEdit*>(window->FindComponent(u"edt" + f))) {
      text->SetText(in.value.AsString());
    } else if (auto* flag = dynamic_cast<TcxCheckBox*>(window->FindComponent(u"chk" + f))) {
      flag->SetChecked(in.value.AsBoolean());
    } else if (auto* lookup = dynamic_cast<TcxLookupComboBox*>(window->FindComponent(u"dle" + f))) {
      lookup->SetEditValue(in.value);
    } else if (auto* picker = dynamic_cast<TcxButtonEdit*>(window->FindComponent(u"bdt" + f))) {
      picker->SetText(in.caption != nullptr ? in.caption : u"");
      selector_->SetButtonEditValue(picker, -1, in.value.AsDouble());
      if (in.table != 0) selector_->FButtonEditLinks->Find(picker)->SecondValue = in.table;
    } else if (in.end.IsEmpty()) {
      Bound(f + u"_Search", in.value);
    } else {
      Bound(f + u"_Beg", in.value);
      Bound(f + u"_End", in.end);
    }
  }

  // A value editor of a date, integer or number row.
  void Bound(const String& name, const Variant& value) {
    TComponent* window = W();
    if (auto* date = dynamic_cast<TcxDateEdit*>(window->FindComponent(u"dti" + name)))
      date->SetDate(value.AsDouble());
    else if (auto* spin = dynamic_cast<TcxSpinEdit*>(window->FindComponent(u"spn" + name)))
      spin->SetValue(value);
    else
      C<TcxCurrencyEdit>(u"cur" + name)->SetValue(value.AsDouble());
  }
};

// The keys of one condition row: its search kind, its data type and its value, or a range's start
// and end; each value written as "T=text" with T the packet's type letter.
std::string Keys(const char* field, int type, int dataType, const char* value, const char* end = nullptr) {
  const std::string f = field;
  std::string out = f + "_Search_Type:I=" + std::to_string(type) + "\n" + f + "_Search_Data_Type:I=" +
                    std::to_string(dataType) + "\n";
  if (end == nullptr) return out + f + "_Search_Value:" + value + "\n";
  return out + f + "_Search_Value_Beg:" + value + "\n" + f + "_Search_Value_End:" + end + "\n";
}

struct RowCase {
  const char* title;
  const char16_t* table;
  std::vector<Input> inputs;  // in the order the user fills them
  std::string keys;           // in the order of the rows on the sheet
  const char* oracle;         // SELECT count(*) of the rows the search must find
};

TEST_F(SelectorSearchRequest, EveryKindOfRowSendsItsKeysAndFindsItsRows) {
  const RowCase cases[] = {
      {"text equal", u"CLIENTS", {{u"LAST_NAME", 0, u"Иванов"}}, Keys("LAST_NAME", 0, 1, "S=Иванов"),
       "SELECT count(*) FROM CLIENTS WHERE LAST_NAME = 'Иванов'"},
      {"text in", u"CLIENTS", {{u"LAST_NAME", 1, u"ова"}}, Keys("LAST_NAME", 1, 1, "S=ова"),
       "SELECT count(*) FROM CLIENTS WHERE upper(LAST_NAME) LIKE upper('%ова%')"},
      {"text begins", u"CLIENTS", {{u"LAST_NAME", 2, u"Ив"}}, Keys("LAST_NAME", 2, 1, "S=Ив"),
       "SELECT count(*) FROM CLIENTS WHERE upper(LAST_NAME) LIKE upper('Ив%')"},
      {"text ends, long text", u"CLIENTS", {{u"ADDRESS", 3, u"5"}, {u"LAST_NAME", 1, u"о"}},
       Keys("LAST_NAME", 1, 1, "S=о") + Keys("ADDRESS", 3, 2, "S=5"),
       "SELECT count(*) FROM CLIENTS WHERE ADDRESS LIKE '%5' AND upper(LAST_NAME) LIKE upper('%о%')"},
      {"date single", u"CLIENTS", {{u"BIRTH_DATE", 0, EncodeDate(1985, 3, 12)}},
       Keys("BIRTH_DATE", 0, 3, "T=31118"), "SELECT count(*) FROM CLIENTS WHERE date(BIRTH_DATE) = '1985-03-12'"},
      {"date range", u"CONTRACTS", {{u"SIGN_DATE", 1, 45000.0, 45300.0}}, Keys("SIGN_DATE", 1, 3, "T=45000", "T=45300"),
       "SELECT count(*) FROM CONTRACTS WHERE date(SIGN_DATE) BETWEEN '2023-03-15' AND '2024-01-09'"},
      {"integer single", u"CONTRACTS", {{u"PAYMENTS_COUNT", 2, 3}}, Keys("PAYMENTS_COUNT", 2, 5, "I=3"),
       "SELECT count(*) FROM CONTRACTS WHERE PAYMENTS_COUNT >= 3"},
      {"integer range", u"CONTRACTS", {{u"PAYMENTS_COUNT", 1, 2, 3}}, Keys("PAYMENTS_COUNT", 1, 5, "I=2", "I=3"),
       "SELECT count(*) FROM CONTRACTS WHERE PAYMENTS_COUNT BETWEEN 2 AND 3"},
      {"number single", u"CONTRACTS", {{u"INSURED_AMOUNT", 3, 5000000.5}},
       Keys("INSURED_AMOUNT", 3, 6, "D=5000000.5"), "SELECT count(*) FROM CONTRACTS WHERE INSURED_AMOUNT / 10000.0 <= 5000000.5"},
      {"number range", u"CONTRACTS", {{u"INSURED_AMOUNT", 1, 1000000.0, 9000000.0}},
       Keys("INSURED_AMOUNT", 1, 6, "D=1000000", "D=9000000"),
       "SELECT count(*) FROM CONTRACTS WHERE INSURED_AMOUNT / 10000.0 BETWEEN 1000000 AND 9000000"},
      {"range row contains", u"BLANK_RANGES", {{u"NUMBER_BEG", 0, 101234.0}},
       "NUMBER_BEG.RangeBool:I=1\n" + Keys("NUMBER_BEG", 0, 6, "D=101234"),
       "SELECT count(*) FROM BLANK_RANGES WHERE NUMBER_BEG <= 101234 AND NUMBER_END >= 101234"},
      {"range row crosses", u"BLANK_RANGES", {{u"NUMBER_BEG", 1, 100400.0, 101100.0}},
       "NUMBER_BEG.RangeBool:I=1\n" + Keys("NUMBER_BEG", 1, 6, "D=100400", "D=101100"),
       "SELECT count(*) FROM BLANK_RANGES WHERE NUMBER_BEG <= 101100 AND NUMBER_END >= 100400"},
      {"lookup equal", u"CLIENTS", {{u"CLIENT_TYPE_ID", -1, 2.0}, {u"LAST_NAME", 1, u"а"}},
       Keys("CLIENT_TYPE_ID", 0, 6, "D=2") + Keys("LAST_NAME", 1, 1, "S=а"),
       "SELECT count(*) FROM CLIENTS WHERE CLIENT_TYPE_ID = 2 AND upper(LAST_NAME) LIKE upper('%а%')"},
      {"picker equal", u"CONTRACTS", {{.field = u"CLIENT_ID", .value = 1001.0, .caption = u"Иванов Сергей"}},
       Keys("CLIENT_ID", 0, 6, "D=1001"), "SELECT count(*) FROM CONTRACTS WHERE CLIENT_ID = 1001"},
      {"picker any", u"CONTRACTS", {{u"H_BLANK_RANGE_ID", 1}, {u"SIGN_DATE", 2, 40000.0}},
       Keys("H_BLANK_RANGE_ID", 5, 6, "S=") + Keys("SIGN_DATE", 2, 3, "T=40000"),
       "SELECT count(*) FROM CONTRACTS WHERE H_BLANK_RANGE_ID IS NOT NULL"},
      {"picker none", u"CONTRACTS", {{u"H_BLANK_RANGE_ID", 2}, {u"SIGN_DATE", 2, 40000.0}},
       Keys("H_BLANK_RANGE_ID", 0, 6, "S=") + Keys("SIGN_DATE", 2, 3, "T=40000"),
       "SELECT count(*) FROM CONTRACTS WHERE H_BLANK_RANGE_ID IS NULL"},
      {"picker of a table chosen per record", u"CLAIMS",
       {{.field = u"APPLICANT_ID", .value = 1001.0, .caption = u"Клиент", .table = serverdb::demo::kClients}},
       Keys("APPLICANT_ID", 0, 6, "D=1001") + Keys("APPLICANT_TABLE_ID", 0, 6, "D=106"),
       "SELECT count(*) FROM CLAIMS WHERE APPLICANT_ID = 1001 AND APPLICANT_TABLE_ID = 106"},
      {"flag ticked", u"CLIENTS", {{u"IS_VIP_BOOL", -1, true}, {u"FIRST_NAME", 1, u"е"}},
       Keys("FIRST_NAME", 1, 1, "S=е") + Keys("IS_VIP_BOOL", 0, 7, "S=1"),
       "SELECT count(*) FROM CLIENTS WHERE IS_VIP_BOOL = 1 AND upper(FIRST_NAME) LIKE upper('%е%')"},
      {"flag not ticked", u"CLIENTS", {{u"IS_VIP_BOOL"}, {u"FIRST_NAME", 1, u"е"}},
       Keys("FIRST_NAME", 1, 1, "S=е") + Keys("IS_VIP_BOOL", 0, 7, "S=0"),
       "SELECT count(*) FROM CLIENTS WHERE coalesce(IS_VIP_BOOL, 0) = 0 AND upper(FIRST_NAME) LIKE upper('%е%')"},
      {"context", u"CLAIMS", {{u"CLAIM_DOCUMENT", -1, u"заявлени"}},
       Keys("CLAIM_DOCUMENT", 0, 8, "S=заявлени") + "CLAIM_DOCUMENT_Context_Index:S=IDX_CLAIMS_DOC\n",
       "SELECT count(*) FROM CLAIMS WHERE upper(CAST(CLAIM_DOCUMENT AS TEXT)) LIKE upper('%заявлени%')"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.title);
    OpenDocked(c.table);
    Page(u"StandartTabSheet");
    for (const Input& in : c.inputs) Fill(in);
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
    MakeSearchSelector();
    ForgetConditions();
  }
}

// The header keys: the switches that are shown and ticked, the history switch, and the same
// condition keys from either sheet.
TEST_F(SelectorSearchRequest, HeaderKeysFollowTheSwitchesAndBothSheetsAgree) {
  OpenDocked(u"CLIENTS");
  Page(u"SimpleTabSheet");
  // With the external systems searched, equality is the one kind offered.
  Text(u"LAST_NAME_Simple", 0, u"Ив");
  const std::string simple = Render(Packet(), false);
  EXPECT_EQ(simple,
            "SEARCH_IN_TABLE_ID:D=106\nSEARCH_MODE:D=1\nEXT_SEARCH_ENABLED:I=1\nUSE_HISTORY:I=0\n"
            "SEARCH_IN_HISTORY_BOOL:I=0\nLAST_NAME_SEARCH_TYPE:I=0\nLAST_NAME_SEARCH_DATA_TYPE:I=1\n"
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
TEST_F(SelectorSearchRequest, SearchWeightBelowTwentyIsRefused) {
  struct WeightCase {
    const char* title;
    const char16_t* table;
    std::function<void(SelectorSearchRequest&)> fill;
    int weight;
    bool sent;
  };
  const WeightCase cases[] = {
      {"19", u"CLIENTS",
       [](SelectorSearchRequest& t) {
         t.Text(u"FIRST_NAME", 0, u"Сергей");
         t.Text(u"MIDDLE_NAME", 0, u"Петрович");
         t.Text(u"ADDRESS", 1, u"ул");
       },
       19, false},
      {"20", u"CLIENTS",
       [](SelectorSearchRequest& t) {
         t.Text(u"FIRST_NAME", 0, u"Сергей");
         t.On(u"CLIENT_TYPE_ID");
         t.C<TcxLookupComboBox>(u"dleCLIENT_TYPE_ID")->SetEditValue(Variant(1.0));
       },
       20, true},
      {"a filled context row counts 20 more", u"CLAIMS",
       [](SelectorSearchRequest& t) {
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
TEST_F(SelectorSearchRequest, RefusedValueFocusesItsEditorOnItsSheet) {
  struct Refusal {
    const char* title;
    const char16_t* table;
    std::function<void(SelectorSearchRequest&)> fill;
    const char16_t* focused;
  };
  const Refusal cases[] = {
      {"empty text", u"CLIENTS", [](SelectorSearchRequest& t) { t.Text(u"PHONE", 0, u""); }, u"edtPHONE"},
      {"context of blanks", u"CLAIMS",
       [](SelectorSearchRequest& t) {
         t.On(u"CLAIM_DOCUMENT");
         t.C<TcxTextEdit>(u"edtCLAIM_DOCUMENT")->SetText(u"   ");
       },
       u"edtCLAIM_DOCUMENT"},
      {"reference without a record", u"CONTRACTS", [](SelectorSearchRequest& t) { t.On(u"CLIENT_ID"); }, u"bdtCLIENT_ID"},
      {"date range turned round", u"CONTRACTS",
       [](SelectorSearchRequest& t) {
         t.On(u"SIGN_DATE");
         t.Kind(u"SIGN_DATE")->SetItemIndex(1);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_Beg")->SetDate(45300);
         t.Value<TcxDateEdit>(u"SIGN_DATE", u"_End")->SetDate(45000);
       },
       u"dtiSIGN_DATE_Beg"},
      {"date editor emptied", u"CONTRACTS",
       [](SelectorSearchRequest& t) {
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
TEST_F(SelectorSearchRequest, TimeOutAndEmptyAnswerAreTold) {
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

  // A fetch that gives no data set, and a reply without columns: told, nothing breaks.
  selector_->FFetchData = [](const String&, int, TDataSet*, int, bool, TPacker*) -> TDataSet* { return nullptr; };
  C<TcxButton>(u"btnSearch")->Click();
  EXPECT_EQ(ui_.Texts().back(), u"Ошибка при получении данных");
  selector_->FFetchData = [](const String&, int, TDataSet*, int, bool, TPacker*) -> TDataSet* {
    auto* bare = new TdxMemData(nullptr);
    bare->Open();
    return bare;
  };
  C<TcxButton>(u"btnSearch")->Click();
  EXPECT_EQ(ui_.Texts().back(), u"По Вашему запросу ничего не найдено");
}

// A row's value is read from the window's editor of that name wherever it stands: an editor moved
// out of its row is still read, and a control of the same name in the row that the window does not
// own is not.
TEST_F(SelectorSearchRequest, RowValueComesFromTheWindowsEditorOfItsName) {
  OpenDocked(u"CLIENTS");
  Page(u"StandartTabSheet");
  Text(u"LAST_NAME", 0, u"Иванов");
  auto* own = C<TcxTextEdit>(u"edtLAST_NAME");
  TWinControl* row = own->Parent();
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->Parent(), nullptr);
  auto stranger = std::make_unique<TcxTextEdit>(nullptr);
  stranger->SetName(u"edtLAST_NAME");
  stranger->SetParent(row);
  stranger->SetText(u"Чужой");
  own->SetParent(row->Parent());
  EXPECT_EQ(Render(Packet(), true), UpperNames(Keys("LAST_NAME", 0, 1, "S=Иванов")));
  own->SetParent(row);
  EXPECT_EQ(Render(Packet(), true), UpperNames(Keys("LAST_NAME", 0, 1, "S=Иванов")));
  stranger->SetParent(nullptr);
}

}  // namespace
}  // namespace selector_test
