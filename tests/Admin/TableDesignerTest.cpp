// The table designer over real Ice against the double on the demo database: the panels of a
// stored table, the editors each kind of field gets, a new table, link fields, moves, and the save
// the double turns into storage.

#include "TableDesignerFixture.h"

#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"

#include <algorithm>
#include <cwctype>
#include <map>

namespace {

using namespace admin_test;

// Adds nothing to the fixture: it gives the tests below a suite name of their own, while the
// helpers they call without an object, such as OpenDesigner, PostField and Fields, come from
// TableDesignerFixture or admin_test.
class TableDesigner : public TableDesignerFixture {};

// Temporary ids come from the clock: each distinct one becomes "<tN>" in the order it first stands.
String WithoutTemporaryIds(const String& text) {
  // Copies the text character by character and swaps each long negative number for its tag, so two
  // runs give the same text though the clock differs. The map remembers ids already met, which
  // keeps equal ids recognisable as equal after the swap.
  String out;
  std::map<String, int> seen;
  for (std::size_t i = 0; i < text.size();) {
    // A minus with fewer than five characters after it cannot start a long id, and the bound also
    // keeps text[i + 1] inside the string.
    if (text[i] == u'-' && i + 5 < text.size() && std::iswdigit(text[i + 1])) {
      std::size_t j = i + 1;
      while (j < text.size() && std::iswdigit(text[j])) ++j;
      // The length counts the minus, so at least six digits are needed: "-123456" is seven
      // characters and is replaced, while "-300" is four and stays. Hand-picked ids of the tests
      // therefore remain readable in a dump.
      if (j - i > 6) {
        const String id = text.substr(i, j - i);
        // emplace leaves an existing entry alone and returns it, so a repeated id gets its first
        // number again. A new one gets the map's size before the insertion plus one: the first id
        // 1, the second 2.
        const int n = seen.emplace(id, static_cast<int>(seen.size()) + 1).first->second;
        out += u"<t" + IntToStr(n) + u">";
        i = j;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Walks the designer's field rows and looks up each row's controls by the id in their names, then
// asks for the same table again and checks that the number of windows has not grown.
TEST_F(TableDesigner, AStoredTableShowsItsFieldsInOrderAndASecondOpenActivatesTheFirst) {
  TfrmTable* d = OpenDesigner(demo::kContracts);
  ASSERT_NE(d, nullptr) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  EXPECT_EQ(d->Caption(), u"Таблица");
  EXPECT_EQ(d->edtTABLE_NAME->Text(), u"CONTRACTS");
  EXPECT_TRUE(d->edtTABLE_NAME->Properties()->ReadOnly());
  // The stored count comes straight from the database, so a field lost or doubled on the way into
  // the designer shows up here.
  EXPECT_EQ(d->mdFields->RecordCount(), Count("SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID = 109"));
  // One panel per field, one row of 35 pixels per order number under the header row.
  int panels = 0;
  for (d->mdFields->First(); !d->mdFields->Eof(); d->mdFields->Next()) {
    const double id = Number(d->mdFields, u"Table_Field_ID");
    auto* panel = dynamic_cast<TPanel*>(d->FindComponent(u"pnlField_" + TfrmTable::IdText(id)));
    ASSERT_NE(panel, nullptr) << id;
    // Order number 1 gives 35 + 24 - 35 = 24, just under the header; number 2 gives 59. The
    // formula holds only while order numbers start at 1.
    EXPECT_EQ(panel->Top(), static_cast<int>(Number(d->mdFields, u"Field_Order_Number")) * 35 + 24 - 35);
    auto* name = dynamic_cast<TcxTextEdit*>(d->FindComponent(u"edtFieldName_" + TfrmTable::IdText(id)));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Text(), Value(d->mdFields, u"Field_Name"));
    ++panels;
  }
  // Without a lower bound the loop above would also pass on an empty dataset, having checked
  // nothing.
  EXPECT_GT(panels, 5);
  // The insured objects' grid is the contract's child table.
  EXPECT_GE(d->mdChildTables->RecordCount(), 1);
  for (d->mdChildTables->First(); !d->mdChildTables->Eof(); d->mdChildTables->Next())
    EXPECT_EQ(Value(d->mdChildTables, u"Reference_Type_ID"), u"1");

  // The count is taken while the first designer is open, so an equal count afterwards means no
  // second window was made; the current button must then belong to the very same form.
  const int open = WindowsMan->Count();
  Open(Request(kTablesTable, demo::kContracts));
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), open) << "the open designer comes forward instead";
  ASSERT_NE(WindowsMan->CurrentButton(), nullptr);
  EXPECT_EQ(WindowsMan->CurrentButton()->Form, d);
}

// Posts one field of each kind and checks which controls appear, then drives those controls and
// reads the field rows back. Control names carry the field's id, with the minus turned into an
// underscore, so field -7 has "ceDefaultValue__7".
TEST_F(TableDesigner, EachKindOfFieldGetsItsEditorsAndTheirHandlersFindTheRow) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  // AMOUNT and REGION_ID are posted with the same type and the same virtual flag, differing only
  // in id and name, yet just the first is expected to have a format editor. Changing a name in
  // this table can therefore change the expected editors.
  const struct {
    double id;
    const char16_t* name;
    int type;
    bool isVirtual;
    const char16_t* defaultEditor;  // the default-value editor's prefix, or null
    bool format;
  } cases[] = {
      {-5, u"NOTE_TEXT", 1, true, nullptr, false},      {-6, u"TITLE", 9, true, u"beExpression_", true},
      {-7, u"AMOUNT", 6, false, u"ceDefaultValue_", true}, {-8, u"REGION_ID", 6, false, u"ceDefaultValue_", false},
      {-9, u"SEATS", 5, false, u"ceDefaultValue_", false}, {-10, u"SIGNED_AT", 3, false, u"ckDefaultValue_", false},
      {-11, u"PAID_BOOL", 7, false, u"ckDefaultValue_", false}, {-12, u"COMMENT", 1, false, u"edDefaultValue_", true},
  };
  for (const auto& c : cases) {
    // The panel is looked up directly after the post, with no messages processed here in between.
    PostField(d, c.id, c.name, c.type, c.isVirtual);
    const String id = TfrmTable::IdText(c.id);
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    ASSERT_NE(d->FindComponent(u"pnlField_" + id), nullptr);
    EXPECT_NE(d->FindComponent(u"edtFieldCaption_" + id), nullptr);
    EXPECT_EQ(d->FindComponent(u"edFormat_" + id) != nullptr, c.format);
    // All four prefixes are tried for every field, so a superfluous editor fails as surely as an
    // absent one. The null test comes first because a String cannot be built from a null pointer,
    // and the comparison goes through String because comparing the pointers would compare
    // addresses.
    for (const char16_t* prefix : {u"edDefaultValue_", u"ceDefaultValue_", u"ckDefaultValue_", u"beExpression_"})
      EXPECT_EQ(d->FindComponent(prefix + id) != nullptr, c.defaultEditor != nullptr && String(prefix) == c.defaultEditor)
          << rtl::StringToUtf8(prefix);
    auto* name = dynamic_cast<TcxTextEdit*>(d->FindComponent(u"edtFieldName_" + id));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Font()->Style().Contains(fsItalic), c.isVirtual);
    // The uniqueness editor is created for virtual fields as well and merely hidden, which is why
    // its visibility is tested and not its existence.
    EXPECT_EQ(dynamic_cast<TControl*>(d->FindComponent(u"seUniqueLevelPercent_" + id))->Visible(), !c.isVirtual);
  }
  EXPECT_EQ(dynamic_cast<TcxButtonEdit*>(d->FindComponent(u"beExpression__6"))->Text(), u"Выражение");
  // The editor stops at 99; the value 100 is found on the primary key that a new table starts
  // with.
  EXPECT_EQ(dynamic_cast<TcxSpinEdit*>(d->FindComponent(u"seUniqueLevelPercent__7"))->Properties()->MaxValue(), 99);
  EXPECT_EQ(dynamic_cast<TcxCurrencyEdit*>(d->FindComponent(u"ceDefaultValue__7"))->Properties()->DisplayFormat(),
            String());
  EXPECT_EQ(dynamic_cast<TcxCheckBox*>(d->FindComponent(u"ckVisible__7"))->Style()->ButtonStyle(), btsSimple);

