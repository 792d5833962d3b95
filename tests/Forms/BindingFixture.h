/*
 * Gives tests of the form binding code a metadata cache, a form, a packet and a clock that work
 * without a server. BindingMetadata fills in-memory tables and loads them into the cache;
 * PolicyForm then builds editors whose names join a prefix to the same field names, which ties an
 * editor to its field. QuietTime holds the clock still and records pauses instead of waiting.
 * BindingMetadata and QuietTime change state shared by the whole process and undo it in their
 * destructors, so one of each should live at a time.
 */
#pragma once
// A record form made by hand with the editor names the form builder gives: a POLICIES table with a
// field of every data type, a dynamic link (table part and record part), a detail table with a
// deeper detail of its own, and the metadata cache loaded with them.

#include "App/GridUtils.h"
#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Cx/dxStatusBar.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/System/ControlUtils.h"

#include "MetadataCatalogue.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace binding_test {

using namespace metadata_test;

// Table ids. The rows below join on them, and tests compare them with what the tracer reports, so
// they must stay distinct.
inline constexpr double kPolicies = 50, kItems = 60, kParts = 70, kClientsT = 80, kCitiesT = 90;
// Field ids are grouped by table: 50xx for POLICIES, 60xx for POLICY_ITEMS and 70xx for
// ITEM_PARTS.
inline constexpr double kPolicyId = 5001, kName = 5002, kNote = 5003, kSignedAt = 5004, kStartDate = 5005,
                        kCount = 5006, kAmount = 5007, kCityId = 5008, kClientId = 5009, kVip = 5010, kScan = 5011,
                        kDelimiter = 5012, kObjTable = 5013, kObjId = 5014;
inline constexpr double kItemId = 6001, kItemPolicy = 6002, kItemName = 6003, kItemDate = 6004, kItemSum = 6005,
                        kItemFlag = 6006, kItemFile = 6007, kItemBody = 6008, kItemStamp = 6009, kItemCity = 6010;
inline constexpr double kPartId = 7001, kPartItem = 7002;

