#pragma once
// A window over the rows of a table as the record browser makes one: its hook data and the rows the
// double sends (all of them, or those whose keys a list names), and toolbar buttons on demand.

#include "MinderFixture.h"

#include "Platform/Cx/cxButtons.h"

namespace minder_test {

struct TTableWindow {
  std::unique_ptr<TForm> Form = std::make_unique<TForm>(nullptr);
  THookData* Hook = nullptr;
  TdxMemData* Data = nullptr;
  TDataSource* Source = nullptr;
  String KeyField;

  explicit TTableWindow(double tableId, const String& keys = String()) {
    KeyField = GetPrimaryKeyField(tableId);
    Hook = new THookData(Form.get());
    Hook->SetName(kHookDataName);
    Hook->TableId = tableId;
    Data = new TdxMemData(Form.get());
    Data->SetName(u"SelectorDataSet");
    TPacker request(nullptr);
    request.AddDouble(u"Search_In_Table_ID", tableId);
    if (!keys.empty()) {
      request.AddInteger(KeyField + u"_Search_Type", 4);
      request.AddInteger(KeyField + u"_Search_Data_Type", 6);
      request.AddString(KeyField + u"_Search_Value", keys);
    }
    EXPECT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, Data));
    Source = new TDataSource(Form.get());
    Source->SetDataSet(Data);
  }

  TcxButton* Button(const String& name, int tag = 0) {
    auto* b = new TcxButton(Form.get());
    b->SetName(name);
    b->SetTag(tag);
    return b;
  }
};

}  // namespace minder_test