  // What the panel's controls write into their field's row; -5 is found under the name "_5".
  dynamic_cast<TcxTextEdit*>(d->FindComponent(u"edtFieldCaption__5"))->SetText(u"Примечание");
  // Value reads the dataset's current row, so the row has to be found by id before its contents
  // mean anything.
  ASSERT_TRUE(d->mdFields->Locate(u"Table_Field_ID", Variant(-5.0), {}));
  EXPECT_EQ(Value(d->mdFields, u"Field_Caption"), u"Примечание");
  // Two clicks on a check box: what the row holds after each.
  auto clicks = [&](const String& prefix, double id, const String& field) {
    // The control is looked up once, but the row is located after each click, so the answer
    // doesn't depend on where a click handler leaves the cursor.
    auto* check = dynamic_cast<TcxCheckBox*>(d->FindComponent(prefix + TfrmTable::IdText(id)));
    String out;
    for (int i = 0; i < 2; ++i) {
      check->Click();
      d->mdFields->Locate(u"Table_Field_ID", Variant(id), {});
      out += (i ? u"/" : u"") + Value(d->mdFields, field);
    }
    return out;
  };
  // Both fields have the same kind of check box but store different text when it is ticked: type 3
  // gets "SYSDATE" and type 7 gets "1". Unticking writes "0" for both, not an empty value.
  EXPECT_EQ(clicks(u"ckDefaultValue_", -10, u"Default_Value"), u"SYSDATE/0");
  EXPECT_EQ(clicks(u"ckDefaultValue_", -11, u"Default_Value"), u"1/0");
  // The first click leaves 3 in the row and the second 2, so the box switches between two type ids
  // and does not store a plain 0 or 1.
  EXPECT_EQ(clicks(u"ckNULLable_", -7, u"Field_NULLable_Type_ID"), u"3/2");
  // The default is kept in the row as text, whatever editor it came from, so the number 12.5 is
  // read back as the string "12.5".
  dynamic_cast<TcxCurrencyEdit*>(d->FindComponent(u"ceDefaultValue__7"))->SetEditValue(Variant(12.5));
  d->mdFields->Locate(u"Table_Field_ID", Variant(-7.0), {});
  EXPECT_EQ(Value(d->mdFields, u"Default_Value"), u"12.5");
  // Zero is a value in its own right here: it must arrive as "0" and not be taken for an empty
  // editor.
  dynamic_cast<TcxSpinEdit*>(d->FindComponent(u"seUniqueLevelPercent__7"))->SetEditValue(Variant(0));
  d->mdFields->Locate(u"Table_Field_ID", Variant(-7.0), {});
  EXPECT_EQ(Value(d->mdFields, u"Unique_Level_Percent"), u"0");

  // A default that is no number leaves the editor empty.
  PostField(d, -13, u"RATE", 6, false, u"много");
  EXPECT_TRUE(dynamic_cast<TcxCurrencyEdit*>(d->FindComponent(u"ceDefaultValue__13"))->IsEditValueNull());
}

