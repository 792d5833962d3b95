/*
 * Pins down the fixed values of the data layer by comparing its results with literal numbers,
 * names and byte dumps written out in the tests. Most tests walk a table of cases and run one
 * conversion or one field creation per row. The conversion tests also feed the result back through
 * the opposite call, so both directions must agree. The tests share no state, and fields are made
 * without a dataset, so nothing here needs an open table or a particular order.
 */
#include "Platform/Db/DataSet.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testing_support::Hex;

TEST(Db, FieldTypeNumbersAndNamesAreFixed) {
  struct Case {
    TFieldType type;
    int number;
    const char16_t* name;
  };
  const Case cases[] = {{ftUnknown, 0, u"Unknown"},     {ftString, 1, u"String"},       {ftAutoInc, 14, u"AutoInc"},
                        {ftBlob, 15, u"Blob"},          {ftWideString, 24, u"WideString"}, {ftLargeint, 25, u"Largeint"},
                        {ftOraBlob, 30, u"OraBlob"},    {ftGuid, 35, u"Guid"},          {ftWideMemo, 39, u"WideMemo"},
                        {ftShortint, 43, u"Shortint"},  {ftExtended, 45, u"Extended"},  {ftStream, 48, u"Stream"}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.type), c.number);
    EXPECT_EQ(db::FieldTypeName(c.type), c.name);
  }
}

// A null class name marks a type for which CreateField must return null rather than a generic
// field. For the others the name is checked twice: on the field itself, and on a second object
// made through its ClassType, so the class reference must construct the same class.
TEST(Db, EachTypeHasItsDefaultFieldClass) {
  struct Case {
    TFieldType type;
    const char16_t* className;  // nullptr: no class
  };
  const Case cases[] = {
      {ftString, u"TStringField"},       {ftSmallint, u"TSmallintField"},     {ftInteger, u"TIntegerField"},
      {ftWord, u"TWordField"},           {ftBoolean, u"TBooleanField"},       {ftFloat, u"TFloatField"},
      {ftCurrency, u"TCurrencyField"},   {ftBCD, u"TBCDField"},               {ftDate, u"TDateField"},
      {ftTime, u"TTimeField"},           {ftDateTime, u"TDateTimeField"},     {ftAutoInc, u"TAutoIncField"},
      {ftBlob, u"TBlobField"},           {ftMemo, u"TMemoField"},             {ftGraphic, u"TGraphicField"},
      {ftFmtMemo, u"TBlobField"},        {ftParadoxOle, u"TBlobField"},       {ftDBaseOle, u"TBlobField"},
      {ftTypedBinary, u"TBlobField"},    {ftWideString, u"TWideStringField"}, {ftLargeint, u"TLargeintField"},
      {ftGuid, u"TGuidField"},           {ftTimeStamp, u"TSQLTimeStampField"}, {ftFMTBcd, u"TFMTBCDField"},
      {ftWideMemo, u"TWideMemoField"},   {ftShortint, u"TShortintField"},     {ftByte, u"TByteField"},
      {ftExtended, u"TExtendedField"},   {ftUnknown, nullptr},                {ftBytes, nullptr},
      {ftADT, nullptr},                  {ftOraBlob, nullptr},                {ftStream, nullptr}};
  for (const Case& c : cases) {
    // With no owner passed in, the test owns the field and the unique_ptr frees it.
    std::unique_ptr<TField> f(db::CreateField(c.type, nullptr));
    if (c.className == nullptr) {
      EXPECT_EQ(f, nullptr) << static_cast<int>(c.type);
      continue;
    }
    ASSERT_NE(f, nullptr) << static_cast<int>(c.type);
    EXPECT_EQ(f->ClassName(), c.className);
    EXPECT_EQ(f->DataType(), c.type);  // the plain blob types keep their own type
    EXPECT_EQ(f->IsBlob(), db::IsBlobType(c.type));
    EXPECT_EQ(std::unique_ptr<TComponent>(f->ClassType().Create(nullptr))->ClassName(), c.className);
  }
}

