// The second database over real Ice: the demo under other ids. The start-up's loads carry its own
// table, field and directory ids, and a contract's record form, built from them, edits and saves a
// contract as on the demo.

#include "FormsFixture.h"

#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Packet/Packer.h"

#include <set>

namespace {

using namespace forms_test;

// Runs the FormsFixture tests against the SecondDemo server. Since ids differ there, a test turns
// a demo constant into this database's id with Table(), or looks a field up by name with
// FieldId(), before it passes an id to a form, a fetch or a packet.
class SecondDatabase : public FormsFixture {
 protected:
  DemoServer& Server() override { return SecondDemo(); }

  // Widened to double because the ids are read from the datasets with AsFloat and compared in that
  // type.
  double Table(int demoId) const { return static_cast<double>(SecondDemo().ids.tables.at(demoId)); }

  // The id the loaded catalogue gives a table's field.
  double FieldId(const String& table, const String& field) {
    // Both datasets belong to dm_ and the search moves their cursors, so a caller must read what
    // it needs from the current record before calling this. The result 0 means that either the
    // table or the field was not found.
    TDataSet* tables = dm_->mddirTABLES;
    if (!tables->Locate(u"Table_Name", Variant(table), {})) return 0;
    const double tableId = tables->FieldByName(u"Table_ID")->AsFloat();
    TDataSet* fields = dm_->mddirTABLES_FIELDS;
    // A field name can occur in several tables, so the scan matches the table id as well as the
    // name. It returns from inside the loop, leaving the cursor on the match.
    for (fields->First(); !fields->Eof(); fields->Next())
      if (fields->FieldByName(u"Table_ID")->AsFloat() == tableId &&
          SameText(fields->FieldByName(u"Field_Name")->AsString(), field))
        return fields->FieldByName(u"Table_Field_ID")->AsFloat();
    return 0;
  }
};

TEST_F(SecondDatabase, TheLoadsCarryItsOwnTableFieldAndDirectoryIds) {
  TDataSet* tables = dm_->mddirTABLES;
  ASSERT_TRUE(tables->Locate(u"Table_Name", Variant(String(u"CONTRACTS")), {}));
  // Read now, because the Locate calls and FieldId below move this cursor.
  const double contracts = tables->FieldByName(u"Table_ID")->AsFloat();
  EXPECT_NE(contracts, demo::kContracts);
  EXPECT_EQ(contracts, Table(demo::kContracts));
  // No business table keeps its demo id, and none takes another's.
  for (int id = demo::kClientTypes; id <= demo::kPaymentOrders; ++id)
    EXPECT_FALSE(tables->Locate(u"Table_ID", Variant(static_cast<double>(id)), {})) << id;

  const double product = FieldId(u"CONTRACTS", u"PRODUCT_ID");
  const double amount = FieldId(u"CONTRACTS", u"INSURED_AMOUNT");
  EXPECT_GT(product, 0);
  EXPECT_NE(product, demo::kContracts * 100.0 + 4);
  EXPECT_NE(amount, 0);
  // The integer division drops the last two digits. Under a scheme of table * 100 + position,
  // table 7 would give field 704, and 704 / 100 is 7 again; here the result must not lead back to
  // the table.
  EXPECT_NE(static_cast<std::int64_t>(product) / 100, static_cast<std::int64_t>(contracts));
  // calc_premium watches the two fields by the ids of this database.
  std::set<double> watched;
  // The cast gives null both for a missing component and for one that is no dataset, so the
  // assertion below covers both.
  auto* checking = dynamic_cast<TDataSet*>(dm_->FindComponent(u"mdINPUT_CHECKING_FIELDS"));
  ASSERT_NE(checking, nullptr);
  for (checking->First(); !checking->Eof(); checking->Next())
    if (checking->FieldByName(u"System_Trigger_ID")->AsFloat() == 4)
      watched.insert(checking->FieldByName(u"Table_Field_ID")->AsFloat());
  // Comparing sets ignores row order and repeats: trigger 4 must watch these two fields and no
  // third.
  EXPECT_EQ(watched, (std::set<double>{product, amount}));

  // Every Directory_ID differs from its Table_ID and is the Table_ID of another directory.
  TDataSet* directories = dm_->mddirDIRECTORIES;
  ASSERT_GT(directories->RecordCount(), 3);
  std::set<double> tableIds, directoryIds;
  for (directories->First(); !directories->Eof(); directories->Next()) {
    const double directory = directories->FieldByName(u"Directory_ID")->AsFloat();
    const double table = directories->FieldByName(u"Table_ID")->AsFloat();
    EXPECT_NE(directory, table);
    tableIds.insert(table);
    directoryIds.insert(directory);
  }
  // Together with the inequality in the loop, equal sets mean the ids are swapped around among the
  // directories. For instance, directory 5 on table 7 and directory 7 on table 5 give {5, 7} on
  // both sides.
  EXPECT_EQ(tableIds, directoryIds);
  // The look-up tables of the directories arrived under their names.
  auto* products = dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirINSURANCE_PRODUCTS"));
  ASSERT_NE(products, nullptr);
  EXPECT_EQ(products->RecordCount(), 8);
  ASSERT_NE(dm_->FindComponent(u"mddirSYSTEM_TRIGGERS_ROLES"), nullptr);
}

TEST_F(SecondDatabase, ADirectoryIsFetchedByItsDirectoryIdAndATableIdNamesAnother) {
  TDataSet* directories = dm_->mddirDIRECTORIES;
  ASSERT_TRUE(directories->Locate(u"Table_ID", Variant(Table(demo::kInsuranceProducts)), {}));
  const double directoryId = directories->FieldByName(u"Directory_ID")->AsFloat();
  TdxMemDataFast rows(nullptr);
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectory(&rows, false, directoryId));
  EXPECT_NE(rows.FindField(u"TARIFF_RATE"), nullptr);
  EXPECT_EQ(rows.RecordCount(), 8);
  // The table id taken for a directory id reads another directory's rows.
  TdxMemDataFast wrong(nullptr);
  // The call succeeds with the wrong kind of id, so no error tells the two apart; only the missing
  // TARIFF_RATE column does.
  ASSERT_TRUE(TClientStoreDirectories::Instance()->GetDirectory(&wrong, false, Table(demo::kInsuranceProducts)));
  EXPECT_EQ(wrong.FindField(u"TARIFF_RATE"), nullptr);
}