// The metadata of the fixture, loaded into the cache for the life of the object.
struct BindingMetadata {
  // The member initialisers have already made the empty tables when this body runs. All rows must
  // be in place before LoadDBDescription, which is called once, at the end.
  BindingMetadata() {
    AddTable(tables.get(), {kPolicies, u"POLICIES", u"Полисы", u"POLICY_ID"});
    AddTable(tables.get(), {kItems, u"POLICY_ITEMS", u"Объекты полиса", u"ITEM_ID"});
    AddTable(tables.get(), {kParts, u"ITEM_PARTS", u"Части объекта", u"PART_ID"});
    AddTable(tables.get(), {kClientsT, u"CLIENTS", u"Клиенты", u"CLIENT_ID"});
    AddTable(tables.get(), {kCitiesT, u"CITIES", u"Города", u"CITY_ID", 1});
    // One counter runs through the fields of all tables, so POLICY_ID gets 1, NAME 2, and the
    // detail fields continue from there. Moving a line changes the order numbers after it.
    int order = 0;
    auto field = [&](const FieldRow& f) { AddField(fields.get(), f, ++order); };
    // The fifth value is the data type, and PolicyForm makes an editor to suit it: 1 a text edit,
    // 2 a memo, 3 a date edit, 4 a date with a time edit, 5 a spin edit, 6 a currency edit, lookup
    // or button edit, 7 a check box, 8 a button edit.
    field({kPolicyId, kPolicies, u"POLICY_ID", u"Полис", 6, 0, true});
    field({kName, kPolicies, u"NAME", u"Название", 1, 100});
    field({kNote, kPolicies, u"NOTE", u"Примечание", 2, 2000});
    field({kSignedAt, kPolicies, u"SIGNED_AT", u"Подписан", 4});
    field({kStartDate, kPolicies, u"START_DATE", u"Начало", 3});
    field({kCount, kPolicies, u"COUNT_N", u"Количество", 5});
    field({kAmount, kPolicies, u"AMOUNT", u"Сумма", 6});
    field({kCityId, kPolicies, u"CITY_ID", u"Город", 6, 0, false, true, false, 1});
    field({kClientId, kPolicies, u"CLIENT_ID", u"Клиент", 6, 0, false, true, false, 2});
    field({kVip, kPolicies, u"IS_VIP", u"VIP", 7});
    field({kScan, kPolicies, u"SCAN", u"Скан", 8});
    field({kDelimiter, kPolicies, u"SYSTEM_DELIMITER_ID", u"Разделитель", 6});
    field({kObjTable, kPolicies, u"OBJ_TABLE_ID", u"Таблица объекта", 6});
    // The last value makes this a dynamic link: the record id in OBJ_ID belongs to whichever table
    // OBJ_TABLE_ID currently holds, so neither field can be read without the other.
    field({kObjId, kPolicies, u"OBJ_ID", u"Объект", 6, 0, false, true, false, 0, kObjTable});
    field({kItemId, kItems, u"ITEM_ID", u"Объект", 6, 0, true});
    field({kItemPolicy, kItems, u"POLICY_ID", u"Полис", 6});
    field({kItemName, kItems, u"ITEM_NAME", u"Наименование", 1, 50, false, true, false, 0, 0, u"", u"без имени"});
    field({kItemDate, kItems, u"ITEM_DATE", u"Дата", 3, 0, false, true, false, 0, 0, u"", u"sysdate"});
    field({kItemSum, kItems, u"ITEM_SUM", u"Сумма", 6, 0, false, true, false, 0, 0, u"", u"0,5"});
    field({kItemFlag, kItems, u"ITEM_FLAG", u"Признак", 7, 0, false, true, false, 0, 0, u"", u"1"});
    field({kItemFile, kItems, u"FILE_NAME", u"Файл", 1, 255});
    field({kItemBody, kItems, u"BODY", u"Содержимое", 8});
    field({kItemStamp, kItems, u"ITEM_STAMP", u"Отметка", 4, 0, false, true, false, 0, 0, u"", u"SYSDATE"});
    field({kItemCity, kItems, u"CITY_ID", u"Город", 6, 0, false, true, false, 0, 0, u"", u"NULL"});
    field({kPartId, kParts, u"PART_ID", u"Часть", 6, 0, true});
    field({kPartItem, kParts, u"ITEM_ID", u"Объект", 6});
    field({8001, kClientsT, u"CLIENT_ID", u"Клиент", 6, 0, true});
    field({8002, kClientsT, u"CLIENT", u"Имя", 1, 100});
    field({9001, kCitiesT, u"CITY_ID", u"Город", 6, 0, true});
    field({9002, kCitiesT, u"CITY", u"Город", 1, 100});
    // The first two references chain the tables, POLICIES to POLICY_ITEMS by POLICY_ID and
    // POLICY_ITEMS to ITEM_PARTS by ITEM_ID. The other two lead from a policy to its client and
    // its city.
    AddReference(references.get(), {1, 1, kPolicies, kPolicyId, kItems, kItemPolicy, true});
    AddReference(references.get(), {2, 1, kItems, kItemId, kParts, kPartItem, true});
    AddReference(references.get(), {3, 2, kPolicies, kClientId, kClientsT, 8001});
    AddReference(references.get(), {4, 3, kPolicies, kCityId, kCitiesT, 9001});
    // Code that is handed only the module can find the references by this name. InsertComponent
    // makes the module their owner although the unique_ptr owns them too, so the destructor has to
    // part them again.
    references->SetName(u"mddirTABLES_REFERENCES");
    module->InsertComponent(references.get());
    LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());
    LoadDefaultLangResources(0);
  }
  // The module is declared last and so destroyed first. Without RemoveComponent it would free the
  // references as its own component, and their unique_ptr would then free them a second time.
  ~BindingMetadata() {
    module->RemoveComponent(references.get());
    ClearDBDescription();
  }

  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  std::unique_ptr<TdxMemData> triggers = MakeTriggersTable();
  std::unique_ptr<TdxMemData> directories = MakeDirectoriesTable();
  std::unique_ptr<TComponent> module = std::make_unique<TComponent>(nullptr);
};