TEST(Db, ValueWidthsFollowTheStoredForms) {
  struct Case {
    TFieldType type;
    int size;
    int width;
  };
  // Text widths include a terminator: a string of 30 takes 30 + 1 bytes, a wide string of 10 takes
  // (10 + 1) * 2 = 22. The 34 bytes of the two decimal types equal the record dumped in the packed
  // decimal test. A size of 0 here means SetSize is not called and the field keeps the size it was
  // created with.
  const Case cases[] = {{ftString, 30, 31},  {ftWideString, 10, 22}, {ftGuid, 38, 39}, {ftSmallint, 0, 2},
                        {ftWord, 0, 2},      {ftBoolean, 0, 2},      {ftInteger, 0, 4}, {ftAutoInc, 0, 4},
                        {ftDate, 0, 4},      {ftTime, 0, 4},         {ftFloat, 0, 8},   {ftCurrency, 0, 8},
                        {ftDateTime, 0, 8},  {ftLargeint, 0, 8},     {ftExtended, 0, 10}, {ftTimeStamp, 0, 16},
                        {ftBCD, 0, 34},      {ftFMTBcd, 0, 34},      {ftShortint, 0, 1}, {ftByte, 0, 1},
                        {ftBlob, 0, 0}};
  for (const Case& c : cases) {
    std::unique_ptr<TField> f(db::CreateField(c.type, nullptr));
    if (c.size > 0) f->SetSize(c.size);
    EXPECT_EQ(f->DataSize(), c.width) << static_cast<int>(c.type);
  }
}

TEST(Db, AmountsAsPackedDecimals) {
  // The dump starts with the precision, 0x20 = 32 digits, then the byte of sign and places, 4. The
  // digits follow two to a byte: 28 integer digits fill 14 bytes, the last being 12, and the four
  // decimals 3400 fill the next two.
  const db::TBcd bcd = db::CurrToBcd(Currency(12.34));
  const std::string bytes(reinterpret_cast<const char*>(&bcd), sizeof bcd);
  EXPECT_EQ(Hex(bytes), "20 04 00 00 00 00 00 00 00 00 00 00 00 00 00 12 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // 0x84 is the sign bit 0x80 together with the 4 decimal places.
  EXPECT_EQ(db::CurrToBcd(Currency(-1)).SignSpecialPlaces, 0x84);

  // INT64_MAX and 1 are the largest amount and the smallest step of 0.0001 in scaled units, so the
  // round trip must be exact at both ends.
  for (Currency c : {Currency(0), Currency(-98765.4321), Currency::FromScaled(INT64_MAX), Currency::FromScaled(1)}) {
    Currency back;
    ASSERT_TRUE(db::BcdToCurr(db::CurrToBcd(c), back));
    EXPECT_EQ(back, c);
  }
  // Six places in the record: rounded to four, halves to even.
  db::TBcd six = db::DoubleToBcd(1.234565);
  // 1.234565 is 12345.65 ten-thousandths, which goes up to 12346.
  Currency rounded;
  ASSERT_TRUE(db::BcdToCurr(six, rounded));
  EXPECT_EQ(rounded.Scaled(), 12346);
  EXPECT_DOUBLE_EQ(db::BcdToDouble(db::DoubleToBcd(-0.000125)), -0.000125);
  // Thirty integer digits do not fit an amount.
  db::TBcd huge = db::CurrToBcd(Currency(1), 32, 0);
  // With 0 places all 32 digits are integer ones and the first byte holds the top two, so the
  // value is near 9.9e31, while a Currency ends near 9.2e14.
  huge.Fraction[0] = 0x99;
  Currency ignored;
  EXPECT_FALSE(db::BcdToCurr(huge, ignored));
}

TEST(Db, ExtendedRealsInTheX87ByteForm) {
  std::uint8_t b[10];
  // The form is little-endian: eight mantissa bytes with an explicit leading one, then sign and
  // exponent biased by 16383. So 1.0 ends in 3FFF, and -2.5 = -1.25 * 2 has mantissa byte A0 and
  // C000, the sign bit plus 4000.
  db::DoubleToExtended(1.0, b);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(b), 10)), "00 00 00 00 00 00 00 80 FF 3F");
  db::DoubleToExtended(-2.5, b);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(b), 10)), "00 00 00 00 00 00 00 A0 00 C0");
  for (double v : {0.0, -0.0, 1e-310, 123456.789, -1e300, std::numeric_limits<double>::infinity()}) {
    db::DoubleToExtended(v, b);
    const double back = db::ExtendedToDouble(b);
    EXPECT_EQ(back, v);
    // -0.0 compares equal to 0.0, so the sign needs its own check.
    EXPECT_EQ(std::signbit(back), std::signbit(v));
  }
  db::DoubleToExtended(std::nan(""), b);
  EXPECT_TRUE(std::isnan(db::ExtendedToDouble(b)));
}

