// The functions print templates call, over real Ice against the demo database: the part of a text
// they return, the records they read by link, by condition and through a server function, and what
// a template sees of them.

#include "PrintingFixture.h"

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/DataModule.h"

namespace {

using namespace printing_test;

Variant Args(std::initializer_list<Variant> values) {
  Variant array = VarArrayCreate(0, static_cast<int>(values.size()) - 1);
  int i = 0;
  for (const Variant& v : values) array[i++] = v;
  return array;
}

String Call(const String& name, std::initializer_list<Variant> values) {
  Variant args = Args(values);
  return reports::ReportUserFunction(name, args).AsString();
}

TEST(ReportFunctions, APartOfTheTextAndOfTheAmountInWords) {
  struct Case {
    int start, length;
    const char16_t* text;
    const char16_t* amount;
  } cases[] = {
      {0, 0, u"Алматы, ул. Абая", u""},   // below 1: the whole text; the amount still cuts
      {-3, 5, u"Алматы, ул. Абая", u"Алмат"},
      {1, 6, u"Алматы", u"Алматы"},
      {9, 100, u"ул. Абая", u"ул. Абая"},
      {17, 1, u"", u""},  // beyond the end
      {16, 1, u"я", u"я"},
      {3, 0, u"", u""},
      {3, -1, u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reports::PartOfText(u"Алматы, ул. Абая", c.start, c.length), c.text) << c.start << " " << c.length;
    EXPECT_EQ(reports::PartOfAmountText(u"Алматы, ул. Абая", c.start, c.length), c.amount) << c.start << " " << c.length;
  }
}

TEST(ReportFunctions, AreDeclaredInTheirOrderUnderTheCoreCategory) {
  TfrxReport report(nullptr);
  reports::RegisterReportFunctions(report);
  std::vector<String> names;
  for (const frx::TFunctionDecl& f : report.Functions()) {
    names.push_back(f.Name);
    EXPECT_EQ(f.Category, u"Ядро");
  }
  EXPECT_EQ(names, (std::vector<String>{u"GetClientAddress", u"ConvertAmountToText", u"MonthToText", u"GetFieldByLink",
                                         u"GetFieldByCondition", u"GetFunctionResult"}));
  EXPECT_EQ(report.Functions()[1].Description, u"Конвретирует сумму в текст(сумма прописью)");
}

TEST(ReportFunctions, AmountsAndMonthsInWordsAskNoServer) {
  const String words = Call(u"CONVERTAMOUNTTOTEXT", {1234.5, 0, 100});
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.substr(0, 6), u"Одна т") << "the capital stays; position 0 counts as 1";
  EXPECT_LE(words.size(), 100u);
  EXPECT_EQ(Call(u"CONVERTAMOUNTTOTEXT", {1234.5, 1, 0}), u"");
  EXPECT_EQ(Call(u"CONVERTAMOUNTTOTEXT", {1234.5, 3, 4}), words.substr(2, 4));
  // An amount of the currency type goes in exactly, not through a binary fraction of it.
  const String largest = Call(u"CONVERTAMOUNTTOTEXT", {Variant(Currency::FromScaled(999999999999999900)), 0, 250});
  EXPECT_TRUE(largest.starts_with(u"Девяносто девять триллионов")) << rtl::StringToUtf8(largest);
  EXPECT_TRUE(largest.ends_with(u"девяносто девять тенге 99 тиын")) << rtl::StringToUtf8(largest);
  EXPECT_EQ(Call(u"MONTHTOTEXT", {Variant::FromDateTime(EncodeDate(2024, 3, 15))}), u"Март");
  EXPECT_EQ(Call(u"GETCLIENTADDRES", {1001, 0, 0}), u"") << "a name outside the set";
  EXPECT_EQ(Call(u"monthtotext", {Variant::FromDateTime(EncodeDate(2024, 3, 15))}), u"") << "names are compared exactly";
}

class ReportFunctionsOverIce : public PrintingFixture {};