// The POLICIES form: each field in a row panel with its label, as the builder lays them out.
class PolicyForm {
 public:
  // The form has no owner and is deleted by the destructor; the controls created here belong to it
  // and go with it.
  PolicyForm() : form(new TForm(nullptr)) {
    form->SetBounds(0, 0, 700, 600);
    pages = new TcxPageControl(form);
    pages->SetName(u"pnlPageControl");
    pages->SetParent(form);
    pages->SetBounds(0, 0, 690, 500);
    auto* bar = new TdxStatusBar(form);
    bar->SetName(u"statusBar");
    bar->SetParent(form);
    bar->Panels()->Add();
    // The order of the Row calls sets both the panel numbers and the component indexes. A tracer
    // test relies on NAME coming before NOTE.
    edtNAME = Row<TcxTextEdit>(u"edt", u"NAME");
    memNOTE = Row<TcxMemo>(u"mem", u"NOTE");
    datSIGNED_AT = Row<TcxDateEdit>(u"dat", u"SIGNED_AT");
    // A date-time field has two editors. The time part is made by hand instead of through Row,
    // because it must share the row panel of the date part.
    dtiSIGNED_AT = new TcxTimeEdit(form);
    dtiSIGNED_AT->SetName(u"dtiSIGNED_AT");
    dtiSIGNED_AT->SetParent(datSIGNED_AT->Parent());
    datSTART_DATE = Row<TcxDateEdit>(u"dat", u"START_DATE");
    spnCOUNT_N = Row<TcxSpinEdit>(u"spn", u"COUNT_N");
    curAMOUNT = Row<TcxCurrencyEdit>(u"cur", u"AMOUNT");
    dleCITY_ID = Row<TLookupComboBoxEx>(u"dle", u"CITY_ID");
    bdtCLIENT_ID = Row<TcxButtonEdit>(u"bdt", u"CLIENT_ID");
    chkIS_VIP = Row<TcxCheckBox>(u"chk", u"IS_VIP");
    bedSCAN = Row<TcxButtonEdit>(u"bed", u"SCAN");
    curSYSTEM_DELIMITER_ID = Row<TcxCurrencyEdit>(u"cur", u"SYSTEM_DELIMITER_ID");
    dleOBJ_TABLE_ID = Row<TLookupComboBoxEx>(u"dle", u"OBJ_TABLE_ID");
    curOBJ_ID = Row<TcxCurrencyEdit>(u"cur", u"OBJ_ID");
    // The minder becomes a component of the form but is a member of this class, not a heap object,
    // so the form must not be left to free it.
    form->InsertComponent(&minder);

    cities = std::make_unique<TdxMemDataFast>(nullptr);
    cities->SetName(u"mddirCITIES");
    // The fields are created and attached by hand before Open, because they define the structure
    // of the rows added afterwards.
    auto* id = db::CreateField(ftFloat, cities.get());
    id->SetFieldName(u"CITY_ID");
    id->SetDataSet(cities.get());
    auto* city = db::CreateField(ftString, cities.get());
    city->SetFieldName(u"CITY");
    city->SetSize(50);
    city->SetDataSet(cities.get());
    cities->Open();
    AddRow(cities.get(), {{u"CITY_ID", 7.0}, {u"CITY", u"Тверь"}});
    AddRow(cities.get(), {{u"CITY_ID", 8.0}, {u"CITY", u"Омск"}});
    // The form owns the source, but the rows belong to the unique_ptr. The destructor body deletes
    // the form first, so the lookup and its source are gone before the table they point to.
    citySource = new TDataSource(form);
    citySource->SetDataSet(cities.get());
    dleCITY_ID->Properties()->SetListSource(citySource);
    dleCITY_ID->Properties()->SetKeyFieldNames(u"CITY_ID");
    dleCITY_ID->Properties()->SetListFieldNames(u"CITY");
  }
  // The minder is taken out before the form is deleted; otherwise the form would delete a member
  // that was never allocated on its own.
  ~PolicyForm() {
    form->RemoveComponent(&minder);
    delete form;
  }