// The two lists a field's link choices come from: the table's fields that link to the table list, and
// those that link to the data types, as the catalogue's references say; both keep every column.
TEST_F(TableDesigner, TheLinkChoicesHoldTheFieldsThatLinkToTheTableListAndToTheDataTypes) {
  constexpr double kReferencesTable = 3;
  const double tables = GetTableId(u"Tables"), dataTypes = GetTableId(u"Data_Types");
  // The id is checked as soon as it is read, so a misspelt or vanished field name is reported by
  // name here and not as a puzzling difference between lists later.
  auto field = [](const char16_t* name, double table) {
    const double id = GetFieldId(name, table);
    EXPECT_GT(id, 0) << rtl::StringToUtf8(name);
    return id;
  };
  // The catalogue itself links FOREIGN_TABLE_ID of the references to the table list.
  const double foreignTable = field(u"FOREIGN_TABLE_ID", kReferencesTable);
  const double masterTable = field(u"MASTER_TABLE_ID", kReferencesTable);
  const double referenceType = field(u"REFERENCE_TYPE_ID", kReferencesTable);
  const double masterField = field(u"MASTER_FIELD_ID", kReferencesTable);
  const double contractNumber = field(u"CONTRACT_NUMBER", demo::kContracts);
  // Each case adds its links to the catalogue, then names the fields expected in the two lists. In
  // the first case FOREIGN_TABLE_ID is expected without being added, since the catalogue has that
  // link already, and MASTER_FIELD_ID is added but expected in neither list, because it links to a
  // third table.
  const struct {
    const char* what;
    double table;
    std::vector<std::pair<double, double>> links;  // field, the table it links to
    std::vector<double> toTables, toDataTypes;
  } cases[] = {
      {"both lists", kReferencesTable,
       {{masterTable, tables}, {referenceType, dataTypes}, {masterField, GetTableId(u"Tables_Fields")}},
       {foreignTable, masterTable}, {referenceType}},
      {"the table list only", kReferencesTable, {}, {foreignTable}, {}},
      {"the data types only", demo::kContracts, {{contractNumber, dataTypes}}, {}, {contractNumber}},
      {"neither", demo::kContracts, {}, {}, {}},
  };
  // These are the program's loaded references, not a private copy, so rows added for one case
  // would be seen by the next unless they are taken out again.
  TDataSet* catalogue = dmMain->mddirTABLES_REFERENCES;
  double added = 0;  // the test's references have ids below 0
  // Sorts the ids so that the comparison depends on which fields a list holds and not on their
  // order. It leaves the dataset's cursor at the end.
  auto ids = [](TDataSet* rows) {
    std::vector<double> out;
    for (rows->First(); !rows->Eof(); rows->Next()) out.push_back(Number(rows, u"Table_Field_ID"));
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto [linkField, linkTable] : c.links) {
      catalogue->Append();
      // Counts down from 0, so the three links of the first case get ids -1, -2 and -3, which the
      // clean-up below walks back through.
      catalogue->FieldByName(u"Table_Reference_ID")->SetAsFloat(--added);
      // Type 2 is also what the designer gives the reference of a new link field, whereas its
      // child tables carry type 1.
      catalogue->FieldByName(u"Reference_Type_ID")->SetAsFloat(2);
      catalogue->FieldByName(u"Master_Table_ID")->SetAsFloat(c.table);
      catalogue->FieldByName(u"Master_Field_ID")->SetAsFloat(linkField);
      catalogue->FieldByName(u"Foreign_Table_ID")->SetAsFloat(linkTable);
      catalogue->Post();
    }
    TfrmTable* d = OpenDesigner(c.table);
    ASSERT_NE(d, nullptr);
    std::vector<double> toTables = c.toTables, toDataTypes = c.toDataTypes;
    std::sort(toTables.begin(), toTables.end());
    EXPECT_EQ(ids(d->mdTableIDFields), toTables);
    EXPECT_EQ(ids(d->mdDataTypeIDFields), toDataTypes);
    for (TdxMemData* copy : {d->mdTableIDFields, d->mdDataTypeIDFields}) {
      EXPECT_TRUE(copy->Active());
      // Equal column counts show that the list was made with the full structure of the field
      // dataset, not with just an id and a name.
      EXPECT_EQ(copy->FieldCount(), d->mdFields->FieldCount());
      // The rows a list took are whole.
      for (copy->First(); !copy->Eof(); copy->Next()) {
        // The designer's own row is brought up first, so that the next comparison sets two rows of
        // the same field side by side.
        ASSERT_TRUE(d->mdFields->Locate(u"Table_Field_ID", Variant(Number(copy, u"Table_Field_ID")), {}));
        EXPECT_EQ(Value(copy, u"Field_Name"), Value(d->mdFields, u"Field_Name"));
      }
    }
    // The first two cases open the same table, and a designer still open would come forward
    // instead of a new one, showing lists made from the previous links.
    CloseAll();
    // Climbs from the last id back to 0, deleting each added row, so the next case starts with the
    // original catalogue and with the counter at 0. After a case without links the loop does not
    // run.
    for (; added < 0; ++added)
      if (catalogue->Locate(u"Table_Reference_ID", Variant(added), {})) catalogue->Delete();
  }
}

// Opening with id 0 gives a table that is not stored yet: the test checks the defaults it starts
// with and its ready-made key field, then renames the table to see whether the key follows.
TEST_F(TableDesigner, ANewTableStartsWithItsKeyWhoseNameFollowsTheTableUntilTheUserRenamesIt) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->edtTABLE_NAME->Text(), u"NEW_TABLE_NAME");
  EXPECT_EQ(d->edtPRIMARY_KEY_FIELD->Text(), u"NEW_TABLE_NAME_ID");
  EXPECT_EQ(d->edtTABLE_CAPTION->Text(), u"Новая таблица");
  EXPECT_EQ(VarToStr(d->dleLINK_OBJECT_CLASS_ID->EditValue()), u"3");
  EXPECT_FALSE(d->edtTABLE_NAME->Properties()->ReadOnly());
  // Fields lists each row as name, data type and virtual flag, so this one entry says that the new
  // table holds a single real field of type 6.
  EXPECT_EQ(Fields(d), (std::vector<String>{u"NEW_TABLE_NAME_ID:6:0"}));
  ASSERT_TRUE(Row(d, u"NEW_TABLE_NAME_ID"));
  EXPECT_EQ(Value(d->mdFields, u"Field_Caption"), u"Запись новой таблицы");
  // Joined into one string, the four values are size 11, nullable type 1, uniqueness 100 and order
  // number 1, so a failure shows all of them together.
  EXPECT_EQ(Value(d->mdFields, u"Field_Size") + u"/" + Value(d->mdFields, u"Field_NULLable_Type_ID") + u"/" +
                Value(d->mdFields, u"Unique_Level_Percent") + u"/" + Value(d->mdFields, u"Field_Order_Number"),
            u"11/1/100/1");
  const String key = TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"));
  auto* nullable = dynamic_cast<TcxCheckBox*>(d->FindComponent(u"ckNULLable_" + key));
  ASSERT_NE(nullable, nullptr);
  // The key's box is neither ticked nor clear, and it is read-only, unlike the box of an ordinary
  // field, which switches between two states on a click.
  EXPECT_EQ(nullable->State(), cbsGrayed);
  EXPECT_TRUE(nullable->Properties()->ReadOnly());
  TMinder* minder = MinderOf(d);
  ASSERT_NE(minder, nullptr);
  std::vector<String> manual;
  // Name and value are joined so that one comparison covers the number of parameters, their order
  // and their contents.
  for (const auto& m : minder->State().ManualParameters) manual.push_back(m.Name + u"=" + VarToStr(m.Value));
  EXPECT_EQ(manual, (std::vector<String>{u"Table1.ParentTableAlias0=0", u"Table3.ParentTableAlias0=0",
                                         u"Tree_Bool=False"}));

  // Calls the enter and exit handlers around the change, in the order a user's typing would cause
  // them, and returns the first row's field name with the text of the key editor. Both are
  // expected to agree.
  auto rename = [&](const String& name) {
    d->edtTABLE_NAMEEnter(d->edtTABLE_NAME);
    d->edtTABLE_NAME->SetText(name);
    d->edtTABLE_NAMEExit(d->edtTABLE_NAME);
    Row(d, d->mdFields->FieldByName(u"Field_Name")->AsString());
    d->mdFields->First();
    return Value(d->mdFields, u"Field_Name") + u"|" + d->edtPRIMARY_KEY_FIELD->Text();
  };
  EXPECT_EQ(rename(u"CARS"), u"CARS_ID|CARS_ID");
  // Once the key has another name, the table's name no longer moves it.
  dynamic_cast<TcxTextEdit*>(d->FindComponent(u"edtFieldName_" + key))->SetText(u"CAR_NUMBER");
  EXPECT_EQ(rename(u"AUTOS"), u"CARS_ID|CARS_ID");
}

