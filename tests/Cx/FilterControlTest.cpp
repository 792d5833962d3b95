// The data-set filter control: what conditions each field class takes, the filter text of nested
// groups, the saved state and what it does with bytes it did not write; and the most-recently-used
// list of the MRU editor.

#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxFilterControl.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/DateUtils.h"
#include "Utils/Data/MemData.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

// Checks a data-set filter control and a most-recently-used list through their public calls. The
// fixture fills a table with one field of each class under test and points the control at it, so
// what a condition accepts depends on the field it names. Tests add conditions and groups, compare
// the filter text, and pass the saved state through a memory stream to see the same filter return.
// Others change bytes of a good state and expect the load to report failure and leave the filter
// empty. The saved-state tests go through Saved and Load, which work on whole byte strings.
class FilterControl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is set before the field joins the table. The tests later find fields by this full
    // name, with the %ALIAS% prefix as part of it.
    auto add = [this](TField* f, const char16_t* name) {
      f->SetFieldName(name);
      f->SetDataSet(&fields_);
    };
    add(new TStringField(&fields_), u"%ALIAS%.CLIENT");
    add(new TMemoField(&fields_), u"%ALIAS%.NOTES");
    add(new TDateTimeField(&fields_), u"%ALIAS%.SIGN_DATE");
    add(new TIntegerField(&fields_), u"%ALIAS%.PAYMENTS_COUNT");
    add(new TBooleanField(&fields_), u"%ALIAS%.ACTIVE_BOOL");
    add(new TFloatField(&fields_), u"%ALIAS%.PREMIUM");
    filter_.SetDataSet(&fields_);
  }

  // The size is passed explicitly because the state holds zero bytes, its header among them, and a
  // string built from a bare pointer would end at the first one. The bytes are copied out before
  // the stream goes away.
  static RawByteString Saved(const TcxDBFilterControl& c) {
    TMemoryStream s;
    c.SaveToStream(s);
    return RawByteString(static_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
  }
  bool Load(const RawByteString& bytes) {
    TMemoryStream s;
    // An empty string skips the write and leaves an empty stream, which is itself one of the bad
    // inputs tried. After a write the position stands at the end, so it must go back to 0 or the
    // load would find nothing to read.
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    return filter_.LoadFromStream(s);
  }

  // Declared before the control so that it is destroyed after it: members go in reverse order, and
  // the control keeps referring to this table.
  TdxMemData fields_;
  TcxDBFilterControl filter_{nullptr};
};

TEST_F(FilterControl, EachFieldClassTakesItsOperatorsAndValues) {
  struct Case {
    const char16_t* field;
    TcxFilterControlOperator op;
    Variant value;
    bool taken;
  };
  // Rows pair a field with an operator and a value. A refusal comes either from the operator, such
  // as LIKE on a date, or from the value: 31.02.2026 is no calendar day and 1.5 is no integer.
  // Numbers typed as text pass with a comma or a point and with a leading space. The blank tests
  // need no value.
  const Case cases[] = {
      {u"%ALIAS%.CLIENT", fcoLess, Variant(u"М"), true},
      {u"%ALIAS%.CLIENT", fcoNotLike, Variant(u"%ООО%"), true},
      {u"%ALIAS%.NOTES", fcoLike, Variant(u"%срочно%"), true},
      {u"%ALIAS%.NOTES", fcoEqual, Variant(u"x"), false},
      {u"%ALIAS%.NOTES", fcoBlanks, Variant(), true},
      {u"%ALIAS%.SIGN_DATE", fcoGreaterEqual, Variant(u"01.02.2026"), true},
      {u"%ALIAS%.SIGN_DATE", fcoEqual, Variant(u"31.02.2026"), false},
      {u"%ALIAS%.SIGN_DATE", fcoLike, Variant(u"01.02.2026"), false},
      {u"%ALIAS%.PAYMENTS_COUNT", fcoNotEqual, Variant(4), true},
      {u"%ALIAS%.PAYMENTS_COUNT", fcoEqual, Variant(1.5), false},
      {u"%ALIAS%.PAYMENTS_COUNT", fcoEqual, Variant(u"четыре"), false},
      {u"%ALIAS%.ACTIVE_BOOL", fcoEqual, Variant(true), true},
      {u"%ALIAS%.ACTIVE_BOOL", fcoLess, Variant(true), false},
      {u"%ALIAS%.PREMIUM", fcoEqual, Variant(1.0), true},
      {u"%ALIAS%.PREMIUM", fcoGreater, Variant(u"1000000,5"), true},
      {u"%ALIAS%.PREMIUM", fcoGreater, Variant(u" 1000000.5"), true},
      {u"%ALIAS%.PREMIUM", fcoGreater, Variant(u"миллион"), false},
      {u"%ALIAS%.PREMIUM", fcoLike, Variant(u"1%"), false},
      {u"%ALIAS%.NO_SUCH", fcoBlanks, Variant(), false},
      {u"%ALIAS%.CLIENT", fcoEqual, Variant(), false},  // a comparison needs a value
  };
  for (const Case& c : cases) {
    filter_.Clear();
    EXPECT_EQ(filter_.AddCondition(nullptr, c.field, c.op, c.value), c.taken)
        << rtl::StringToUtf8(c.field) << " " << rtl::StringToUtf8(cx::FilterOperatorText(c.op));
    // The filter was cleared for this case, so a taken condition makes the count 1, and a refused
    // one must leave nothing behind in the root.
    EXPECT_EQ(filter_.Root()->Count(), c.taken ? 1 : 0);
  }
}

