// The connection parameter list: exact names, order, and a rewritten name moving to the end.

#include "Transport/RemoteParamList.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<String, String>> Entries(const TRemoteParamList& list) {
  std::vector<std::pair<String, String>> entries;
  EXPECT_EQ(list.Names.Count(), list.Values.Count());
  for (int i = 0; i < list.Names.Count(); ++i) entries.emplace_back(list.Names[i], list.Values[i]);
  return entries;
}

}  // namespace

TEST(Transport, ParamListKeepsOrderAndMovesARewrittenNameToTheEnd) {
  TRemoteParamList params;
  params.SetValue(u"ConnectTimeout", u"600000");
  params.SetValue(u"ServerName", u"Алматы-1");
  params.SetValue(u"ConnectHost", u"10.0.0.1");
  params.SetValue(u"ConnectPort", u"10000");
  // The connect routine rewrites the server parameters for the next server of the list.
  params.SetValue(u"ServerName", u"Астана");
  params.SetValue(u"ConnectHost", u"10.0.0.2");
  using E = std::vector<std::pair<String, String>>;
  EXPECT_EQ(Entries(params), (E{{u"ConnectTimeout", u"600000"},
                                {u"ConnectPort", u"10000"},
                                {u"ServerName", u"Астана"},
                                {u"ConnectHost", u"10.0.0.2"}}));
  EXPECT_EQ(params.IndexOf(u"ConnectHost"), 3);
  EXPECT_EQ(params.GetValue(u"ServerName"), u"Астана");
  // Rewriting the last entry with the same value keeps one entry.
  params.SetValue(u"ConnectHost", u"10.0.0.2");
  EXPECT_EQ(Entries(params).size(), 4u);
}

TEST(Transport, ParamListNamesAreExact) {
  TRemoteParamList params;
  params.SetValue(u"ConnectHost", u"127.0.0.1");
  for (const String& other : {String(u"connecthost"), String(u"CONNECTHOST"), String(u"ConnectHost "), String()}) {
    EXPECT_EQ(params.GetValue(other), u"") << rtl::StringToUtf8(other);
    EXPECT_EQ(params.IndexOf(other), -1);
  }
  // A name differing in case is another entry.
  params.SetValue(u"connecthost", u"::1");
  EXPECT_EQ(params.GetValue(u"ConnectHost"), u"127.0.0.1");
  EXPECT_EQ(params.GetValue(u"connecthost"), u"::1");
  EXPECT_EQ(params.Names.Count(), 2);
}
