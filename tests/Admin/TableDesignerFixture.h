#pragma once
// The table designer as the demo's administrator meets it: opened through the form controller from
// the "Таблицы" table, its pickers answered by the test, its record forms filled and saved as the
// user does.

#include "MiscAdminFixture.h"

#include "Admin/TableDesigner.h"
#include "Minder/MinderLinks.h"
#include "Utils/Data/MemData.h"

#include <functional>

namespace admin_test {

inline constexpr double kTablesTable = 1;

class TableDesignerFixture : public MiscAdminFixture {
 protected:
  void SetUp() override {
    MiscAdminFixture::SetUp();
    // A picker answers with the record the test chose (0: the user closed it).
    minder::SetPickerOpener([this](TMinder&, const minder::TPickerRequest& r) {
      pickers_.push_back(r.TableID);
      if (r.Key != nullptr) *r.Key = pick_;
      return pick_ != 0;
    });
  }
  void TearDown() override {
    minder::SetPickerOpener(nullptr);
    MiscAdminFixture::TearDown();
  }

  // The designer of that table (0: a new one) opened from the list of tables.
  TfrmTable* OpenDesigner(double tableId) {
    Open(Request(kTablesTable, tableId));
    Application->ProcessMessages();
    return NewestDocked<TfrmTable>([&](const TfrmTable& f) { return f.TableId == tableId; });
  }


  // The docked record form whose controller edits that table, the newest first.
  TCustomForm* RecordForm(double tableId) {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (TMinder* m = MinderOf(Docked(i)); m != nullptr && m->TableID() == tableId) return Docked(i);
    return nullptr;
  }

  // A stored or new field of the designer's rows.
  static bool Row(TfrmTable* d, const String& fieldName) {
    return d->mdFields->Locate(u"Field_Name", Variant(fieldName), {});
  }
  static String Value(TDataSet* ds, const String& name) {
    TField* f = ds->FindField(name);
    return f == nullptr || f->IsNull() ? String(u"null") : f->AsString();
  }
  static double Number(TDataSet* ds, const String& name) {
    TField* f = ds->FindField(name);
    return f == nullptr || f->IsNull() ? 0 : f->AsFloat();
  }

  // A field row posted into the designer as the new-field form posts it.
  static void PostField(TfrmTable* d, double id, const String& name, int dataType, bool isVirtual,
                        const String& defaultValue = String()) {
    TdxMemData* f = d->mdFields;
    f->Append();
    f->FieldByName(u"Table_Field_ID")->SetAsFloat(id);
    f->FieldByName(u"Table_ID")->SetAsFloat(d->TableId);
    f->FieldByName(u"Field_Name")->SetAsString(name);
    f->FieldByName(u"Field_Caption")->SetAsString(u"Поле " + name);
    f->FieldByName(u"Data_Type_ID")->SetAsFloat(dataType);
    f->FieldByName(u"Field_NULLable_Type_ID")->SetAsFloat(2);
    f->FieldByName(u"Virtual_Bool")->SetAsFloat(isVirtual ? 1 : 0);
    f->FieldByName(u"Visible_Bool")->SetAsFloat(1);
    f->FieldByName(u"Primary_Key_Bool")->SetAsFloat(0);
    f->FieldByName(u"User_Can_Edit_Bool")->SetAsFloat(1);
    if (!defaultValue.empty()) f->FieldByName(u"Default_Value")->SetAsString(defaultValue);
    if (dataType == 1) f->FieldByName(u"Field_Size")->SetAsInteger(100);
    f->Post();
  }

  // A link field started with the picker answering tableId; the record form it opens, or null.
  TCustomForm* StartLink(TfrmTable* d, double tableId) {
    pick_ = tableId;
    d->btnNewRefernceClick(d->btnNewRefernce);
    Application->ProcessMessages();
    pick_ = 0;
    return RecordForm(2);
  }

  // The field-data rows as "NAME:type:virtual" in order.
  static std::vector<String> Fields(TfrmTable* d) {
    std::map<int, String> ordered;
    for (d->mdFields->First(); !d->mdFields->Eof(); d->mdFields->Next())
      ordered[static_cast<int>(Number(d->mdFields, u"Field_Order_Number"))] =
          Value(d->mdFields, u"Field_Name") + u":" + Value(d->mdFields, u"Data_Type_ID") + u":" +
          Value(d->mdFields, u"Virtual_Bool");
    std::vector<String> out;
    for (auto& [order, text] : ordered) out.push_back(text);
    return out;
  }

  std::vector<double> pickers_;
  double pick_ = 0;
};

}  // namespace admin_test
