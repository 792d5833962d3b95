#include "Utils/Text/StringLists.h"
#include "Utils/Text/StringUtils.h"

#include "TestText.h"

#include <gtest/gtest.h>

namespace {

TEST(Utils, StringListFastSortedPrefixAndTail) {
  TStringListFast list;
  for (const char16_t* s : {u"GAMMA", u"alpha", u"Beta"}) list.Add(s);
  list.Sort();
  EXPECT_EQ(list.SortedCount(), 3);
  EXPECT_EQ(list[0], u"alpha");
  list.Add(u"delta");
  int index = -1;
  EXPECT_FALSE(list.Find(u"DELTA", index));  // the tail is not searched by halving
  EXPECT_EQ(list.IndexOf(u"DELTA"), 3);      // ... but by the scan
  EXPECT_TRUE(list.Find(u"BETA", index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.IndexOf(u"omega"), -1);
  list.Sort();
  EXPECT_TRUE(list.Find(u"delta", index));
  EXPECT_EQ(index, 2);
  list.Delete(0);
  EXPECT_EQ(list.SortedCount(), 0);  // searched linearly until the next sort
  EXPECT_EQ(list.IndexOf(u"gamma"), 2);
  // Only a-z fold: Cyrillic must match exactly.
  list.Add(u"Имя");
  list.Sort();
  EXPECT_EQ(list.IndexOf(u"ИМЯ"), -1);
  EXPECT_EQ(list.IndexOf(u"Имя"), 3);
  list.SetCaseSensitive(true);
  list.Sort();
  EXPECT_EQ(list.IndexOf(u"BETA"), -1);
}

TEST(Utils, StringListFastFindsTheFirstOfEqualItems) {
  TStringListFast list;
  list.SetDuplicates(dupAccept);
  for (const char16_t* s : {u"b", u"a", u"B", u"a", u"c"}) list.Add(s);
  list.Sort();
  int index = -1;
  EXPECT_TRUE(list.Find(u"B", index));
  EXPECT_EQ(index, 2);
  list.SetSorted(true);
  list.Add(u"bb");
  EXPECT_EQ(list.SortedCount(), list.Count());  // a sorted list inserts in place
  EXPECT_EQ(list.IndexOf(u"BB"), 4);
}

TEST(Utils, ListFastFindsByKey) {
  int values[] = {30, 10, 20, 40};
  TListFast list([](const void* item, const void* key) {
    return *static_cast<const int*>(item) - *static_cast<const int*>(key);
  });
  for (int i = 0; i < 3; ++i) list.Add(&values[i]);
  list.Sort();
  list.Add(&values[3]);
  const int ten = 10, forty = 40, fifty = 50;
  int index = -1;
  EXPECT_TRUE(list.Find(&ten, index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find(&forty, index));
  EXPECT_EQ(list.IndexOfValue(&forty), 3);
  EXPECT_EQ(list.IndexOfValue(&fifty), -1);
  list.Delete(3);
  EXPECT_EQ(list.SortedCount(), 2);
  EXPECT_EQ(list.IndexOfValue(&values[0]), 2);
}

TEST(Utils, StringMemoryStreamAndBase64OfStreams) {
  TStringMemoryStream stream;
  EXPECT_EQ(stream.WriteString(std::string("ab\0c", 4)), 4);
  stream.SetPosition(1);
  RawByteString s;
  EXPECT_EQ(stream.ReadString(s, 10), 3);
  EXPECT_EQ(s.size(), 10u);  // keeps the asked length
  EXPECT_EQ(s.substr(0, 3), std::string("b\0c", 3));

  EXPECT_EQ(EncodeBase64String(u"ignored", false, &stream), u"YWIAYw==");
  TMemoryStream out;
  EXPECT_EQ(DecodeBase64String(u"YWJj", false, &out), u"");
  EXPECT_EQ(out.Size(), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), 3), "abc");
}

}  // namespace