// Three refusals are provoked one after another in the same window, each cause being removed
// before the next is set up, since the save reports one of them at a time.
TEST_F(TableDesigner, SavingIsRefusedForATakenNameAndForRepeatedOrVirtualPreviewFieldsAndTheWindowStays) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  ForgetCalls();
  // Saves and returns the newest message, or "(none)" if the save showed nothing, so a message
  // left from an earlier attempt cannot be mistaken for a fresh refusal.
  auto refusal = [&] {
    const std::size_t before = ui_.Texts().size();
    d->btnSaveClick(d->btnSave);
    Application->ProcessMessages();
    return ui_.Texts().size() > before ? ui_.Texts().back() : String(u"(none)");
  };
  // The stored name is CONTRACTS, so this spelling also shows that names are compared without
  // regard to case.
  d->edtTABLE_NAME->SetText(u"Contracts");
  EXPECT_EQ(refusal(), u"Таблица с таким именем уже существует!");
  d->edtTABLE_NAME->SetText(u"REFUSED_TABLE");
  // The new table has just its key field at this point, and the two added rows end up naming the
  // same field, which is the repetition the save reports.
  d->btnAddRecordPreviewFieldClick(nullptr);
  d->btnAddRecordPreviewFieldClick(nullptr);
  EXPECT_EQ(refusal(), u"Повторение поля краткого отображения записи");
  // One row has to go first, or the repetition would be reported again and the check for virtual
  // fields never reached.
  d->mdRecordPreviewFields->Last();
  d->btnDelRecordPreviewFieldClick(nullptr);
  PostField(d, -40, u"SHOWN", 1, true);
  d->mdRecordPreviewFields->First();
  d->mdRecordPreviewFields->Edit();
  d->mdRecordPreviewFields->FieldByName(u"Table_Field_ID")->SetAsFloat(-40);
  d->mdRecordPreviewFields->Post();
  EXPECT_EQ(refusal(), u"Поле краткого отображения не может быть виртуальным!");
  // Covers both calls by which a save might reach the server; the counters were cleared once the
  // designer had opened.
  EXPECT_EQ(Calls("SetTableRecords") + Calls("SetDirectoryItems"), 0);
  EXPECT_TRUE(IsOpen(d));
  // The key and SHOWN: refused saves have neither dropped nor doubled a row.
  EXPECT_EQ(d->mdFields->RecordCount(), 2);
}

// Takes one designer through several links: a contract, the same contract table again, a form
// closed without saving, a directory with a lookup list, and a directory without a loaded copy.
// Later steps count on the fields and references that earlier ones left.
TEST_F(TableDesigner, ALinkFieldBringsItsReferenceAndCompanionAndACancelledFormLeavesNothing) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  TCustomForm* form = StartLink(d, demo::kContracts);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(pickers_.back(), kTablesTable);
  ClickSave(form);
  ASSERT_TRUE(Row(d, u"CONTRACT_ID"));
  // Kept in a variable because the cursor moves on, while the reference's master field and the
  // name of the default editor are both checked against this id.
  const double link = Number(d->mdFields, u"Table_Field_ID");
  EXPECT_LT(link, 0);
  // The second link's caption is expected to be this one with "1" appended, so it is read while
  // the first link's row is current.
  const String contractCaption = Value(d->mdFields, u"Field_Caption");
  // The link is a real field of type 6, while its companion CONTRACT has type 1 and is virtual.
  EXPECT_EQ(Fields(d), (std::vector<String>{u"NEW_TABLE_NAME_ID:6:0", u"CONTRACT_ID:6:0", u"CONTRACT:1:1"}));
  ASSERT_EQ(d->mdTableReferences->RecordCount(), 1);
  d->mdTableReferences->First();
  EXPECT_EQ(Value(d->mdTableReferences, u"Reference_Type_ID") + u"/" + Value(d->mdTableReferences, u"Foreign_Table_ID"),
            u"2/109");
  EXPECT_EQ(Number(d->mdTableReferences, u"Master_Field_ID"), link);
  // The list of pending links must be empty once the form is saved, or a finished link would still
  // be waiting for its field.
  EXPECT_TRUE(d->NewLinks.empty());
  // A contract is picked through the search window: its default is a record picker.
  EXPECT_NE(d->FindComponent(u"beDefaultValue_" + TfrmTable::IdText(link)), nullptr);

  // CONTRACT_ID is taken now, so the second link gets the suffix 1. Its name no longer ends in
  // "_ID", so the companion's name is made by adding a suffix and not by cutting the ending off,
  // giving CONTRACT_ID1_TEXT.
  form = StartLink(d, demo::kContracts);
  ASSERT_NE(form, nullptr);
  ClickSave(form);
  ASSERT_TRUE(Row(d, u"CONTRACT_ID1"));
  EXPECT_EQ(Value(d->mdFields, u"Field_Caption"), contractCaption + u"1");
  EXPECT_TRUE(Row(d, u"CONTRACT_ID1_TEXT"));
  EXPECT_EQ(d->mdTableReferences->RecordCount(), 2);

  // The user closes the record form: no field, no reference, no companion.
  const auto fields = Fields(d);
  form = StartLink(d, demo::kContracts);
  ASSERT_NE(form, nullptr);
  form->Close();
  // Lets the window messages caused by closing run, so the comparison is made after the designer
  // has had its chance to react.
  Application->ProcessMessages();
  EXPECT_EQ(Fields(d), fields);
  EXPECT_EQ(d->mdTableReferences->RecordCount(), 2);

  // A directory's link gets a list of its rows, which Delete clears.
  form = StartLink(d, demo::kInsuranceProducts);
  ASSERT_NE(form, nullptr);
  ClickSave(form);
  ASSERT_TRUE(Row(d, u"PRODUCT_ID"));
  const double product = Number(d->mdFields, u"Table_Field_ID");
  auto* lookup = dynamic_cast<TcxLookupComboBox*>(d->FindComponent(u"lcDefaultValue_" + TfrmTable::IdText(product)));
  ASSERT_NE(lookup, nullptr);
  EXPECT_GT(lookup->Properties()->ListRecordCount(), 0);
  // Takes the key from the list itself, so the test doesn't depend on which products the demo
  // database holds.
  lookup->SetEditValue(lookup->Properties()->GetListRecordKey(0));
  ASSERT_TRUE(d->mdFields->Locate(u"Table_Field_ID", Variant(product), {}));
  EXPECT_NE(Value(d->mdFields, u"Default_Value"), u"null");
  WORD del = VK_DELETE;
  d->DefaultValueKeyDown(lookup, del, {});
  ASSERT_TRUE(d->mdFields->Locate(u"Table_Field_ID", Variant(product), {}));
  // A cleared default is the word "null" as text, not an empty field, and the check after the
  // choice above compares with the same word.
  EXPECT_EQ(Value(d->mdFields, u"Default_Value"), u"null");

  // A table the description names a directory, of which the program holds no copy.
  const double missingId = demo::kClients;
  ASSERT_TRUE(dm_->mddirTABLES->Locate(u"Table_ID", Variant(missingId), {}));
  const String missing = Value(dm_->mddirTABLES, u"Table_Name");
  // The loaded copy of a directory is a component called "mddir" plus the table's name. Its
  // absence is asserted first, because with such a copy the lookup could be filled and the message
  // below would not be due.
  ASSERT_EQ(dm_->FindComponent(u"mddir" + missing), nullptr);
  dm_->mddirTABLES->Edit();
  dm_->mddirTABLES->FieldByName(u"Link_Object_Class_ID")->SetAsFloat(1);
  dm_->mddirTABLES->Post();
  form = StartLink(d, missingId);
  ASSERT_NE(form, nullptr);
  ClickSave(form);
  EXPECT_EQ(ui_.Texts().back(), u"Lookup ссылка на несправочную таблицу \"" + missing + u"\"");
}