TEST_F(FilterControl, TheFilterTextOfGroupsConditionsAndValues) {
  struct Case {
    const char* what;
    std::function<void(TcxDBFilterControl&)> build;
    const char16_t* text;
  };
  const Case cases[] = {
      {"empty", [](TcxDBFilterControl&) {}, u""},
      {"one boolean", [](TcxDBFilterControl& f) { f.AddCondition(nullptr, u"%ALIAS%.ACTIVE_BOOL", fcoEqual, true); },
       u"%ALIAS%.ACTIVE_BOOL = True"},
      {"false, empty and not empty",
       [](TcxDBFilterControl& f) {
         f.AddCondition(nullptr, u"%ALIAS%.ACTIVE_BOOL", fcoEqual, false);
         f.AddCondition(nullptr, u"%ALIAS%.NOTES", fcoBlanks);
         f.AddCondition(nullptr, u"%ALIAS%.SIGN_DATE", fcoNonBlanks);
       },
       u"%ALIAS%.ACTIVE_BOOL = False AND %ALIAS%.NOTES = NULL AND %ALIAS%.SIGN_DATE <> NULL"},
      {"quotes doubled, dates as DD.MM.YYYY, integers bare",
       [](TcxDBFilterControl& f) {
         // The value itself looks like a condition. It must stay one quoted literal, with O'Brien
         // written as O''Brien, and its True must not be read as a boolean.
         f.AddCondition(nullptr, u"%ALIAS%.CLIENT", fcoEqual, Variant(u"O'Brien = True"));
         // Adding 0.75 of a day makes this 18:00 on 1 February 2026. The expected text has the
         // date alone, so the time part is dropped.
         f.AddCondition(nullptr, u"%ALIAS%.SIGN_DATE", fcoLess, Variant::FromDateTime(EncodeDate(2026, 2, 1) + 0.75));
         f.AddCondition(nullptr, u"%ALIAS%.PAYMENTS_COUNT", fcoGreater, Variant(12));
       },
       u"%ALIAS%.CLIENT = 'O''Brien = True' AND %ALIAS%.SIGN_DATE < '01.02.2026' AND %ALIAS%.PAYMENTS_COUNT > 12"},
      {"numbers bare, with a point whatever the separator typed",
       [](TcxDBFilterControl& f) {
         f.AddCondition(nullptr, u"%ALIAS%.PREMIUM", fcoGreater, Variant(u"1000000"));
         // The comma typed here comes out as a point, 2500000.75, since a comma would not read as
         // a decimal mark in the filter text.
         f.AddCondition(nullptr, u"%ALIAS%.PREMIUM", fcoLessEqual, Variant(u"2500000,75"));
         f.AddCondition(nullptr, u"%ALIAS%.PREMIUM", fcoNotEqual, Variant(0.5));
       },
       u"%ALIAS%.PREMIUM > 1000000 AND %ALIAS%.PREMIUM <= 2500000.75 AND %ALIAS%.PREMIUM <> 0.5"},
      {"nested groups in brackets, an empty group left out",
       [](TcxDBFilterControl& f) {
         // The root joins its items with OR, while the groups below have operators of their own. A
         // null parent means the root, and AddGroup returns the new group so that it can serve as
         // the parent of the next calls.
         f.Root()->BoolOperator = fboOr;
         f.AddCondition(nullptr, u"%ALIAS%.CLIENT", fcoLike, Variant(u"ООО%"));
         TcxFilterControlGroup* both = f.AddGroup(nullptr, fboAnd);
         f.AddCondition(both, u"%ALIAS%.ACTIVE_BOOL", fcoEqual, true);
         TcxFilterControlGroup* inner = f.AddGroup(both, fboOr);
         f.AddCondition(inner, u"%ALIAS%.NOTES", fcoNotLike, Variant(u"%архив%"));
         f.AddCondition(inner, u"%ALIAS%.NOTES", fcoBlanks);
         // This group stays empty. It must add neither brackets nor a trailing OR to the text.
         f.AddGroup(nullptr, fboAnd);
       },
       u"%ALIAS%.CLIENT LIKE 'ООО%' OR (%ALIAS%.ACTIVE_BOOL = True AND (%ALIAS%.NOTES NOT LIKE '%архив%' OR "
       u"%ALIAS%.NOTES = NULL))"},
  };
  for (const Case& c : cases) {
    filter_.Clear();
    c.build(filter_);
    EXPECT_EQ(filter_.FilterText(), c.text) << c.what;
    // The saved state brings the same filter back.
    TcxDBFilterControl other(nullptr);
    // The second control gets its data set before it loads, because reading a state depends on the
    // field classes: the same saved number can come back as text or as a number.
    other.SetDataSet(&fields_);
    TMemoryStream s;
    filter_.SaveToStream(s);
    s.SetPosition(0);
    // An empty filter also saves to a state that loads successfully. That differs from loading no
    // bytes at all, which counts as a failure.
    ASSERT_TRUE(other.LoadFromStream(s)) << c.what;
    EXPECT_EQ(other.FilterText(), c.text) << c.what;
  }
  // The control still holds the last case here, the nested groups, so the applied text is compared
  // on the most complex filter of the table.
  filter_.ApplyFilter();
  EXPECT_EQ(filter_.AppliedText(), filter_.FilterText());
}

