#include "server/db/SearchRequest.h"

#include "QueryTestDb.h"
#include "Utils/Data/DataSetPacket.h"

#include <gtest/gtest.h>

namespace {

using namespace serverdb;
using querytest::Param;
using namespace querytest::kinds;

using Keys = std::vector<std::string>;

class SearchRequest : public ::testing::Test {
 protected:
  void SetUp() override { querytest::FillSample(db_); }

  // The reply's table 0 read as the client reads it.
  std::unique_ptr<TdxMemData> Search(const std::vector<Param>& params, bool quick = false) {
    TPacker request(nullptr);
    querytest::Fill(request, params);
    AnsiString text = quick ? GetQuickSearchResult(db_.Db(), request) : GetTableData(db_.Db(), request);
    TPacker reply(&text);
    auto data = std::make_unique<TdxMemData>();
    GetDataSetFromPacket(&reply, data.get(), 0, false);
    EXPECT_TRUE(reply.Exists(u"AuditID"));
    return data;
  }

  // The first column of every row, as text.
  std::vector<std::string> Found(const std::vector<Param>& params, bool quick = false) {
    auto data = Search(params, quick);
    std::vector<std::string> keys;
    // The reader puts its record number first.
    TField* key = data->Fields()->Fields(SameText(data->Fields()->Fields(0)->FieldName(), u"RECID") ? 1 : 0);
    for (data->First(); !data->Eof(); data->Next()) keys.push_back(rtl::StringToUtf8(key->AsString()));
    return keys;
  }

  int Refusal(const std::vector<Param>& params) {
    try {
      Search(params);
    } catch (const DbError& e) {
      return e.Code();
    }
    return 0;
  }