TEST_F(TableDesigner, TheCompanionNameIsTestedWithoutRegardToLetterCase) {
  // CompanionName needs just a dataset with a Field_Name column, so no designer is opened. The
  // column is described completely before Open is called.
  TdxMemData fields(nullptr);
  TField* name = ::db::CreateField(ftString, &fields);
  name->SetFieldName(u"Field_Name");
  name->SetSize(30);
  name->SetDataSet(&fields);
  fields.Open();
  // For CONTRACT_ID the ending is cut off first, giving CONTRACT. If that is taken, "_Text" is
  // added to the whole name, and if both are taken, in whatever letter case, the answer is empty.
  // OWNER has no such ending and goes straight to OWNER_Text.
  const struct {
    std::vector<const char16_t*> present;
    const char16_t* field;
    const char16_t* companion;
  } cases[] = {
      {{}, u"CONTRACT_ID", u"CONTRACT"},
      {{u"CONTRACT"}, u"CONTRACT_ID", u"CONTRACT_ID_Text"},
      {{u"contract", u"CONTRACT_ID_TEXT"}, u"CONTRACT_ID", u""},
      {{}, u"OWNER", u"OWNER_Text"},
  };
  for (const auto& c : cases) {
    // The dataset is shared by the cases, so the names of the previous one must be gone before the
    // next are added.
    while (fields.RecordCount() > 0) {
      fields.First();
      fields.Delete();
    }
    for (const char16_t* present : c.present) {
      fields.Append();
      name->SetAsString(present);
      fields.Post();
    }
    EXPECT_EQ(TfrmTable::CompanionName(&fields, c.field), c.companion) << rtl::StringToUtf8(c.field);
  }
}