TEST_F(FilterControl, BytesItDidNotWriteLoadAsAnEmptyFilter) {
  filter_.AddCondition(nullptr, u"%ALIAS%.CLIENT", fcoEqual, Variant(u"Иванов"));
  TcxFilterControlGroup* g = filter_.AddGroup(nullptr, fboOr);
  filter_.AddCondition(g, u"%ALIAS%.SIGN_DATE", fcoBlanks);
  filter_.AddCondition(g, u"%ALIAS%.PAYMENTS_COUNT", fcoEqual, Variant(3));
  const RawByteString good = Saved(filter_);
  ASSERT_EQ(good.substr(0, 10), RawByteString("VESKFLT\x1A\x01\x00", 10));
  const String text = filter_.FilterText();

  // Every cut, a byte too many, another version, and whole foreign contents.
  std::vector<RawByteString> bad;
  // The cuts run from 0 bytes to one byte less than the whole, so the good state itself is not
  // among them.
  for (std::size_t n = 0; n < good.size(); ++n) bad.push_back(good.substr(0, n));
  bad.push_back(good + RawByteString(1, '\0'));
  RawByteString version = good;
  // Index 8 is the first byte after the eight-byte mark. The good state has 1 there, as the check
  // of its header shows.
  version[8] = '\x02';
  bad.push_back(version);
  bad.push_back(RawByteString("object TcxFilterControl\r\n  Items = <>\r\nend"));
  RawByteString count = good;
  count[11] = '\xFF';  // the root's item count
  count[12] = '\xFF';
  bad.push_back(count);
  // Groups nested past any filter the control would build.
  RawByteString deep("VESKFLT\x1A\x01\x00", 10);
  // The lengths are given because these literals contain zero bytes, and without them only the G
  // would be appended.
  for (int i = 0; i < 40; ++i) deep += RawByteString("G\x00\x01\x00\x00\x00", 6);
  deep += RawByteString("G\x00\x00\x00\x00\x00", 6);
  bad.push_back(deep);
  for (const RawByteString& bytes : bad) {
    // A good state is loaded before each bad one, so an empty filter afterwards proves that the
    // failed load cleared it and did not keep the earlier conditions.
    ASSERT_TRUE(Load(good));
    ASSERT_EQ(filter_.FilterText(), text);
    EXPECT_FALSE(Load(bytes)) << bytes.size() << " bytes";
    EXPECT_EQ(filter_.FilterText(), u"") << bytes.size() << " bytes";
    EXPECT_EQ(filter_.Root()->Count(), 0);
  }
}

TEST_F(FilterControl, DatesOutsideTheCalendarAreRefusedWhereTheStateIsRead) {
  // A saved state as the server keeps it, with its date's eight bytes replaced.
  const TDateTime planted = EncodeDate(2026, 2, 1);
  filter_.AddCondition(nullptr, u"%ALIAS%.SIGN_DATE", fcoLess, Variant::FromDateTime(planted));
  const RawByteString good = Saved(filter_);
  const RawByteString mark(reinterpret_cast<const char*>(&planted), sizeof planted);
  // The date is stored as the eight raw bytes of its double, so its place is found by searching
  // for that pattern and no offset has to be fixed here.
  const std::size_t at = good.find(mark);
  ASSERT_NE(at, RawByteString::npos);
  auto with = [&](double d) {
    RawByteString bytes = good;
    bytes.replace(at, sizeof d, RawByteString(reinterpret_cast<const char*>(&d), sizeof d));
    return bytes;
  };
  const struct {
    double date;
    const char16_t* text;  // empty: refused
  } cases[] = {
      {1e300, u""},
      {-1e300, u""},
      {-693594, u""},                                             // 31.12.0000
      {2958466, u""},                                             // 01.01.10000
      {-693593, u"%ALIAS%.SIGN_DATE < '01.01.0001'"},             // the calendar's first day
      {2958465.75, u"%ALIAS%.SIGN_DATE < '31.12.9999'"},          // and its last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // An empty text has its terminator as the first character, so this comparison expects a
    // refusal exactly where the table gives no text.
    EXPECT_EQ(Load(with(c.date)), *c.text != 0);
    EXPECT_EQ(filter_.FilterText(), c.text);
  }
}