  // Must stay declared above the reaper, whose initialiser takes the address of a list inside the
  // minder's state.
  TLinkMinder minder{nullptr, nullptr};
  TSowerReaper reaper{nullptr, 0, nullptr, nullptr, &minder.State().CreatedButtonEditLinks};
  TForm* form;
  TcxPageControl* pages;
  TcxTextEdit* edtNAME;
  TcxMemo* memNOTE;
  TcxDateEdit* datSIGNED_AT;
  TcxTimeEdit* dtiSIGNED_AT;
  TcxDateEdit* datSTART_DATE;
  TcxSpinEdit* spnCOUNT_N;
  TcxCurrencyEdit* curAMOUNT;
  TLookupComboBoxEx* dleCITY_ID;
  TcxButtonEdit* bdtCLIENT_ID;
  TcxCheckBox* chkIS_VIP;
  TcxButtonEdit* bedSCAN;
  TcxCurrencyEdit* curSYSTEM_DELIMITER_ID;
  TLookupComboBoxEx* dleOBJ_TABLE_ID;
  TcxCurrencyEdit* curOBJ_ID;
  std::unique_ptr<TdxMemDataFast> cities;
  TDataSource* citySource;
  std::vector<TPanel*> rows;

 private:
  // Makes one row: a panel on the page control holding a label and an editor of class E. The
  // number follows the rows made so far, so the third row is DynamicPanel3 with its top at 23 * 2
  // = 46, right below the second. Editor and label are owned by the form though their parent is
  // the panel, so the form's FindComponent reaches them by name.
  template <class E>
  E* Row(const char16_t* prefix, const char16_t* field) {
    const int n = static_cast<int>(rows.size()) + 1;
    auto* panel = new TPanel(form);
    panel->SetName(u"DynamicPanel" + IntToStr(n));
    panel->SetParent(pages);
    panel->SetBounds(0, 23 * (n - 1), 680, 23);
    rows.push_back(panel);
    auto* label = new TLabel(form);
    label->SetName(String(u"l") + field);
    label->SetParent(panel);
    label->SetCaption(String(field));
    auto* edit = new E(form);
    edit->SetName(String(prefix) + field);
    edit->SetParent(panel);
    edit->SetBounds(150, 0, 300, 21);
    return edit;
  }
};

// A packet over its own text.
struct Packet {
  // Declared before the packer, which is given its address at construction.
  AnsiString text;
  TPacker p{&text};
  TPacker* operator->() { return &p; }
  TPacker* get() { return &p; }
};

// The clock and the pauses of the red frame, held still for a test.
struct QuietTime {
  // The list of pauses is static and outlives a test, so it is emptied here; otherwise a test
  // counting pauses would see those of the one before.
  QuietTime() {
    app::SetPause([](int ms) { pauses().push_back(ms); });
    pauses().clear();
  }
  ~QuietTime() { app::SetPause(nullptr); }
  static std::vector<int>& pauses() {
    static std::vector<int> p;
    return p;
  }
  // Day 46000 at noon. The clock is declared before the scope that installs it, so the scope ends
  // first and does not outlive the clock it refers to.
  rtl::ManualClock clock{46000.5};
  rtl::ScopedClock scoped{clock};
};

}  // namespace binding_test