TEST_F(ReportFunctionsOverIce, ReadRecordsByLinkConditionAndServerFunction) {
  const String address = rtl::Utf8ToString(Text("SELECT ADDRESS FROM CLIENTS WHERE CLIENT_ID = 1005"));
  ASSERT_GT(address.size(), 10u);
  struct Case {
    const char16_t* name;
    std::vector<Variant> args;
    String expected;
  } cases[] = {
      {u"GETCLIENTADDRESS", {1005, 0, 0}, address},
      {u"GETCLIENTADDRESS", {1005, 1, 10}, address.substr(0, 10)},
      {u"GETCLIENTADDRESS", {1005, 100, 10}, u""},
      {u"GETCLIENTADDRESS", {999999, 0, 0}, u""},  // no such client
      {u"GETFIELDBYLINK", {u"clients", u"LAST_NAME", 1001, 0, 0},
       rtl::Utf8ToString(Text("SELECT LAST_NAME FROM CLIENTS WHERE CLIENT_ID = 1001"))},
      {u"GETFIELDBYLINK", {u"NO_SUCH_TABLE", u"LAST_NAME", 1001, 0, 0}, u""},
      {u"GETFIELDBYCONDITION", {u"CONTRACTS", u"CONTRACT_NUMBER", u"tab99.CONTRACT_ID = 2002", 4, 4}, u"2024"},
      {u"GETFIELDBYCONDITION", {u"CONTRACTS", u"CONTRACT_NUMBER", u"tab99.CONTRACT_ID = -5", 0, 0}, u""},
      {u"GETFUNCTIONRESULT", {u"MONTHS_BETWEEN(TO_DATE('01.07.2024'), TO_DATE('01.01.2024'))", 0, 0}, u"6"},
  };
  WrapSearches();
  for (const Case& c : cases) {
    Variant args = VarArrayCreate(0, static_cast<int>(c.args.size()) - 1);
    for (std::size_t i = 0; i < c.args.size(); ++i) args[static_cast<int>(i)] = c.args[i];
    EXPECT_EQ(reports::ReportUserFunction(c.name, args).AsString(), c.expected) << rtl::StringToUtf8(c.name);
  }
  // What was sent: the unknown table as id 0, and the user's own row for the server function.
  const std::vector<std::string> sent = Searches();
  ASSERT_EQ(sent.size(), std::size(cases));
  AnsiString unknownText = sent[5];
  TPacker unknown(&unknownText);
  EXPECT_EQ(unknown.GetDouble(u"Search_In_Table_ID"), 0);
  AnsiString functionText = sent[8];
  TPacker function(&functionText);
  EXPECT_EQ(function.GetString(u"Additional_Condition"), u"tab99.USER_ID=" + FloatToStr(info_.UserID));
  EXPECT_EQ(function.GetString(u"Additional_Select_Condition"),
            u"MONTHS_BETWEEN(TO_DATE('01.07.2024'), TO_DATE('01.01.2024')) as Res ");
  EXPECT_EQ(function.GetDouble(u"Search_In_Table_ID"), GetTableId(u"USERS"));
}

TEST_F(ReportFunctionsOverIce, TheUsersIdIsSentWithoutDecimals) {
  info_.UserID = 15;
  WrapSearches();
  Call(u"GETFUNCTIONRESULT", {u"MONTHS_BETWEEN(SYSDATE, SYSDATE)", 0, 0});
  ASSERT_EQ(Searches().size(), 1u);
  AnsiString text = Searches()[0];
  TPacker sent(&text);
  EXPECT_EQ(sent.GetString(u"Additional_Condition"), u"tab99.USER_ID=15");
}

TEST_F(ReportFunctionsOverIce, AWrongFieldNameStopsTheReportWithTheFieldsName) {
  Variant args = Args({u"CLIENTS", u"NO_SUCH_FIELD", 1001, 0, 0});
  EXPECT_THROW(reports::ReportUserFunction(u"GETFIELDBYLINK", args), Exception);

  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  report->LoadFromString(
      "<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"10\">"
      "<Text name=\"Address\" width=\"100\" height=\"6\">{GetClientAddress(1005, 1, 10)}</Text>"
      "<Text name=\"Wrong\" top=\"6\" width=\"100\" height=\"6\">{GetFieldByLink('CLIENTS', 'NO_SUCH_FIELD', 1001, 0, 0)}</Text>"
      "</Band></Page></PrintTemplate>");
  reports::RegisterReportFunctions(*report);
  report->OnUserFunction = TfrxUserFunctionEvent(&reports::ReportUserFunction);
  try {
    report->PrepareReport(true);
    ADD_FAILURE() << "prepared";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find(u"NO_SUCH_FIELD"), String::npos) << rtl::StringToUtf8(e.Message());
  }
  // Without the wrong field the template prints the address's first ten characters.
  report->LoadFromString(
      "<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"10\">"
      "<Text name=\"Address\" width=\"100\" height=\"6\">[{GetClientAddress(1005, 1, 10)}]</Text>"
      "</Band></Page></PrintTemplate>");
  ASSERT_TRUE(report->PrepareReport(true));
  const String address = rtl::Utf8ToString(Text("SELECT ADDRESS FROM CLIENTS WHERE CLIENT_ID = 1005"));
  EXPECT_NE(PagesText(report->PreviewPages()->Document()).find(u"[" + address.substr(0, 10) + u"]"), String::npos);
}

}  // namespace