// A filter saved while the sum was offered as text reads back as a number where the field is one,
// and a number that is no number is refused where the state is read.
TEST_F(FilterControl, ANumberSavedAsTextReadsBackAsANumber) {
  TdxMemData asText;
  auto* sum = new TStringField(&asText);
  sum->SetFieldName(u"%ALIAS%.PREMIUM");
  sum->SetDataSet(&asText);
  TcxDBFilterControl old(nullptr);
  old.SetDataSet(&asText);
  // Here the field is a string, so the sum is kept and written as a quoted text. Loading the same
  // bytes against the float field must drop the quotes.
  ASSERT_TRUE(old.AddCondition(nullptr, u"%ALIAS%.PREMIUM", fcoGreater, Variant(u"1000000")));
  ASSERT_EQ(old.FilterText(), u"%ALIAS%.PREMIUM > '1000000'");
  ASSERT_TRUE(Load(Saved(old)));
  EXPECT_EQ(filter_.FilterText(), u"%ALIAS%.PREMIUM > 1000000");

  filter_.Clear();
  // 1234.5 has an exact binary form, so it prints back without rounding.
  const double planted = 1234.5;
  filter_.AddCondition(nullptr, u"%ALIAS%.PREMIUM", fcoEqual, Variant(planted));
  const RawByteString good = Saved(filter_);
  const std::size_t at = good.find(RawByteString(reinterpret_cast<const char*>(&planted), sizeof planted));
  ASSERT_NE(at, RawByteString::npos);
  for (double d : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    RawByteString bytes = good;
    bytes.replace(at, sizeof d, RawByteString(reinterpret_cast<const char*>(&d), sizeof d));
    EXPECT_FALSE(Load(bytes)) << d;
  }
  // The unchanged state still loads after the refusals, which shows that the replaced number
  // caused them and that a failed load does not spoil the control.
  EXPECT_TRUE(Load(good));
  EXPECT_EQ(filter_.FilterText(), u"%ALIAS%.PREMIUM = 1234.5");
}

TEST_F(FilterControl, ChangesAreAnnounced) {
  int changes = 0;
  filter_.OnChanged = TNotifyEvent([&](TObject*) { ++changes; }, &filter_);
  filter_.AddCondition(nullptr, u"%ALIAS%.ACTIVE_BOOL", fcoEqual, true);
  filter_.AddCondition(nullptr, u"%ALIAS%.PREMIUM", fcoLike, Variant(u"1%"));  // refused: nothing changes
  filter_.Delete(nullptr, 0);
  filter_.Clear();
  // Adding, deleting and clearing count one each. Clear is announced even though the deletion had
  // already emptied the filter.
  EXPECT_EQ(changes, 3);
}

TEST(MruEdit, AValueUsedMovesToTheTopAndTheOldestGoBeyondTheLimit) {
  TcxMRUEditProperties p(nullptr);
  p.LookupItems()->Add(u"%USER_ID%");
  p.LookupItems()->Add(u"%BRANCH_ID%");
  // The value is already in the list, so it moves to the top and no second copy appears.
  p.AddItem(u"%BRANCH_ID%");
  EXPECT_EQ(p.LookupItems()->Text(), u"%BRANCH_ID%\r\n%USER_ID%\r\n");
  p.AddItem(u"42");
  p.AddItem(String());
  // The list was 42, %BRANCH_ID%, %USER_ID%, as the empty string was not taken. Lowering the limit
  // to 2 cuts the last item at once, without waiting for the next addition.
  p.SetMaxItemCount(2);
  EXPECT_EQ(p.LookupItems()->Text(), u"42\r\n%BRANCH_ID%\r\n");
  p.AddItem(u"7");
  // 7 goes on top and pushes %BRANCH_ID% out, which leaves 7 and 42.
  EXPECT_EQ(p.LookupItems()->Count(), 2);
  EXPECT_EQ(p.LookupItems()->Strings(0), u"7");
}

}  // namespace
