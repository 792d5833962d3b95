/*
 * Builds an in-memory data set of two columns from pairs of number and text, so that a test has
 * messages without a logon.
 */
#pragma once
// The server's message table ("Message_ID", "Message") as the logon fills it.

#include "Utils/Data/MemData.h"

#include <initializer_list>
#include <memory>
#include <utility>

namespace testing_support {

inline std::unique_ptr<TdxMemData> MakeMessages(std::initializer_list<std::pair<int, String>> rows) {
  auto table = std::make_unique<TdxMemData>();
  TField* id = db::CreateField(ftInteger, table.get());
  id->SetFieldName(u"Message_ID");
  id->SetDataSet(table.get());
  TField* text = db::CreateField(ftString, table.get());
  text->SetFieldName(u"Message");
  text->SetSize(250);
  text->SetDataSet(table.get());
  // Opened once both fields are attached; an empty list gives an open table without rows.
  table->Open();
  for (const auto& row : rows) {
    table->Append();
    id->SetAsInteger(row.first);
    text->SetAsString(row.second);
    table->Post();
  }
  return table;
}

}  // namespace testing_support
