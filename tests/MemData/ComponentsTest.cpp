#include "MemDataTestUtil.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Data/MemDataFast.h"

#include <gtest/gtest.h>

using memdata_test::AppendRow;
using memdata_test::Column;

namespace {

// Tells when it is destroyed.
class TWatchedField : public TIntegerField {
 public:
  TWatchedField(TComponent* owner, int* destroyed) : TIntegerField(owner), destroyed_(destroyed) {}
  ~TWatchedField() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TField* AddField(TComponent* owner, TDataSet* ds, const String& name, TFieldType type) {
  TField* f = db::CreateField(type, owner);
  f->SetFieldName(name);
  if (type == ftString) f->SetSize(20);
  f->SetDataSet(ds);
  return f;
}

}  // namespace

TEST(MemData, DataSetsAndFieldsAreComponents) {
  TComponent form(nullptr);
  auto* ds = new TdxMemDataFast(&form);
  ds->SetName(u"mdCLIENTS");
  EXPECT_EQ(ds->ClassName(), u"TdxMemDataFast");
  EXPECT_TRUE(ds->Is<TdxMemData>());
  EXPECT_TRUE(ds->Is<TDataSet>());
  EXPECT_FALSE(ds->Is<TField>());
  EXPECT_EQ(form.FindComponent(u"MDCLIENTS"), ds);
  // The record-id field belongs to the data set under the name the data set had when it was made.
  EXPECT_EQ(ds->RecIdField()->Owner(), ds);
  EXPECT_EQ(ds->FindComponent(u"RecId"), ds->RecIdField());

  TField* name = AddField(&form, ds, u"NAME", ftString);
  name->SetName(u"mdCLIENTSNAME");
  EXPECT_EQ(form.FindComponent(u"mdCLIENTSNAME"), name);
  EXPECT_TRUE(name->Is<TStringField>() && name->Is<TField>());
  EXPECT_FALSE(name->Is<TIntegerField>());
  // Names are unique under their owner only.
  TField* other = db::CreateField(ftInteger, &form);
  EXPECT_THROW(other->SetName(u"MDCLIENTSname"), EComponentError);
  EXPECT_THROW(ds->SetName(u"mdCLIENTSNAME"), EComponentError);
  TField* inside = db::CreateField(ftInteger, ds);
  inside->SetName(u"mdCLIENTSNAME");
  EXPECT_EQ(ds->FindComponent(u"mdCLIENTSNAME"), inside);
  delete other;

  // Creation by class name, once the classes are registered.
  RegisterClasses({&TdxMemData::StaticClass(), &TdxMemDataFast::StaticClass(), &TIntegerField::StaticClass(),
                   &TDataSource::StaticClass()});
  std::unique_ptr<TComponent> made(FindClass(u"TdxMemData").Create(nullptr));
  EXPECT_EQ(made->ClassName(), u"TdxMemData");
  ASSERT_NE(dynamic_cast<TdxMemData*>(made.get()), nullptr);
  EXPECT_EQ(static_cast<TdxMemData*>(made.get())->FieldCount(), 1);  // its record-id field
  TComponent* field = FindClass(u"tintegerfield").Create(ds);
  EXPECT_EQ(field->Owner(), ds);
  EXPECT_TRUE(field->Is<TNumericField>());
  EXPECT_FALSE(TField::StaticClass().CanCreate());
}

TEST(MemData, FieldsAreFreedOnceWhoeverOwnsThem) {
  struct Case {
    const char* what;
    bool fieldsOfTheForm;  // else of the data set
    bool fieldsFirst;      // made before the data set (the form frees the data set first)
    bool freeDataSetFirst;
  };
  const Case cases[] = {{"form's fields, made after, form freed", true, false, false},
                        {"form's fields, made before, form freed", true, true, false},
                        {"form's fields, data set freed first", true, false, true},
                        {"data set's fields, form freed", false, false, false},
                        {"data set's fields, data set freed first", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int destroyed = 0;
    auto form = std::make_unique<TComponent>(nullptr);
    std::vector<TField*> early;
    if (c.fieldsFirst)
      for (int i = 0; i < 2; ++i) early.push_back(new TWatchedField(form.get(), &destroyed));
    auto* ds = new TdxMemData(form.get());
    TComponent* owner = c.fieldsOfTheForm ? static_cast<TComponent*>(form.get()) : ds;
    std::vector<TField*> fields = early;
    if (!c.fieldsFirst)
      for (int i = 0; i < 2; ++i) fields.push_back(new TWatchedField(owner, &destroyed));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      fields[i]->SetFieldName(u"F" + IntToStr(static_cast<int>(i)));
      fields[i]->SetDataSet(ds);
    }
    auto* detached = new TWatchedField(owner, &destroyed);  // owned, never attached
    ds->Open();
    AppendRow(ds, {{u"F0", Variant(1)}, {u"F1", Variant(2)}});
    if (c.freeDataSetFirst) {
      delete ds;
      // The data set freed its attached fields; a detached one stays with a form owner.
      EXPECT_EQ(destroyed, c.fieldsOfTheForm ? 2 : 3);
      EXPECT_EQ(form->ComponentCount(), c.fieldsOfTheForm ? 1 : 0);
      if (c.fieldsOfTheForm) {
        EXPECT_EQ(form->Components(0), detached);
      }
    }
    form.reset();
    EXPECT_EQ(destroyed, 3);
  }
}

TEST(MemData, AFieldForgetsItsLookupDataSetWhenItIsFreed) {
  TComponent form(nullptr);
  auto* detail = memdata_test::MakeTable({{u"ID", ftInteger}}).release();
  auto* lookup = new TStringField(&form);
  lookup->SetFieldName(u"NAME");
  auto* list = new TdxMemData(&form);
  lookup->SetLookupDataSet(list);
  EXPECT_EQ(lookup->LookupDataSet(), list);
  delete list;
  EXPECT_EQ(lookup->LookupDataSet(), nullptr);
  lookup->SetLookupDataSet(detail);
  delete lookup;  // and the data set no longer tells a freed field
  delete detail;
}

TEST(MemData, CopiedFieldsGetNamesFreeUnderTheirOwner) {
  TComponent form(nullptr);
  auto source = memdata_test::MakeTable({{u"ID", ftInteger}, {u"NAME", ftString, 20}});
  auto* target = new TdxMemData(&form);
  target->SetName(u"mdT");
  auto* taken = new TComponent(&form);
  taken->SetName(u"mdTID");
  target->CreateFieldsFromDataSet(source.get(), &form);
  ASSERT_EQ(target->FieldCount(), 3);
  EXPECT_EQ(target->FieldByName(u"ID")->Name(), u"mdTID0");
  EXPECT_EQ(target->FieldByName(u"ID")->Owner(), &form);
  EXPECT_EQ(target->FieldByName(u"NAME")->Name(), u"mdTNAME");
  EXPECT_EQ(form.FindComponent(u"mdTNAME"), target->FieldByName(u"NAME"));
  // Made again, the copies replace the first ones.
  target->CreateFieldsFromDataSet(source.get(), &form);
  EXPECT_EQ(target->FieldByName(u"NAME")->Name(), u"mdTNAME");
  EXPECT_EQ(form.ComponentCount(), 4);  // data set, taken, two fields
  target->Open();
  AppendRow(target, {{u"ID", Variant(5)}, {u"NAME", Variant(String(u"Имя"))}});
  EXPECT_EQ(Column(target, u"NAME"), std::vector<String>{u"Имя"});
}

TEST(MemData, AnErrorOfAClosingBlobStreamGoesToTheApplication) {
  auto ds = memdata_test::MakeTable({{u"N", ftInteger}, {u"Data", ftBlob}});
  TField* data = ds->FieldByName(u"Data");
  AppendRow(ds.get(), {{u"N", Variant(1)}});
  data->OnChange = [](TField*) { throw Exception(u"Нельзя менять"); };
  vcl::TUiScript ui;
  ds->Edit();
  ds->CreateBlobStream(data, bmWrite)->WriteBuffer("x", 1);  // closes at the end of the statement
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"Нельзя менять.");

  // An installed handler takes it instead.
  static String handled;
  db::SetApplicationErrorHandler([](const std::exception& e) { handled = ExceptionMessage(e); });
  ds->CreateBlobStream(data, bmWrite)->WriteBuffer("y", 1);
  db::SetApplicationErrorHandler(nullptr);
  EXPECT_EQ(handled, u"Нельзя менять");
  EXPECT_EQ(ui.Shown().size(), 1u);
  ds->Cancel();
}