// Follows the order numbers of three lists while their rows are moved. The beep count runs through
// the whole test, so each expected total includes the beeps of all the steps before it.
TEST_F(TableDesigner, FieldsChildTablesAndPreviewNumbersMoveAndBeepAtTheEnds) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  PostField(d, -51, u"SECOND", 1, false);
  PostField(d, -52, u"THIRD", 1, false);
  // The move buttons are clicked without a sender, so the panel last hovered over decides which
  // field moves. The coordinates are merely a point on the panel.
  auto hover = [&](double id) {
    auto* panel = dynamic_cast<TPanel*>(d->FindComponent(u"pnlField_" + TfrmTable::IdText(id)));
    d->FieldPanelMouseMove(panel, {}, 10, 10);
    EXPECT_TRUE(d->pnlMoveOrderNumber->Visible());
    return panel;
  };
  TPanel* third = hover(-52);
  const int top = third->Top();
  d->btnMoveTopClick(nullptr);
  // One step up is one row of 35 pixels; the panel, the order in the dataset and the number on the
  // label must change together.
  EXPECT_EQ(third->Top(), top - 35);
  EXPECT_EQ(Fields(d)[1], u"THIRD:1:0");
  EXPECT_EQ(dynamic_cast<TLabel*>(d->FindComponent(u"lON__52"))->Caption(), u"2");
  const int beeps = ui_.Beeps();
  // THIRD stands second, so the first click still moves it to the top and just the next one beeps,
  // which is why two clicks add one beep.
  d->btnMoveTopClick(nullptr);
  d->btnMoveTopClick(nullptr);
  EXPECT_EQ(ui_.Beeps(), beeps + 1) << "the first field goes no higher";
  // The order is now THIRD, the key, SECOND, so SECOND is already last and a step down is refused.
  hover(-51);
  d->btnMoveBottomClick(nullptr);
  EXPECT_EQ(ui_.Beeps(), beeps + 2) << "the last field goes no lower";

  // Child tables 1, 2, 3.
  for (int n = 1; n <= 3; ++n) {
    d->mdChildTables->Append();
    d->mdChildTables->FieldByName(u"Reference_Type_ID")->SetAsFloat(1);
    // The foreign ids 101, 102 and 103 stay fixed and identify the rows, while their order numbers
    // are what changes.
    d->mdChildTables->FieldByName(u"Foreign_Table_ID")->SetAsFloat(100 + n);
    d->mdChildTables->FieldByName(u"Reference_Order_Number")->SetAsInteger(n);
    d->mdChildTables->Post();
  }
  auto child = [&](int foreign) {
    d->mdChildTables->Locate(u"Foreign_Table_ID", Variant(100.0 + foreign), {});
  };
  // Reads the order numbers in the fixed sequence of tables 1, 2 and 3, so "132" means that table
  // 2 stands third and table 3 second.
  auto order = [&] {
    String out;
    for (int n = 1; n <= 3; ++n) {
      child(n);
      out += Value(d->mdChildTables, u"Reference_Order_Number");
    }
    return out;
  };
  child(2);
  // One handler serves both directions and tells them apart by the button passed as sender, hence
  // the down button in a call whose name says up.
  d->btnMoveUpReferenceClick(d->btnMoveDownReference);
  EXPECT_EQ(order(), u"132");
  // Table 2 is last and table 1 first by now, so both moves only beep: that makes the fourth beep,
  // with the order unchanged.
  child(2);
  d->btnMoveUpReferenceClick(d->btnMoveDownReference);
  child(1);
  d->btnMoveUpReferenceClick(d->btnMoveUpReference);
  EXPECT_EQ(ui_.Beeps(), beeps + 4);
  EXPECT_EQ(order(), u"132");

  // Each row gives a starting number, the direction with 1 for down, and the neighbour expected,
  // where -1 means there is none.
  const struct {
    int n, down, found;
  } neighbours[] = {{1, 1, 3}, {3, 1, -1}, {3, 0, 1}, {1, 0, -1}};
  // Sets the numbers to 1, 3 and 3. From 1 downwards the answer is 3, across the gap at 2, and
  // from 3 downwards it is -1, so another row with the same number does not count as a neighbour.
  d->mdChildTables->First();
  d->mdChildTables->Edit();
  d->mdChildTables->FieldByName(u"Reference_Order_Number")->SetAsInteger(1);
  d->mdChildTables->Post();
  child(3);
  d->mdChildTables->Edit();
  d->mdChildTables->FieldByName(u"Reference_Order_Number")->SetAsInteger(3);
  d->mdChildTables->Post();
  child(2);
  d->mdChildTables->Edit();
  d->mdChildTables->FieldByName(u"Reference_Order_Number")->SetAsInteger(3);
  d->mdChildTables->Post();
  for (const auto& c : neighbours)
    EXPECT_EQ(TfrmTable::FindNeighbourOrderNumber(d->mdChildTables, u"Reference_Order_Number", c.down, c.n), c.found)
        << c.n << " " << c.down;

  // Preview numbers 1, 2, 3: Insert in the grid adds, Enter does nothing.
  auto key = [&](WORD code, TShiftState shift = {}) { d->vRecordPreviewFieldsKeyDown(d->vRecordPreviewFields, code, shift); };
  // Key 45 is Insert. Each press adds a row with the next number, giving 1, 2 and 3.
  for (int i = 0; i < 3; ++i) key(45);
  key(VK_RETURN);
  EXPECT_EQ(d->mdRecordPreviewFields->RecordCount(), 3);
  // Collects the numbers in sorted order and leaves the cursor at the end, so the steps after it
  // locate their row afresh.
  auto numbers = [&] {
    std::vector<int> out;
    for (d->mdRecordPreviewFields->First(); !d->mdRecordPreviewFields->Eof(); d->mdRecordPreviewFields->Next())
      out.push_back(static_cast<int>(Number(d->mdRecordPreviewFields, u"See_By_Order_Number")));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3}));
  d->mdRecordPreviewFields->Locate(u"See_By_Order_Number", Variant(2), {});
  d->btnDelRecordPreviewFieldClick(nullptr);
  // Deleting number 2 closes the gap: the former 3 is now 2.
  EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
  d->mdRecordPreviewFields->Locate(u"See_By_Order_Number", Variant(1), {});
  d->btnMoveUpRecordPreviewFieldClick(nullptr);
  d->mdRecordPreviewFields->Locate(u"See_By_Order_Number", Variant(2), {});
  d->btnMoveDownRecordPreviewFieldClick(nullptr);
  // Number 1 cannot go up and number 2, now the last, cannot go down, which adds two beeps to the
  // four before.
  EXPECT_EQ(ui_.Beeps(), beeps + 6);
  // Moving up makes numbers collide, as kept.
  d->mdRecordPreviewFields->Locate(u"See_By_Order_Number", Variant(2), {});
  key(VK_UP, TShiftState{ssCtrl});
  EXPECT_EQ(numbers(), (std::vector<int>{1, 1}));
}