TEST(Db, DatesAndTimesAsDayNumbersAndMilliseconds) {
  struct Case {
    TDateTime value;
    std::int32_t date;
    std::int32_t time;
  };
  // Dates count from 1 for 1 January of year 1, which puts TDateTime 0 at 693594. In a negative
  // value the fraction still counts forward from midnight: -1.25 is day -1 plus a quarter day,
  // 21600000 ms.
  const Case cases[] = {{0, 693594, 0},
                        {EncodeDate(2000, 1, 1) + 0.5, 730120, 43200000},
                        {-1.25, 693593, 21600000},  // 29.12.1899 06:00
                        {EncodeDate(1, 1, 1), 1, 0}};
  for (const Case& c : cases) {
    const db::TTimeStamp ts = db::DateTimeToTimeStamp(c.value);
    EXPECT_EQ(ts.Date, c.date);
    EXPECT_EQ(ts.Time, c.time);
    EXPECT_DOUBLE_EQ(db::TimeStampToDateTime(ts), c.value);
    EXPECT_EQ(db::MSecsToTimeStamp(db::TimeStampToMSecs(ts)).Date, c.date);
  }
  // Milliseconds no date can have, as a damaged stream holds them, give day 0.
  for (double msecs : {4.7e299, -4.7e299, std::nan("")}) EXPECT_EQ(db::MSecsToTimeStamp(msecs).Date, 0);
  const TDateTime dt = EncodeDate(2023, 7, 14) + EncodeTime(1, 2, 3, 4);
  const db::TSQLTimeStamp sql = db::DateTimeToSQLTimeStamp(dt);
  EXPECT_EQ(sql.Year, 2023);
  EXPECT_EQ(sql.Fractions, 4u);
  EXPECT_NEAR(db::SQLTimeStampToDateTime(sql), dt, 1e-9);
  EXPECT_EQ(db::SQLTimeStampToDateTime(db::TSQLTimeStamp{}), 0);
}

TEST(Db, NamesForFieldComponentsAndFieldLists) {
  struct Case {
    const char16_t* dataSet;
    const char16_t* field;
    const char16_t* name;
  };
  // Characters unfit for a name become underscores, one for one, and a leading digit gets an
  // underscore in front only when no dataset name precedes it. The marks in the last case lie
  // between Z and a in the character table and are kept.
  const Case cases[] = {{u"md", u"1st-Name", u"md1st_Name"},
                        {u"", u"1st", u"_1st"},
                        {u"md", u"Имя поля", u"md________"},
                        {u"md", u"a[b]^_`", u"mda[b]^_`"}};
  for (const Case& c : cases) EXPECT_EQ(db::FieldComponentBaseName(c.dataSet, c.field), c.name);
  // The blank after a semicolon is dropped, and the closing semicolon adds no empty name.
  EXPECT_EQ(db::SplitFieldNames(u"Table_ID; Field_Name;"), (std::vector<String>{u"Table_ID", u"Field_Name"}));
  EXPECT_TRUE(db::SplitFieldNames(u"").empty());
}

TEST(Db, FieldDefinitionsAndDetachedFields) {
  TFieldDefs defs;
  defs.Add(u"Name", ftString, 40, true);
  defs.Add(u"Pic", ftGraphic);
  // Lookups ignore case. FieldNo counts from 1 while IndexOf counts from 0.
  EXPECT_EQ(defs.Find(u"NAME")->FieldNo(), 1);
  EXPECT_EQ(defs.IndexOf(u"pic"), 1);
  try {
    defs.Find(u"Nope");
    // FAIL records the failure and returns from the test, so the handler below cannot hide a
    // missing exception.
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'Nope' not found");
  }
  std::unique_ptr<TField> f(defs.Items(0)->CreateField(nullptr, nullptr));
  EXPECT_EQ(f->Size(), 40);
  EXPECT_TRUE(f->Required());
  EXPECT_EQ(f->DisplayLabel(), u"Name");
  try {
    f->AsString();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Field 'Name' has no dataset");
  }
}
