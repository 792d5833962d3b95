#include "MemDataTestUtil.h"

#include "Utils/Data/FieldValues.h"

#include <gtest/gtest.h>

using namespace memdata_test;

namespace {

struct FieldCase {
  TFieldType type;
  Variant stored;
  double number;
  bool yes;
  String text;
};

}  // namespace

// Servers, template files and memory tables hold numbers and flags as numbers, booleans or text;
// every reader gives the same answer for each.
TEST(MemData, FieldReadersAgreeOnNumbersFlagsAndText) {
  const FieldCase cases[] = {
      {ftFloat, Variant(2.5), 2.5, true, u"2,5"},
      {ftFloat, Variant(0.0), 0, false, u"0"},
      {ftFloat, Variant(Null), 0, false, u""},
      {ftInteger, Variant(7), 7, true, u"7"},
      {ftBoolean, Variant(true), 1, true, u"True"},
      {ftBoolean, Variant(false), 0, false, u"False"},
      {ftBoolean, Variant(Null), 0, false, u""},
      {ftString, Variant(String(u" 1,5 ")), 1.5, false, u" 1,5 "},
      {ftString, Variant(String(u"2.5")), 2.5, false, u"2.5"},
      {ftString, Variant(String(u"1")), 1, true, u"1"},
      {ftString, Variant(String(u" true ")), 0, true, u" true "},
      {ftString, Variant(String(u"Yes")), 0, false, u"Yes"},
      {ftString, Variant(String(u"абв")), 0, false, u"абв"},
      {ftString, Variant(Null), 0, false, u""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    auto table = MakeTable({{u"V", c.type, c.type == ftString ? 20 : 0}});
    AppendRow(table.get(), {{u"V", c.stored}});
    TField* field = table->FieldByName(u"V");
    EXPECT_EQ(utils::FieldNumber(field), c.number);
    EXPECT_EQ(utils::FieldNumber(table.get(), u"v"), c.number);
    EXPECT_EQ(utils::FieldTrue(field), c.yes);
    EXPECT_EQ(utils::FieldTrue(table.get(), u"V"), c.yes);
    EXPECT_EQ(utils::ValueTrue(field->AsVariant()), c.yes);
    EXPECT_EQ(utils::FieldText(table.get(), u"V"), c.text);

    EXPECT_EQ(utils::FieldNumber(table.get(), u"Missing"), 0);
    EXPECT_FALSE(utils::FieldTrue(table.get(), u"Missing"));
    EXPECT_EQ(utils::FieldText(table.get(), u"Missing"), u"");
  }
  EXPECT_EQ(utils::FieldNumber(static_cast<const TDataSet*>(nullptr), u"V"), 0);
  EXPECT_FALSE(utils::FieldTrue(static_cast<const TField*>(nullptr)));
  EXPECT_EQ(utils::FieldText(static_cast<const TField*>(nullptr)), u"");
}