  querytest::QueryTestDb db_;
};

TEST_F(SearchRequest, EachSearchTypeOfEachDataTypeFindsItsRows) {
  struct Case {
    const char* what;
    std::vector<Param> params;
    Keys keys;
  };
  const std::u16string clients = u"106";
  const Case cases[] = {
      {"whole table", {{u"Search_In_Table_ID", D, clients}}, {"1001", "1002", "1003", "1004"}},
      {"key equal", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_ID_Search_Type", I, u"0"},
                     {u"CLIENT_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_ID_Search_Value", D, u"1002"}}, {"1002"}},
      {"key 0: the structure only", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_ID_Search_Type", I, u"0"},
                     {u"CLIENT_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_ID_Search_Value", D, u"0"}}, {}},
      {"key as text", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_ID_Search_Type", I, u"0"},
                     {u"CLIENT_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_ID_Search_Value", S, u"1003"}}, {"1003"}},
      {"list", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_ID_Search_Type", I, u"4"},
                {u"CLIENT_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_ID_Search_Value", S, u" 1001,1004"}},
       {"1001", "1004"}},
      {"reference any", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_TYPE_ID_Search_Type", I, u"5"},
                         {u"CLIENT_TYPE_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_TYPE_ID_Search_Value", S, u""}},
       {"1001", "1002", "1003"}},
      {"reference noone", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_TYPE_ID_Search_Type", I, u"0"},
                           {u"CLIENT_TYPE_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_TYPE_ID_Search_Value", S, u""}},
       {"1004"}},
      {"text equal ignores case", {{u"Search_In_Table_ID", D, clients}, {u"LAST_NAME_Search_Type", I, u"0"},
                                   {u"LAST_NAME_Search_Data_Type", I, u"1"}, {u"LAST_NAME_Search_Value", S, u"ИВАНОВ"}},
       {"1001"}},
      {"text contains", {{u"Search_In_Table_ID", D, clients}, {u"LAST_NAME_Search_Type", I, u"1"},
                         {u"LAST_NAME_Search_Data_Type", I, u"1"}, {u"LAST_NAME_Search_Value", S, u"ванов"}},
       {"1001", "1004"}},
      {"text begins", {{u"Search_In_Table_ID", D, clients}, {u"LAST_NAME_Search_Type", I, u"2"},
                       {u"LAST_NAME_Search_Data_Type", I, u"1"}, {u"LAST_NAME_Search_Value", S, u"пет"}},
       {"1002"}},
      {"text ends", {{u"Search_In_Table_ID", D, clients}, {u"LAST_NAME_Search_Type", I, u"3"},
                     {u"LAST_NAME_Search_Data_Type", I, u"1"}, {u"LAST_NAME_Search_Value", S, u"ова"}},
       {"1002", "1004"}},
      {"exact text field keeps case", {{u"Search_In_Table_ID", D, clients}, {u"IIN_Search_Type", I, u"0"},
                                       {u"IIN_Search_Data_Type", I, u"1"}, {u"IIN_Search_Value", S, u"900202400456"}},
       {"1002"}},
      {"a percent sign is a letter", {{u"Search_In_Table_ID", D, clients}, {u"NOTES_Search_Type", I, u"1"},
                                      {u"NOTES_Search_Data_Type", I, u"2"}, {u"NOTES_Search_Value", S, u"0%"}},
       {"1003"}},
      {"date equal", {{u"Search_In_Table_ID", D, clients}, {u"BIRTH_DATE_Search_Type", I, u"0"},
                      {u"BIRTH_DATE_Search_Data_Type", I, u"3"}, {u"BIRTH_DATE_Search_Value", T, u"32906.0"}},
       {"1002"}},  // 02.02.1990
      {"date period", {{u"Search_In_Table_ID", D, clients}, {u"BIRTH_DATE_Search_Type", I, u"1"},
                       {u"BIRTH_DATE_Search_Data_Type", I, u"3"}, {u"BIRTH_DATE_Search_Value_Beg", T, u"31048"},
                       {u"BIRTH_DATE_Search_Value_End", T, u"32906.75"}},
       {"1001", "1002"}},  // 01.01.1985 .. 02.02.1990, both ends in
      {"date from", {{u"Search_In_Table_ID", D, clients}, {u"BIRTH_DATE_Search_Type", I, u"2"},
                     {u"BIRTH_DATE_Search_Data_Type", I, u"3"}, {u"BIRTH_DATE_Search_Value", T, u"31048.5"}},
       {"1001", "1002"}},  // from 01.01.1985, whatever the time
      {"date-time up to", {{u"Search_In_Table_ID", D, clients}, {u"INPUT_DATE_Search_Type", I, u"3"},
                           {u"INPUT_DATE_Search_Data_Type", I, u"4"}, {u"INPUT_DATE_Search_Value", T, u"45356.5"}},
       {"1001"}},  // 05.03.2024 12:00
      {"boolean yes", {{u"Search_In_Table_ID", D, clients}, {u"IS_VIP_BOOL_Search_Type", I, u"0"},
                       {u"IS_VIP_BOOL_Search_Data_Type", I, u"7"}, {u"IS_VIP_BOOL_Search_Value", S, u"1"}},
       {"1001"}},
      {"boolean no takes empty", {{u"Search_In_Table_ID", D, clients}, {u"IS_VIP_BOOL_Search_Type", I, u"0"},
                                  {u"IS_VIP_BOOL_Search_Data_Type", I, u"7"}, {u"IS_VIP_BOOL_Search_Value", S, u"0"}},
       {"1002", "1003", "1004"}},
      {"context", {{u"Search_In_Table_ID", D, clients}, {u"PHOTO_Search_Type", I, u"0"},
                   {u"PHOTO_Search_Data_Type", I, u"8"}, {u"PHOTO_Search_Value", S, u"ПАСПОРТ"},
                   {u"PHOTO_Context_Index", S, u"IDX_CLIENTS_PHOTO"}},
       {"1001"}},
      {"integer range", {{u"Search_In_Table_ID", D, u"109"}, {u"PAYMENTS_COUNT_Search_Type", I, u"1"},
                         {u"PAYMENTS_COUNT_Search_Data_Type", I, u"5"}, {u"PAYMENTS_COUNT_Search_Value_Beg", I, u"2"},
                         {u"PAYMENTS_COUNT_Search_Value_End", I, u"12"}},
       {"2001", "2003"}},
      {"number at least", {{u"Search_In_Table_ID", D, u"109"}, {u"PREMIUM_Search_Type", I, u"2"},
                           {u"PREMIUM_Search_Data_Type", I, u"6"}, {u"PREMIUM_Search_Value", D, u"300"}},
       {"2001", "2002"}},
      {"range pair contains", {{u"Search_In_Table_ID", D, u"107"}, {u"NUMBER_BEG_Search_Type", I, u"0"},
                               {u"NUMBER_BEG_Search_Data_Type", I, u"6"}, {u"NUMBER_BEG_Search_Value", D, u"250"},
                               {u"NUMBER_BEG.RangeBool", I, u"1"}},
       {"3002"}},
      {"range pair crosses", {{u"Search_In_Table_ID", D, u"107"}, {u"NUMBER_BEG_Search_Type", I, u"1"},
                              {u"NUMBER_BEG_Search_Data_Type", I, u"6"}, {u"NUMBER_BEG_Search_Value_Beg", D, u"150"},
                              {u"NUMBER_BEG_Search_Value_End", D, u"210"}, {u"NUMBER_BEG.RangeBool", I, u"1"}},
       {"3001", "3002"}},
      {"history table", {{u"Search_In_Table_ID", D, u"107"}, {u"USE_HISTORY", I, u"1"}}, {"1"}},
      {"tree rows bring their children", {{u"Search_In_Table_ID", D, u"29"}, {u"SETTLEMENT_ID_Search_Type", I, u"0"},
                                          {u"SETTLEMENT_ID_Search_Value", D, u"1"}, {u"TREE_SEARCH_ENABLED", I, u"1"}},
       {"1", "2", "3"}},
      {"child rows of the rows found", {{u"Search_In_Table_ID", D, clients}, {u"CLIENT_ID_Search_Type", I, u"0"},
                                        {u"CLIENT_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_ID_Search_Value", D, u"1001"},
                                        {u"Sub_Table_ID", D, u"109"}},
       {"2001", "2002"}},
      {"grand-child through two references", {{u"Search_In_Table_ID", D, u"101"}, {u"CLIENT_TYPE_ID_Search_Type", I, u"0"},
                                              {u"CLIENT_TYPE_ID_Search_Value", D, u"1"}, {u"Sub_Table_ID", D, clients},
                                              {u"Sub_Sub_Table_ID", D, u"109"}},
       {"2001", "2002", "2003"}},
      {"search by link", {{u"Search_In_Table_ID", D, clients}, {u"Sub_Table_ID", D, u"109"},
                          {u"Dont_Use_Standart_Relation_Bool", I, u"1"}, {u"Additional_From", S, u",\nCLIENT_TYPES tab200"},
                          {u"Additional_Condition", S, u"\ntab99.CLIENT_ID = tab100.CLIENT_ID AND\ntab200.CLIENT_TYPE_ID = tab99.CLIENT_TYPE_ID AND tab200.CLIENT_TYPE = 'Юридическое лицо' "}},
       {"2004"}},
      {"lookup filter", {{u"Search_In_Table_ID", D, clients}, {u"Search_Where", S, u"CLIENT_TYPE_ID = 1 AND IS_VIP_BOOL = 0"}},
       {"1002"}},
      {"export condition", {{u"Search_In_Table_ID", D, clients},
                            {u"Additional_Condition", S, u"tab99.INPUT_DATE > TO_DATE('05.03.2024 12:00:00','dd.mm.yyyy hh24:mi:ss')"}},
       {"1002"}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Found(c.params), c.keys) << c.what;
    } catch (const DbError& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

TEST_F(SearchRequest, RowsCarryTypedValuesDisplayTextsAndComputedFields) {
  auto data = Search({{u"Search_In_Table_ID", D, u"106"}, {u"CLIENT_ID_Search_Type", I, u"0"},
                      {u"CLIENT_ID_Search_Value", D, u"1001"}});
  ASSERT_EQ(data->RecordCount(), 1);
  auto field = [&](const char16_t* name) { return data->FieldByName(name); };
  EXPECT_EQ(field(u"CLIENT_ID")->DataType(), ftFloat);
  EXPECT_EQ(field(u"CLIENT_ID")->AsFloat(), 1001);
  EXPECT_EQ(field(u"LAST_NAME")->AsString(), u"Иванов");
  EXPECT_EQ(field(u"CLIENT_TYPE")->AsString(), u"Физическое лицо");  // the link's display text
  EXPECT_EQ(field(u"FULL_NAME")->AsString(), u"Иванов Иван");
  EXPECT_EQ(field(u"BIRTH_DATE")->DataType(), ftDateTime);
  EXPECT_DOUBLE_EQ(field(u"BIRTH_DATE")->AsFloat(), 31048);
  EXPECT_NEAR(field(u"INPUT_DATE")->AsFloat(), 45356 + (10 * 60 + 15) / 1440.0, 1e-9);
  EXPECT_EQ(field(u"IS_VIP_BOOL")->AsInteger(), 1);
  EXPECT_EQ(field(u"PHOTO")->DataType(), ftBlob);
  EXPECT_TRUE(field(u"PHOTO")->IsNull());  // blobs travel through GetBlob

  auto contracts = Search({{u"Search_In_Table_ID", D, u"109"}, {u"CONTRACT_ID_Search_Type", I, u"0"},
                           {u"CONTRACT_ID_Search_Value", D, u"2001"}});
  EXPECT_EQ(contracts->FieldByName(u"CLIENT")->AsString(), u"Иванов Иван, ИИН 850101300123");
  EXPECT_DOUBLE_EQ(contracts->FieldByName(u"PREMIUM")->AsFloat(), 1500.5);
  // A company has no first name: its blank goes with it, and the comma follows the name.
  db_.Db().Exec("UPDATE CLIENTS SET LAST_NAME = 'АО \"Энергосбыт\"', FIRST_NAME = NULL WHERE CLIENT_ID = 1001");
  contracts = Search({{u"Search_In_Table_ID", D, u"109"}, {u"CONTRACT_ID_Search_Type", I, u"0"},
                      {u"CONTRACT_ID_Search_Value", D, u"2001"}});
  EXPECT_EQ(contracts->FieldByName(u"CLIENT")->AsString(), u"АО \"Энергосбыт\", ИИН 850101300123");

  // A new-record request still gives every column.
  auto empty = Search({{u"Search_In_Table_ID", D, u"106"}, {u"CLIENT_ID_Search_Type", I, u"0"},
                       {u"CLIENT_ID_Search_Data_Type", I, u"6"}, {u"CLIENT_ID_Search_Value", D, u"0"}});
  EXPECT_EQ(empty->RecordCount(), 0);
  EXPECT_NE(empty->FindField(u"FULL_NAME"), nullptr);
  EXPECT_NE(empty->FindField(u"CLIENT_TYPE"), nullptr);

  auto preview = Search({{u"Search_In_Table_ID", D, u"106"}, {u"CLIENT_ID_Search_Type", I, u"0"},
                         {u"CLIENT_ID_Search_Value", D, u"1002"}, {u"Only_Record_Preview_Fields", I, u"1"}});
  EXPECT_EQ(preview->FindField(u"NOTES"), nullptr);
  EXPECT_EQ(preview->FieldByName(u"CLIENT")->AsString(), u"Петрова Анна, ИИН 900202400456");

  auto res = Search({{u"Search_In_Table_ID", D, u"106"}, {u"Additional_Select_Condition", S, u"upper(LAST_NAME) as Res "},
                     {u"Additional_Condition", S, u"tab99.CLIENT_ID=1004"}});
  EXPECT_EQ(res->FieldByName(u"Res")->AsString(), u"ИВАНОВА");
}

TEST_F(SearchRequest, QuickSearchMatchesPreviewAndSimpleSearchTexts) {
  EXPECT_EQ(Found({{u"Search_In_Table_ID", D, u"106"}, {u"Search_String", S, u"иван "}}, true),
            (Keys{"1001", "1004"}));
  EXPECT_EQ(Found({{u"Search_In_Table_ID", D, u"106"}, {u"Search_String", S, u"400456"}}, true), (Keys{"1002"}));
  EXPECT_TRUE(Found({{u"Search_In_Table_ID", D, u"106"}, {u"Search_String", S, u"%"}}, true).empty());
  auto data = Search({{u"Search_In_Table_ID", D, u"106"}, {u"Search_String", S, u"Сидоров"}}, true);
  EXPECT_EQ(data->FieldByName(u"CLIENT")->AsString(), u"Сидоров Пётр, ИИН 750303500789");
}

TEST_F(SearchRequest, BadInputIsRefusedWithACodeAndNeverRuns) {
  struct Case {
    const char* what;
    std::vector<Param> params;
    int code;
  };
  const Case cases[] = {
      {"no table", {{u"CLIENT_ID_Search_Type", I, u"0"}}, kErrBadRequest},
      {"unknown table", {{u"Search_In_Table_ID", D, u"999"}}, kErrUnknownTable},
      {"table id with a fraction", {{u"Search_In_Table_ID", D, u"106.5"}}, kErrWrongType},
      {"table id as SQL", {{u"Search_In_Table_ID", S, u"106 OR 1=1"}}, kErrWrongType},
      {"unknown field", {{u"Search_In_Table_ID", D, u"106"}, {u"PASSWORD_HASH_Search_Type", I, u"0"},
                         {u"PASSWORD_HASH_Search_Value", S, u"x"}}, kErrUnknownField},
      {"unknown field, value only", {{u"Search_In_Table_ID", D, u"106"}, {u"NOPE_Search_Value", S, u"x"}},
       kErrUnknownField},
      {"SQL in a number value", {{u"Search_In_Table_ID", D, u"106"}, {u"CLIENT_ID_Search_Type", I, u"0"},
                                 {u"CLIENT_ID_Search_Value", S, u"1; DROP TABLE CLIENTS"}}, kErrWrongType},
      {"SQL in a list", {{u"Search_In_Table_ID", D, u"106"}, {u"CLIENT_ID_Search_Type", I, u"4"},
                         {u"CLIENT_ID_Search_Value", S, u"1) OR (1=1"}}, kErrWrongType},
      {"text in a date", {{u"Search_In_Table_ID", D, u"106"}, {u"BIRTH_DATE_Search_Type", I, u"0"},
                          {u"BIRTH_DATE_Search_Value", S, u"вчера"}}, kErrWrongType},
      {"text in a boolean", {{u"Search_In_Table_ID", D, u"106"}, {u"IS_VIP_BOOL_Search_Type", I, u"0"},
                             {u"IS_VIP_BOOL_Search_Value", S, u"2"}}, kErrWrongType},
      {"data type against the field", {{u"Search_In_Table_ID", D, u"106"}, {u"LAST_NAME_Search_Type", I, u"0"},
                                       {u"LAST_NAME_Search_Data_Type", I, u"3"}, {u"LAST_NAME_Search_Value", D, u"1"}},
       kErrWrongType},
      {"unknown search type", {{u"Search_In_Table_ID", D, u"106"}, {u"LAST_NAME_Search_Type", I, u"9"},
                               {u"LAST_NAME_Search_Value", S, u"x"}}, kErrWrongType},
      {"context without its index", {{u"Search_In_Table_ID", D, u"106"}, {u"PHOTO_Search_Type", I, u"0"},
                                     {u"PHOTO_Search_Data_Type", I, u"8"}, {u"PHOTO_Search_Value", S, u"x"}},
       kErrUnknownField},
      {"condition with a statement", {{u"Search_In_Table_ID", D, u"106"},
                                      {u"Additional_Condition", S, u"1=1; DELETE FROM CLIENTS"}}, kErrBadFragment},
      {"condition reading passwords", {{u"Search_In_Table_ID", D, u"106"},
                                       {u"Search_Where", S, u"CLIENT_ID IN (SELECT USER_ID FROM USERS)"}}, kErrBadFragment},
      {"select item with a second column", {{u"Search_In_Table_ID", D, u"106"},
                                            {u"Additional_Select_Condition", S, u"1 as Res, (SELECT PASSWORD_HASH FROM USERS)"}},
       kErrBadFragment},
      {"from of an unknown table", {{u"Search_In_Table_ID", D, u"106"}, {u"Sub_Table_ID", D, u"109"},
                                    {u"Dont_Use_Standart_Relation_Bool", I, u"1"}, {u"Additional_From", S, u", USERS2 tab200"}},
       kErrUnknownTable},
      {"from without a search by link", {{u"Search_In_Table_ID", D, u"106"}, {u"Additional_From", S, u", USERS tab200"}},
       kErrBadFragment},
      {"unrelated sub table", {{u"Search_In_Table_ID", D, u"107"}, {u"Sub_Table_ID", D, u"109"}}, kErrUnknownTable},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.params), c.code) << c.what;
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM CLIENTS"), 4);

  // A text value is only ever a value.
  EXPECT_TRUE(Found({{u"Search_In_Table_ID", D, u"106"}, {u"LAST_NAME_Search_Type", I, u"1"},
                    {u"LAST_NAME_Search_Value", S, u"'; DROP TABLE CLIENTS; --"}})
                  .empty());
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM CLIENTS"), 4);
}

}  // namespace
