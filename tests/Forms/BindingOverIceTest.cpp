// Writing and reading the generated CONTRACTS form of the demo database over real Ice: lookup
// reloads by filter, record previews, and a record edited through its editors and its insured
// objects grid, saved by the double and read back.

#include "FormsFixture.h"

#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"

namespace {

using namespace forms_test;

// Each test builds the CONTRACTS form through the base fixture, pairs it with a reaper of its own
// and checks the result against rows fetched from the server.
class BindingOverIce : public FormsFixture {
 protected:
  // The reaper keeps the address of the button-edit link list inside the minder, so the minder has
  // to outlive it. The tests declare the minder first for that reason.
  std::unique_ptr<TSowerReaper> Reaper(TLinkMinder& minder) {
    return std::make_unique<TSowerReaper>(dm_->mddirTABLES_FIELDS, 0, dm_->mddirTABLES_REFERENCES, dm_.get(),
                                          &minder.State().CreatedButtonEditLinks);
  }
  // Gives null both when no component has the name and when it is of another class, so a check for
  // null covers the two cases.
  template <class T>
  static T* Find(TComponent* form, const String& name) {
    return dynamic_cast<T*>(form->FindComponent(name));
  }
};

TEST_F(BindingOverIce, FilterDirectiveReloadsALookupAndAPrivateListKeepsTheSharedOne) {
  TLinkMinder minder(nullptr, nullptr);
  TWinControl* form = BuildForm(demo::kContracts, &minder);
  ASSERT_NE(form, nullptr);
  auto reaper = Reaper(minder);
  auto* dle = Find<TcxLookupComboBox>(form, u"dlePRODUCT_ID");
  ASSERT_NE(dle, nullptr);
  // The list the record browser gives the lookup: the shared directory table.
  auto* shared = dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirINSURANCE_PRODUCTS"));
  ASSERT_NE(shared, nullptr);
  // The form owns only this source. The data set behind it stays with the module, where other
  // lookups can use it, and that is why filtering it in place would be wrong.
  auto* source = new TDataSource(form);
  source->SetDataSet(shared);
  dle->Properties()->SetListSource(source);
  dle->Properties()->SetKeyFieldNames(u"PRODUCT_ID");
  dle->Properties()->SetListFieldNames(u"PRODUCT");
  // Confirms the starting condition, a list whose name marks it as a shared directory, before
  // checking that it is left alone.
  ASSERT_NE(UpperCase(shared->Name()).find(u"MDDIR"), String::npos);
  const int sharedRows = shared->RecordCount();

  AnsiString text;
  TPacker p(&text);
  p.AddDouble(u"CONTRACT_ID", 2001);
  // The filter travels under the field name with ".Filter" added. Three keys are listed, so the
  // reloaded list must hold three rows.
  p.AddString(u"PRODUCT_ID.Filter", u"tab99.PRODUCT_ID IN (1, 2, 3)");
  ASSERT_TRUE(reaper->Sow(form, &p, nullptr, nullptr, String(), true, demo::kContracts));
  TDataSet* own = dle->Properties()->ListSource()->DataSet();
  ASSERT_NE(own, shared);
  // The private list has the same owner as the lookup, so it is freed together with it.
  EXPECT_EQ(own->Owner(), dle->Owner());
  EXPECT_EQ(own->RecordCount(), 3);
  EXPECT_EQ(shared->RecordCount(), sharedRows);

  // With Tag 4 the list's own rows travel and are filtered; rows without a key are dropped.
  dle->SetTag(4);
  // The cast relies on the list made by the first Sow being a TdxMemDataFast.
  auto* list = static_cast<TdxMemDataFast*>(own);
  // The list now holds keys 1, 2, 3 and one empty key. The filter PRODUCT_ID >= 2 removes the 1,
  // and the empty row goes because it has no key, which leaves 2 and 3.
  list->Append();
  list->Post();  // a row without a key
  AnsiString again;
  TPacker q(&again);
  q.AddDouble(u"CONTRACT_ID", 2001);
  q.AddString(u"PRODUCT_ID.Filter", u"tab99.PRODUCT_ID >= 2");
  ASSERT_TRUE(reaper->Sow(form, &q, nullptr, nullptr, String(), true, demo::kContracts));
  std::vector<double> keys;
  for (list->First(); !list->Eof(); list->Next()) keys.push_back(list->FieldByName(u"PRODUCT_ID")->AsFloat());
  // Sorted because the order in which the rows come back is not part of the check.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<double>{2, 3}));
}

TEST_F(BindingOverIce, ALinkDefaultIsShownThroughTheRecordPreview) {
  TLinkMinder minder(nullptr, nullptr);
  TWinControl* form = BuildForm(demo::kContracts, &minder);
  ASSERT_NE(form, nullptr);
  auto reaper = Reaper(minder);
  TFldInfo* client = GetFieldInfoByName(u"CLIENT_ID", demo::kContracts);
  ASSERT_NE(client, nullptr);
  // The default is kept as text in the metadata cache; the link value read back below is the
  // number 1001.
  client->DefaultValue = u"1001";
  TdxMemDataFast clients(nullptr);
  // Makes sure that client 1001 exists in the demo database, so a failure further down points to
  // the preview and not to the data.
  ASSERT_TRUE(Fetch(&clients, demo::kClients, u"CLIENT_ID", 1001));
  ASSERT_FALSE(clients.IsEmpty());

  AnsiString text;
  TPacker p(&text);
  // The packet goes in empty, so the client can only come from the field's default. Sow also
  // writes the preview back into the packet under CLIENT.
  ASSERT_TRUE(reaper->Sow(form, &p, nullptr, nullptr, String(), false, demo::kContracts));
  auto* bdt = Find<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(bdt, nullptr);
  // A button edit shows the record's name, while the id behind it is held apart and has to be
  // asked from the reaper.
  EXPECT_EQ(reaper->GetLinkValue(bdt, nullptr), 1001);
  EXPECT_FALSE(p.GetString(u"CLIENT").empty());
  EXPECT_EQ(bdt->Text(), p.GetString(u"CLIENT"));
  EXPECT_EQ(reaper->GetLinkedRecordPreview(demo::kClients, u"CLIENT_ID", 1001), p.GetString(u"CLIENT"));
}

TEST_F(BindingOverIce, AContractEditedThroughItsFormIsStoredExactly) {
  TLinkMinder minder(nullptr, nullptr);
  TWinControl* form = BuildForm(demo::kContracts, &minder);
  ASSERT_NE(form, nullptr);
  // The form may already hold a component called Minder, and a second one is not added in that
  // case.
  if (form->FindComponent(u"Minder") == nullptr) form->InsertComponent(&minder);
  auto reaper = Reaper(minder);

  // The record as the server sends it, written into the form.
  TdxMemDataFast record(nullptr);
  // This copy stays untouched until the end, where every stored field is compared with it.
  ASSERT_TRUE(Fetch(&record, demo::kContracts, u"CONTRACT_ID", 2001));
  AnsiString before;
  TPacker sown(&before);
  PutRecordToPacket(&record, nullptr, &sown, String());
  ASSERT_TRUE(reaper->Sow(form, &sown, nullptr, nullptr, String(), false, demo::kContracts));
  TTableReference* ref = FindSubTableReference(demo::kContracts, demo::kInsuredObjects);
  ASSERT_NE(ref, nullptr);
  // The grid's data set is named after the reference id, so the reference is looked up in the
  // metadata instead of writing the name out.
  auto* objects = Find<TdxMemDataFast>(form, u"DynamicMD" + FloatToStr(ref->ReferenceId));
  ASSERT_NE(objects, nullptr);
  ASSERT_TRUE(Fetch(objects, demo::kInsuredObjects, u"CONTRACT_ID", 2001));
  // Two rows are needed: the first is edited and the second deleted.
  ASSERT_GE(objects->RecordCount(), 2);

  auto* tracer = new TChangesTracer(form, nullptr, nullptr, reaper.get(), nullptr, dm_.get(), demo::kContracts);
  // Tracing starts only after the record and the detail rows are loaded and registered, so filling
  // the form does not count as a change. HasChanges right after the start checks this.
  tracer->AddControls(form, nullptr);
  tracer->AddDataSet(objects, u"INSURED_OBJECT_ID", true, -1, demo::kInsuredObjects);
  tracer->StartTracing(nullptr, 2001);
  EXPECT_FALSE(tracer->HasChanges());

  Find<TcxTextEdit>(form, u"edtCONTRACT_NUMBER")->SetText(u"ДС-7777777");
  // 12345.5 has an exact binary form, so it can be compared for equality after the trip to the
  // server and back.
  Find<TcxCurrencyEdit>(form, u"curPREMIUM")->SetValue(12345.5);
  Find<TcxMemo>(form, u"memNOTES")->SetText(u"Изменено через форму");
  objects->First();
  const double edited = objects->FieldByName(u"INSURED_OBJECT_ID")->AsFloat();
  objects->Edit();
  objects->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Новое описание");
  objects->Post();
  objects->Next();
  // The key has to be read before Delete, since afterwards the current row is another one.
  const double deleted = objects->FieldByName(u"INSURED_OBJECT_ID")->AsFloat();
  objects->Delete();
  objects->Append();
  // The appended row already carries the contract's key, though the test has not set it; without
  // it the new object would not belong to contract 2001.
  EXPECT_EQ(objects->FieldByName(u"CONTRACT_ID")->AsFloat(), 2001);
  objects->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Добавлен в форме");
  objects->FieldByName(u"OBJECT_VALUE_AMOUNT")->SetAsFloat(150000);
  objects->Post();
  EXPECT_TRUE(tracer->HasChanges());

  AnsiString text;
  TPacker save(&text);
  ASSERT_TRUE(tracer->PutChangesToPacket(&save, reaper.get(), true, 3));
  EXPECT_EQ(save.GetString(u"CONTRACT_NUMBER"), u"ДС-7777777");
  EXPECT_FALSE(save.Exists(u"INSURED_AMOUNT"));  // unchanged controls stay out of mode 3
  // The changes alone do not say where they belong, so the table and the record key are added by
  // hand. UpdatePacket comes last because SetTableRecords is given the text, not the packer.
  save.AddDouble(u"Set_In_Table_ID", demo::kContracts);
  save.AddDouble(u"CONTRACT_ID", 2001);
  save.UpdatePacket();
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->SetTableRecords(text, false)) << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());

  // Read back: exactly the three values changed.
  TdxMemDataFast after(nullptr);
  ASSERT_TRUE(Fetch(&after, demo::kContracts, u"CONTRACT_ID", 2001));
  // Walks the fields of the old record by name and looks each up in the new one. The record id
  // column is local to the memory table and is skipped. The three columns that tell who changed
  // the record and when may differ after a save; any other difference is a failure.
  for (TField* fb : *record.Fields()) {
    if (fb == record.RecIdField()) continue;
    const String& n = fb->FieldName();
    TField* fa = after.FindField(n);
    ASSERT_NE(fa, nullptr) << rtl::StringToUtf8(n);
    if (n == u"CONTRACT_NUMBER") {
      EXPECT_EQ(fa->AsString(), u"ДС-7777777");
    } else if (n == u"PREMIUM") {
      EXPECT_EQ(fa->AsFloat(), 12345.5);
    } else if (n == u"NOTES") {
      EXPECT_EQ(fa->AsString(), u"Изменено через форму");
    } else if (n != u"RECORD_CHANGED_AT" && n != u"CHANGED_BY_USER_ID" && n != u"CHANGED_BY_USER") {
      EXPECT_EQ(fa->AsString(), fb->AsString()) << rtl::StringToUtf8(n);
    }
  }
  TdxMemDataFast stored(nullptr);
  ASSERT_TRUE(Fetch(&stored, demo::kInsuredObjects, u"CONTRACT_ID", 2001));
  // Locate also moves to the row it finds, so the reads that follow each successful call depend on
  // it.
  EXPECT_TRUE(stored.Locate(u"INSURED_OBJECT_ID", Variant(edited), {}));
  EXPECT_EQ(stored.FieldByName(u"OBJECT_DESCRIPTION")->AsString(), u"Новое описание");
  EXPECT_FALSE(stored.Locate(u"INSURED_OBJECT_ID", Variant(deleted), {}));
  EXPECT_TRUE(stored.Locate(u"OBJECT_DESCRIPTION", Variant(String(u"Добавлен в форме")), {}));
  EXPECT_EQ(stored.FieldByName(u"OBJECT_VALUE_AMOUNT")->AsFloat(), 150000);
  // A positive key shows that the row was stored under a real id and not a temporary one, which
  // the tracer makes negative.
  EXPECT_GT(stored.FieldByName(u"INSURED_OBJECT_ID")->AsFloat(), 0);

  // Written into a fresh form, the stored record reads back as the edited one.
  TLinkMinder second(nullptr, nullptr);
  TWinControl* fresh = BuildForm(demo::kContracts, &second);
  auto freshReaper = Reaper(second);
  AnsiString afterText;
  TPacker afterPacket(&afterText);
  // Closes the circle: the stored record is sown into an untouched form and reaped again, so a
  // value lost in either direction would show in the three reads.
  PutRecordToPacket(&after, nullptr, &afterPacket, String());
  ASSERT_TRUE(freshReaper->Sow(fresh, &afterPacket, nullptr, nullptr, String(), false, demo::kContracts));
  AnsiString readText;
  TPacker read(&readText);
  ASSERT_TRUE(freshReaper->Reap(fresh, &read, String(), false, nullptr, demo::kContracts));
  EXPECT_EQ(read.GetString(u"CONTRACT_NUMBER"), u"ДС-7777777");
  EXPECT_EQ(read.GetDouble(u"PREMIUM"), 12345.5);
  EXPECT_EQ(read.GetString(u"NOTES"), u"Изменено через форму");
  // The minder is a local variable and is destroyed at the end of the test, so the form must let
  // go of it first.
  form->RemoveComponent(&minder);
}

}  // namespace