// Follows a table all the way: built in the designer, sent to the server as one packet, found in
// storage with real ids, and finally used through its own record form after a new logon.
TEST_F(TableDesigner, ANewTableIsSavedAsOnePacketAndItsRecordFormWorksAfterANewLogon) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  // The enter and exit calls make the key follow the new name; the column FLEET_CARS_ID expected
  // further down depends on it.
  d->edtTABLE_NAMEEnter(d->edtTABLE_NAME);
  d->edtTABLE_NAME->SetText(u"FLEET_CARS");
  d->edtTABLE_NAMEExit(d->edtTABLE_NAME);
  d->edtTABLE_CAPTION->SetText(u"Машины парка");
  PostField(d, -100, u"PLATE", 1, false);
  TCustomForm* form = StartLink(d, demo::kContracts);
  ASSERT_NE(form, nullptr);
  ClickSave(form);
  d->btnAddRecordPreviewFieldClick(nullptr);
  d->btnAddRecordPreviewFieldClick(nullptr);
  // The first preview row stays on the key, and the last one is turned to PLATE and given a
  // prefix, so the stored rows can be told apart.
  d->mdRecordPreviewFields->Last();
  d->mdRecordPreviewFields->Edit();
  d->mdRecordPreviewFields->FieldByName(u"Table_Field_ID")->SetAsFloat(-100);
  d->mdRecordPreviewFields->FieldByName(u"Prefix")->SetAsString(u"№ ");
  d->mdRecordPreviewFields->Post();
  ForgetCalls();
  // The save is expected to destroy the designer, so the watch answers for it afterwards; d must
  // not be used past this point.
  TComponentWatch watch(d);
  d->btnSaveClick(d->btnSave);
  Application->ProcessMessages();
  EXPECT_FALSE(watch.IsAlive()) << "the save closes the window";
  const auto sent = Sent("SetDirectoryItems");
  // Gathers the messages shown, so that if no packet was sent the failure says what the designer
  // objected to.
  std::string texts;
  for (const String& t : ui_.Texts()) texts += rtl::StringToUtf8(t) + " | ";
  ASSERT_EQ(sent.size(), 1u) << texts;
  // The packet contains ids taken from the clock, so it is compared after these have become tags;
  // which rows share an id is still visible.
  ExpectGolden(WithoutTemporaryIds(DumpPacket(sent.front())), "table-designer-new-table.txt");
  // One request shows that the table description is fetched again after the save, and fetched
  // once.
  EXPECT_EQ(Calls("GetDBDescription"), 1);

  const auto table = Stored("SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'FLEET_CARS'");
  ASSERT_TRUE(table.has_value());
  const std::string t = *table;
  // The virtual companion of the contract link is absent, as it has no column in storage.
  EXPECT_EQ(Stored("SELECT group_concat(name, ',') FROM pragma_table_info('FLEET_CARS')"), "FLEET_CARS_ID,PLATE,CONTRACT_ID");
  // Adds up the rows of three tables that still carry a temporary id. A table id must be above 0,
  // while for field ids just negative values count as left over.
  EXPECT_EQ(Count("SELECT (SELECT count(*) FROM TABLES_FIELDS WHERE TABLE_ID <= 0 OR TABLE_FIELD_ID < 0 OR "
                  "DATA_TYPE_ID_FIELD_ID < 0 OR TABLE_ID_FIELD_ID < 0) + (SELECT count(*) FROM TABLES_REFERENCES WHERE "
                  "MASTER_TABLE_ID <= 0 OR MASTER_FIELD_ID < 0 OR SHOW_BEFORE_FIELD_ID < 0) + (SELECT count(*) FROM "
                  "RECORD_PREVIEW_FIELDS WHERE TABLE_ID <= 0 OR TABLE_FIELD_ID < 0)"),
            0);
  // The join succeeds only if the reference points to the stored id of CONTRACT_ID, so this also
  // proves that its temporary id was replaced.
  EXPECT_EQ(Stored("SELECT r.REFERENCE_TYPE_ID || ':' || f.FIELD_NAME || ':' || r.FOREIGN_TABLE_ID FROM TABLES_REFERENCES r "
                   "JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = r.MASTER_FIELD_ID WHERE r.MASTER_TABLE_ID = " + t),
            "2:CONTRACT_ID:109");
  // A field made in the field form with no least value typed has none: its values may be negative.
  EXPECT_EQ(Stored("SELECT count(*) FROM TABLES_FIELDS WHERE MIN_VALUE IS NOT NULL AND TABLE_ID = " + t), "0");
  EXPECT_EQ(Stored("SELECT group_concat(f.FIELD_NAME || '/' || ifnull(p.PREFIX, ''), ',') FROM RECORD_PREVIEW_FIELDS p "
                   "JOIN TABLES_FIELDS f ON f.TABLE_FIELD_ID = p.TABLE_FIELD_ID WHERE p.TABLE_ID = " + t +
                   " ORDER BY p.SEE_BY_ORDER_NUMBER"),
            "FLEET_CARS_ID/,PLATE/№ ");

  // After a new logon the description knows the table: its record form has the contract link.
  LogOnAs(u"admin");
  const double tableId = std::stod(t);
  TCustomForm* record = OpenRecord(tableId, 0);
  ASSERT_NE(record, nullptr) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
  // The contract link: a record picker, as a contract is picked from a list.
  EXPECT_NE(dynamic_cast<TcxButtonEdit*>(record->FindComponent(u"bdtCONTRACT_ID")), nullptr);
  Type(record, u"edtPLATE", Variant(String(u"А 123 ВС")));
  ClickSave(record);
  // The contract was left unchosen, and the record is saved with no value in that column.
  EXPECT_EQ(Stored("SELECT PLATE || ':' || ifnull(CONTRACT_ID, 'none') FROM FLEET_CARS"), "А 123 ВС:none");
}