TEST_F(SecondDatabase, AContractIsEditedThroughItsFormAndSaved) {
  const double contracts = Table(demo::kContracts), objectsTable = Table(demo::kInsuredObjects);
  TLinkMinder minder(nullptr, nullptr);
  TWinControl* form = BuildForm(contracts, &minder);
  ASSERT_NE(form, nullptr);
  // The minder joins the form only when the form has no component named Minder yet.
  if (form->FindComponent(u"Minder") == nullptr) form->InsertComponent(&minder);
  // The reaper works on the minder's own list of button edit links. The minder is declared first
  // and so outlives the reaper.
  auto reaper = std::make_unique<TSowerReaper>(dm_->mddirTABLES_FIELDS, 0, dm_->mddirTABLES_REFERENCES, dm_.get(),
                                               &minder.State().CreatedButtonEditLinks);
  auto* product = dynamic_cast<TcxLookupComboBox*>(form->FindComponent(u"dlePRODUCT_ID"));
  ASSERT_NE(product, nullptr);

  TdxMemDataFast record(nullptr);
  ASSERT_TRUE(Fetch(&record, contracts, u"CONTRACT_ID", 2001));
  ASSERT_EQ(record.RecordCount(), 1);
  // The fetched record is packed into this string, and Sow then fills the form from the same
  // packer.
  AnsiString before;
  TPacker sown(&before);
  PutRecordToPacket(&record, nullptr, &sown, String());
  ASSERT_TRUE(reaper->Sow(form, &sown, nullptr, nullptr, String(), false, contracts));
  EXPECT_EQ(product->EditValue().AsDouble(), record.FieldByName(u"PRODUCT_ID")->AsFloat());
  // The insured objects' grid, found by this database's reference.
  TTableReference* ref = FindSubTableReference(contracts, objectsTable);
  ASSERT_NE(ref, nullptr);
  // The dataset's name is built from the reference id, not the table id: reference 12 would give
  // DynamicMD12.
  auto* objects = dynamic_cast<TdxMemDataFast*>(form->FindComponent(u"DynamicMD" + FloatToStr(ref->ReferenceId)));
  ASSERT_NE(objects, nullptr);
  // The stored rows are loaded before tracing starts, and the edits come after it, which leaves
  // the new row as the detail change to save.
  ASSERT_TRUE(Fetch(objects, objectsTable, u"CONTRACT_ID", 2001));
  ASSERT_GE(objects->RecordCount(), 1);

  auto* tracer = new TChangesTracer(form, nullptr, nullptr, reaper.get(), nullptr, dm_.get(), contracts);
  tracer->AddControls(form, nullptr);
  tracer->AddDataSet(objects, u"INSURED_OBJECT_ID", true, -1, objectsTable);
  tracer->StartTracing(nullptr, 2001);
  // One field of the contract and one new detail row are changed, so a single packet has to carry
  // changes for two tables.
  dynamic_cast<TcxMemo*>(form->FindComponent(u"memNOTES"))->SetText(u"Сохранено во второй базе");
  objects->Append();
  objects->FieldByName(u"OBJECT_DESCRIPTION")->SetAsString(u"Объект второй базы");
  objects->FieldByName(u"OBJECT_VALUE_AMOUNT")->SetAsFloat(99000);
  objects->Post();
  AnsiString text;
  TPacker save(&text);
  ASSERT_TRUE(tracer->PutChangesToPacket(&save, reaper.get(), true, 3));
  // The traced changes alone do not name their target, so the table and the contract's key are
  // added. UpdatePacket comes last, just before the text is sent.
  save.AddDouble(u"Set_In_Table_ID", contracts);
  save.AddDouble(u"CONTRACT_ID", 2001);
  save.UpdatePacket();
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->SetTableRecords(text, false))
      << rtl::StringToUtf8(ui_.Texts().empty() ? String() : ui_.Texts().back());

  // Fresh datasets are fetched, so the checks see what the server stored and not what the form
  // still holds.
  TdxMemDataFast after(nullptr);
  ASSERT_TRUE(Fetch(&after, contracts, u"CONTRACT_ID", 2001));
  EXPECT_EQ(after.FieldByName(u"NOTES")->AsString(), u"Сохранено во второй базе");
  // PRODUCT_ID was sown but not edited, and the save must leave it as it was.
  EXPECT_EQ(after.FieldByName(u"PRODUCT_ID")->AsFloat(), record.FieldByName(u"PRODUCT_ID")->AsFloat());
  TdxMemDataFast stored(nullptr);
  ASSERT_TRUE(Fetch(&stored, objectsTable, u"CONTRACT_ID", 2001));
  EXPECT_TRUE(stored.Locate(u"OBJECT_DESCRIPTION", Variant(String(u"Объект второй базы")), {}));
  // The minder is a local object, and a form frees the components it owns, so it is taken out
  // before both go away.
  form->RemoveComponent(&minder);
}

}  // namespace
