#include "Platform/Rtl/Variant.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const TDateTime kMarch1 = EncodeDate(2024, 3, 1);

TEST(Rtl, VariantTypesAndPredicates) {
  const struct {
    Variant value;
    TVarType type;
    bool numeric, str;
  } cases[] = {
      {Variant(), varEmpty, false, false},
      {Unassigned, varEmpty, false, false},
      {Null, varNull, false, false},
      {true, varBoolean, true, false},
      {static_cast<short>(-3), varInteger, true, false},
      {static_cast<std::uint8_t>(200), varInteger, true, false},
      {5, varInteger, true, false},
      {5u, varInt64, true, false},
      {std::int64_t{5}, varInt64, true, false},
      {2.5, varDouble, true, false},
      {Currency(1), varCurrency, true, false},
      {VarFromDateTime(kMarch1), varDate, false, false},
      {u"x", varUString, false, true},
      {String(u"x"), varUString, false, true},
      {AnsiString("x"), varString, false, true},
      {VarArrayOf({1, 2}), varArray | varVariant, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(VarType(c.value), c.type) << i;
    EXPECT_EQ(VarIsNumeric(c.value), c.numeric) << i;
    EXPECT_EQ(VarIsStr(c.value), c.str) << i;
    EXPECT_EQ(VarIsNull(c.value), c.type == varNull) << i;
    EXPECT_EQ(VarIsEmpty(c.value), c.type == varEmpty) << i;
    EXPECT_EQ(VarIsClear(c.value), c.type == varEmpty) << i;
    EXPECT_EQ(VarIsArray(c.value), (c.type & varArray) != 0) << i;
  }
}

TEST(Rtl, VariantToTextTable) {
  const struct {
    Variant value;
    const char16_t* text;
  } cases[] = {
      {Unassigned, u""},
      {Null, u""},
      {true, u"True"},
      {false, u"False"},
      {-42, u"-42"},
      {INT64_MIN, u"-9223372036854775808"},
      {2.5, u"2,5"},
      {Currency::FromScaled(12500), u"1,25"},
      {VarFromDateTime(kMarch1), u"01.03.2024"},
      {u"Текст", u"Текст"},
      {AnsiString("\xCF\xF0\xE8"), u"При"},  // Windows-1251
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(VarToStr(cases[i].value), cases[i].text) << i;

  EXPECT_EQ(VarToStrDef(Null, u"нет"), u"нет");
  EXPECT_EQ(VarToStrDef(Unassigned, u"нет"), u"");
  EXPECT_EQ(VarToStrDef(7, u"нет"), u"7");
  EXPECT_EQ(Variant(u"При").AsAnsiString(), "\xCF\xF0\xE8");
  EXPECT_EQ(Variant(AnsiString("\x98\x01")).AsAnsiString(), "\x98\x01");
}

TEST(Rtl, VariantToNumberTable) {
  const struct {
    Variant value;
    int asInteger;
    double asDouble;
    bool asBoolean;
  } cases[] = {
      {Unassigned, 0, 0, false},
      {true, -1, -1, true},
      {false, 0, 0, false},
      {7, 7, 7, true},
      {std::int64_t{-7}, -7, -7, true},
      {2.5, 2, 2.5, true},  // halves to even
      {3.5, 4, 3.5, true},
      {-2.5, -2, -2.5, true},
      {0.0, 0, 0, false},
      {Currency::FromScaled(25000), 2, 2.5, true},
      {Currency::FromScaled(35000), 4, 3.5, true},
      {VarFromDateTime(1.75), 2, 1.75, true},
      {u"12", 12, 12, true},
      {u" 2,5 ", 2, 2.5, true},
      {u"-1E2", -100, -100, true},
      {u"0", 0, 0, false},
      {AnsiString("3,5"), 4, 3.5, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.value.AsInteger(), c.asInteger) << i;
    EXPECT_EQ(c.value.AsInt64(), c.asInteger) << i;
    EXPECT_DOUBLE_EQ(c.value.AsDouble(), c.asDouble) << i;
    EXPECT_EQ(c.value.AsBoolean(), c.asBoolean) << i;
  }
  EXPECT_TRUE(Variant(u"true").AsBoolean());
  EXPECT_FALSE(Variant(u"FALSE").AsBoolean());
  EXPECT_EQ(Variant(INT64_MAX).AsInt64(), INT64_MAX);
  EXPECT_EQ(Variant(u"9223372036854775807").AsInt64(), INT64_MAX);

  EXPECT_DOUBLE_EQ(Variant(u"01.03.2024").AsDateTime(), kMarch1);
  EXPECT_DOUBLE_EQ(Variant(2.25).AsDateTime(), 2.25);
  EXPECT_EQ(Variant(u"1,23455").AsCurrency(), Currency::FromScaled(12346));
  EXPECT_EQ(Variant(0.12345).AsCurrency(), Currency::FromScaled(1235));
  EXPECT_EQ(Variant(-3).AsCurrency(), Currency(-3));
  EXPECT_EQ(Variant(true).AsCurrency(), Currency(-1));
}

TEST(Rtl, VariantConversionErrors) {
  const Variant array = VarArrayOf({1});
  const struct {
    Variant value;
    int target;  // 0 Integer, 1 Int64, 2 Double, 3 Boolean, 4 String, 5 AnsiString, 6 Date, 7 Currency
    const char16_t* message;
  } cases[] = {
      {Null, 2, u"значение (Null) нельзя преобразовать в число"},
      {Null, 0, u"значение (Null) нельзя преобразовать в целое число"},
      {Null, 1, u"значение (Null) нельзя преобразовать в целое число"},
      {Null, 3, u"значение (Null) нельзя преобразовать в логическое значение"},
      {Null, 4, u"значение (Null) нельзя преобразовать в текст"},
      {Null, 5, u"значение (Null) нельзя преобразовать в текст"},
      {Null, 6, u"значение (Null) нельзя преобразовать в дату"},
      {Null, 7, u"значение (Null) нельзя преобразовать в денежную сумму"},
      {u"abc", 0, u"значение (текст) нельзя преобразовать в целое число"},
      {u"1.5", 2, u"значение (текст) нельзя преобразовать в число"},
      {u"", 2, u"значение (текст) нельзя преобразовать в число"},
      {u"да", 3, u"значение (текст) нельзя преобразовать в логическое значение"},
      {u"31.02.2024", 6, u"значение (текст) нельзя преобразовать в дату"},
      {u"1,2,3", 7, u"значение (текст) нельзя преобразовать в денежную сумму"},
      {AnsiString("x"), 2, u"значение (текст) нельзя преобразовать в число"},
      {array, 4, u"значение (массив) нельзя преобразовать в текст"},
      {3e9, 0, u"значение (число) не помещается в целое число"},
      {std::int64_t{1} << 40, 0, u"значение (целое число) не помещается в целое число"},
      {u"3000000000", 0, u"значение (текст) не помещается в целое число"},
      {1e300, 1, u"значение (число) не помещается в целое число"},
      {1e300, 7, u"значение (число) не помещается в денежную сумму"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    try {
      switch (c.target) {
        case 0: c.value.AsInteger(); break;
        case 1: c.value.AsInt64(); break;
        case 2: c.value.AsDouble(); break;
        case 3: c.value.AsBoolean(); break;
        case 4: c.value.AsString(); break;
        case 5: c.value.AsAnsiString(); break;
        case 6: c.value.AsDateTime(); break;
        default: c.value.AsCurrency(); break;
      }
      ADD_FAILURE() << "no error in case " << i;
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message(), c.message) << i;
    }
  }
}

TEST(Rtl, VariantArrays) {
  Variant a = VarArrayCreate(1, 3);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_TRUE(VarIsEmpty(a[1]));
  a[2] = u"x";
  a[3] = Null;
  EXPECT_EQ(a[2].AsString(), u"x");
  EXPECT_TRUE(VarIsNull(a[3]));

  Variant copy = a;  // arrays are values: the copy is independent
  copy[1] = 5;
  EXPECT_TRUE(VarIsEmpty(a[1]));
  EXPECT_EQ(copy[1].AsInteger(), 5);

  const Variant keys = VarArrayOf({10, u"Имя", Null});
  EXPECT_EQ(VarArrayLowBound(keys, 1), 0);
  EXPECT_EQ(VarArrayHighBound(keys, 1), 2);
  EXPECT_EQ(keys[1].AsString(), u"Имя");
  // Nested arrays, as a lookup of several fields returns them.
  const Variant nested = VarArrayOf({keys, 1});
  EXPECT_EQ(nested[0][0].AsInteger(), 10);

  const Variant empty = VarArrayCreate(0, -1);
  EXPECT_EQ(VarArrayHighBound(empty, 1), -1);

  const auto expectError = [](auto action, const char16_t* message) {
    try {
      action();
      ADD_FAILURE() << rtl::StringToUtf8(message);
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  expectError([&] { (void)a[0]; }, u"индекс вне границ массива");
  expectError([&] { (void)a[4]; }, u"индекс вне границ массива");
  expectError([&] { (void)VarArrayHighBound(a, 2); }, u"индекс вне границ массива");
  expectError([] { (void)Variant(1)[0]; }, u"значение не является массивом");
  expectError([] { (void)VarArrayLowBound(Null, 1); }, u"значение не является массивом");
  expectError([] { (void)VarArrayCreate(0, -2); }, u"массив такого размера не создается");
}

TEST(Rtl, VarCompareValueTable) {
  const double nan = std::nan("");
  const struct {
    Variant a, b;
    TVariantRelationship relation;
  } cases[] = {
      {Null, Null, vrEqual},
      {Unassigned, Unassigned, vrEqual},
      {Null, Unassigned, vrNotEqual},
      {Unassigned, Null, vrNotEqual},
      {Null, 0, vrNotEqual},
      {0, Null, vrNotEqual},
      {u"", Unassigned, vrNotEqual},
      {1, 2, vrLessThan},
      {2, std::int64_t{1}, vrGreaterThan},
      {1, 1.0, vrEqual},
      {Currency(1.5), 1.5, vrEqual},
      {Currency::FromScaled(1), 0, vrGreaterThan},
      {std::int64_t{9007199254740993}, 9007199254740992.0, vrGreaterThan},
      {u"10", 9, vrGreaterThan},  // the text is read as a number
      {9, u"10", vrLessThan},
      {u"10", u"9", vrLessThan},  // two texts compare as texts
      {u"2,5", 2.5, vrEqual},
      {u"1,23455", Currency::FromScaled(12346), vrEqual},
      {AnsiString("a"), u"b", vrLessThan},
      {u"Б", u"А", vrGreaterThan},
      {true, false, vrGreaterThan},
      {true, -1, vrEqual},
      {u"True", true, vrEqual},
      {VarFromDateTime(kMarch1), VarFromDateTime(kMarch1 + 1), vrLessThan},
      {u"01.03.2024", VarFromDateTime(kMarch1), vrEqual},
      {nan, 1, vrNotEqual},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(VarCompareValue(c.a, c.b), c.relation) << i;
    EXPECT_EQ(VarSameValue(c.a, c.b), c.relation == vrEqual) << i;
  }
  EXPECT_THROW(VarCompareValue(u"abc", 1), EVariantError);
  EXPECT_THROW(VarCompareValue(VarArrayOf({1}), VarArrayOf({1})), EVariantError);
}

TEST(Rtl, VariantTotalOrderForSorting) {
  std::vector<Variant> values = {u"b",  2.5, Null, VarArrayOf({1}), true, Currency(2), Unassigned,
                                 u"A",  1,   false, AnsiString("a"), std::nan(""), VarFromDateTime(2.25)};
  std::sort(values.begin(), values.end());
  const std::vector<Variant> expected = {Unassigned, Null, false, true, std::nan(""), 1, Currency(2),
                                         VarFromDateTime(2.25), 2.5, u"A", AnsiString("a"), u"b", VarArrayOf({1})};
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(VarType(values[i]), VarType(expected[i])) << i << " " << rtl::StringToUtf8(VarToStrDef(values[i], u"?"));

  EXPECT_EQ(Variant(1), Variant(1.0));
  EXPECT_EQ(Variant(Null), Null);
  EXPECT_NE(Variant(Null), Unassigned);
  EXPECT_NE(Variant(1), Variant(u"1"));  // unlike VarSameValue: no conversion, never raises
  EXPECT_EQ(Variant(u"Имя"), Variant(AnsiString("\xC8\xEC\xFF")));
  EXPECT_LT(VarArrayOf({1, u"a"}), VarArrayOf({1, u"b"}));
  EXPECT_LT(VarArrayOf({1}), VarArrayOf({1, 0}));
  EXPECT_GT(Variant(std::int64_t{9007199254740993}), Variant(9007199254740992.0));
  EXPECT_NE(rtl::CompareVariants(u"абв", u"АБВ"), 0);
  EXPECT_EQ(rtl::CompareVariants(u"абв", u"АБВ", true), 0);
}

}  // namespace