// Saves changes to tables already stored: first a new field, which must become a real column, then
// a change of link class, which decides whether directories are loaded afterwards.
TEST_F(TableDesigner, AStoredTableTakesANewFieldAsAColumnAndBecomesADirectory) {
  TfrmTable* d = OpenDesigner(demo::kClients);
  ASSERT_NE(d, nullptr);
  PostField(d, -300, u"HOBBY", 1, false);
  d->btnSaveClick(d->btnSave);
  Application->ProcessMessages();
  EXPECT_EQ(Stored("SELECT type FROM pragma_table_info('CLIENTS') WHERE name = 'HOBBY'"), "TEXT");

  // Viewed as a directory from now on: the new directory is loaded; viewed from a list, nothing is.
  const auto searched = Stored("SELECT TABLE_ID FROM TABLES WHERE LINK_OBJECT_CLASS_ID = 3 AND TABLE_ID > 100 AND "
                               "TABLE_ID <> 106 ORDER BY TABLE_ID");
  ASSERT_TRUE(searched.has_value());
  // Class 2 must cause no directory request and class 1 at least one; the second number is used
  // just as a yes or no.
  for (const auto& [linkClass, loads] : {std::pair{2.0, 0}, std::pair{1.0, 1}}) {
    const double id = std::stod(*searched);
    // Each round logs on anew, so the designer starts from the description in storage and not from
    // what the previous round left in memory.
    LogOnAs(u"admin");
    d = OpenDesigner(id);
    ASSERT_NE(d, nullptr);
    // Opening the designer may make requests of its own, so counting starts after it.
    ForgetCalls();
    d->dleLINK_OBJECT_CLASS_ID->SetEditValue(Variant(linkClass));
    d->btnSaveClick(d->btnSave);
    Application->ProcessMessages();
    EXPECT_EQ(Calls("GetDirectories") + Calls("GetDirectory") > 0, loads > 0) << linkClass;
    // Puts class 3 back in storage, so the second round starts from the same state as the first.
    Demo().db.Exec("UPDATE TABLES SET LINK_OBJECT_CLASS_ID = 3 WHERE TABLE_ID = " + *searched);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_TYPE_ID = 3 AND TABLE_ID = " + *searched), 1);
}

// Checks what a failed save leaves behind: the window with its data for a second try, and a
// database without traces. The same is then asked of a user who may not create tables.
TEST_F(TableDesigner, ARefusedSaveKeepsTheWindowAndItsDataAndIvanovaIsRefused) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  // The text is set without the enter and exit handlers, so the key keeps the name
  // NEW_TABLE_NAME_ID, as the field list below expects.
  d->edtTABLE_NAME->SetText(u"KEPT_TABLE");
  PostField(d, -400, u"NOTE", 1, false);
  // Just the next such call is refused, which lets the second click succeed without further
  // preparation.
  RefuseNext(server::Service::Directories, "SetDirectoryItems");
  d->btnSaveClick(d->btnSave);
  Application->ProcessMessages();
  ASSERT_TRUE(IsOpen(d));
  EXPECT_EQ(d->edtTABLE_NAME->Text(), u"KEPT_TABLE");
  EXPECT_EQ(Fields(d), (std::vector<String>{u"NEW_TABLE_NAME_ID:6:0", u"NOTE:1:0"}));
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES WHERE TABLE_NAME = 'KEPT_TABLE'"), 0);
  // The next try goes through.
  d->btnSaveClick(d->btnSave);
  Application->ProcessMessages();
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES WHERE TABLE_NAME = 'KEPT_TABLE'"), 1);

  LogOnAs(u"ivanova");
  const std::int64_t tables = Count("SELECT count(*) FROM TABLES");
  d = OpenDesigner(0);
  // The refusal may come at the opening or at the save; either is accepted, as long as storage
  // stays as it was.
  if (d != nullptr) {
    d->edtTABLE_NAME->SetText(u"IVANOVA_TABLE");
    d->btnSaveClick(d->btnSave);
    Application->ProcessMessages();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM TABLES"), tables);
  // Looks for the physical table as well, since a table created without its description row would
  // escape the count above.
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'IVANOVA_TABLE'"), 0);
}

// Both parts use the record form of the fields' table, first to enter a new field, then for
// nothing but an expression, and check that the results go into the designer's rows and not to the
// server.
TEST_F(TableDesigner, ANewFieldAndAnExpressionAreEnteredInTheFieldsRecordFormAndLandInTheWindowOnly) {
  TfrmTable* d = OpenDesigner(0);
  ASSERT_NE(d, nullptr);
  ForgetCalls();
  // The editor of a column in a record form, whatever kind the form builder chose for it.
  auto editor = [](TCustomForm* form, const String& column) -> TcxCustomEdit* {
    // An editor's name is a three-letter prefix plus the column, so FIELD_NAME is sought as a name
    // of 13 characters. The length is tested first because substr(3) would throw on a name shorter
    // than the prefix.
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (auto* e = dynamic_cast<TcxCustomEdit*>(form->Components(i));
          e != nullptr && e->Name().size() == column.size() + 3 && e->Name().substr(3) == column)
        return e;
    return nullptr;
  };
  d->btnNewFieldClick(d->btnNewField);
  Application->ProcessMessages();
  TCustomForm* form = RecordForm(2);
  std::string texts;
  for (const String& t : ui_.Texts()) texts += rtl::StringToUtf8(t) + " | ";
  ASSERT_NE(form, nullptr) << texts << WindowsMan->Count();
  for (const auto& [column, value] : {std::pair{u"FIELD_NAME", Variant(String(u"remark"))},
                                      std::pair{u"FIELD_CAPTION", Variant(String(u"Примечание"))},
                                      std::pair{u"DATA_TYPE_ID", Variant(1.0)}}) {
    // Values are entered as if by the user, and the editor must accept each one.
    TcxCustomEdit* e = editor(form, column);
    ASSERT_NE(e, nullptr) << rtl::StringToUtf8(column);
    EXPECT_TRUE(e->UserSetEditValue(value)) << rtl::StringToUtf8(column);
  }
  EXPECT_EQ(editor(form, u"PRIMARY_KEY_BOOL"), nullptr) << "left to the designer";
  ClickSave(form);
  ASSERT_TRUE(Row(d, u"REMARK"));
  // None of these was typed: order number 2 after the key, nullable type 2, visible, editable, and
  // not a primary key.
  EXPECT_EQ(Value(d->mdFields, u"Field_Order_Number") + u"/" + Value(d->mdFields, u"Field_NULLable_Type_ID") + u"/" +
                Value(d->mdFields, u"Visible_Bool") + u"/" + Value(d->mdFields, u"User_Can_Edit_Bool") + u"/" +
                Value(d->mdFields, u"Primary_Key_Bool"),
            u"2/2/1/1/0");
  const String id = TfrmTable::IdText(Number(d->mdFields, u"Table_Field_ID"));
  // Nullable type 2 is shown as an unticked box, matching the value a second click leaves in the
  // row.
  EXPECT_FALSE(dynamic_cast<TcxCheckBox*>(d->FindComponent(u"ckNULLable_" + id))->Checked());

  // The expression of a computed field, typed in the same record form, goes into its row.
  PostField(d, -6, u"TITLE", 9, true);
  dynamic_cast<TcxButtonEdit*>(d->FindComponent(u"beExpression__6"))->ButtonClick(0);
  Application->ProcessMessages();
  form = RecordForm(2);
  ASSERT_NE(form, nullptr);
  TcxCustomEdit* expression = editor(form, u"EXPRESSION");
  ASSERT_NE(expression, nullptr);
  EXPECT_EQ(editor(form, u"FIELD_NAME"), nullptr) << "only the expression is shown";
  EXPECT_TRUE(expression->UserSetEditValue(Variant(String(u"'№ ' || REMARK"))));
  ClickSave(form);
  // The cursor is placed on field -6 again, since Value would otherwise read whichever row the
  // record form's save left current.
  ASSERT_TRUE(d->mdFields->Locate(u"Table_Field_ID", Variant(-6.0), {}));
  EXPECT_EQ(Value(d->mdFields, u"EXPRESSION"), u"'№ ' || REMARK");
  EXPECT_EQ(Calls("SetTableRecords") + Calls("SetDirectoryItems"), 0) << "nothing reaches the server before the save";
}

}  // namespace
