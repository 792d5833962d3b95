// The condition rows: which components each kind of field gets, under which names, with which
// kinds; what the switch and the kind box do to the row; the link records of pickers.

#include "SearchFixture.h"

#include "App/MainWindow.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Win/KeyboardLayouts.h"
#include "Selector/SearchNames.h"

namespace selector_test {
namespace {

class SelectorSearchRows : public SearchFixture {
 public:
  // A bare window with the two sheets' containers, for rows of made-up fields.
  struct Sheets {
    std::unique_ptr<TForm> form;
    TPanel* simple = nullptr;
    TPanel* standard = nullptr;
  };
  Sheets MakeSheets() {
    Sheets s;
    s.form = std::make_unique<TForm>(nullptr);
    selector_->AttachHookData(s.form.get(), GetTableId(u"CLIENTS"));
    selector_->FForm = s.form.get();
    for (int tag : {0, 1}) {
      auto* p = new TPanel(s.form.get());
      p->SetName(tag == 0 ? u"pnlAllSearchConditions_Simple" : u"pnlAllSearchConditions");
      p->SetParent(s.form.get());
      p->SetTag(tag);
      (tag == 0 ? s.simple : s.standard) = p;
    }
    return s;
  }
  std::vector<String> Items(const String& name) {
    std::vector<String> out;
    TStrings* items = Kind(name)->Properties()->Items();
    for (int i = 0; i < items->Count(); ++i) out.push_back(items->Strings(i));
    return out;
  }
  bool Shown(const String& name) { return C<TControl>(name)->Visible(); }
  bool ReadOnly(const String& name) { return C<TcxCustomEdit>(name)->Properties()->ReadOnly(); }
};

// A date field on the simple sheet: its names carry "_Simple", the kinds are the reduced ones
// only with EXACT_SEARCH_BOOL, and period shows the two ends.
TEST_F(SelectorSearchRows, DateRowOnTheSimpleSheet) {
  Sheets s = MakeSheets();
  TPanel* row = selector_->AddConditionRow(u"BIRTH_DATE", u"Дата рождения", GetTableId(u"CLIENTS"), 3,
                                           s.form.get(), s.simple, String(), 3);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Name(), u"pnlCondition3_Simple");
  EXPECT_EQ(row->Hint(), u"BIRTH_DATE");
  std::vector<String> names;
  for (int i = 0; i < s.form->ComponentCount(); ++i)
    if (TControl* c = dynamic_cast<TControl*>(s.form->Components(i)); c != nullptr && c->Parent() == row)
      names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<String>{u"Enabled_BIRTH_DATE_Simple", u"pkeBIRTH_DATE_Simple",
                                        u"dtiBIRTH_DATE_Search_Simple", u"lTmpLabel1_BIRTH_DATE_Simple",
                                        u"dtiBIRTH_DATE_Beg_Simple", u"lTmpLabel2_BIRTH_DATE_Simple",
                                        u"dtiBIRTH_DATE_End_Simple"}));
  EXPECT_EQ(Switch(u"BIRTH_DATE_Simple")->Tag(), 3);
  EXPECT_EQ(Kind(u"BIRTH_DATE_Simple")->ItemIndex(), 1);
  EXPECT_FALSE(Shown(u"dtiBIRTH_DATE_Search_Simple"));
  EXPECT_TRUE(Shown(u"dtiBIRTH_DATE_Beg_Simple"));
  EXPECT_TRUE(Shown(u"lTmpLabel2_BIRTH_DATE_Simple"));
  EXPECT_EQ(C<TLabel>(u"lTmpLabel1_BIRTH_DATE_Simple")->Caption(), u"c ");
  EXPECT_EQ(Items(u"BIRTH_DATE_Simple").size(), 4u);  // BIRTH_DATE has no EXACT_SEARCH_BOOL
  // The editors sit side by side: label, begin, label, end.
  auto* beg = C<TControl>(u"dtiBIRTH_DATE_Beg_Simple");
  auto* till = C<TControl>(u"lTmpLabel2_BIRTH_DATE_Simple");
  EXPECT_EQ(till->Left(), beg->Left() + 90);
  EXPECT_EQ(C<TControl>(u"dtiBIRTH_DATE_End_Simple")->Left(), till->Left() + till->Width() + 5);
  // Each control is read-only until the row is switched on.
  EXPECT_TRUE(ReadOnly(u"pkeBIRTH_DATE_Simple"));
  EXPECT_TRUE(ReadOnly(u"dtiBIRTH_DATE_Beg_Simple"));
  selector_->FForm = nullptr;
}

// The kinds each kind of row offers on each sheet, and the kind shown after building.
TEST_F(SelectorSearchRows, KindsPerSheetAndExactSearch) {
  Sheets s = MakeSheets();
  const double clients = GetTableId(u"CLIENTS");
  const double contracts = GetTableId(u"CONTRACTS");
  const double ranges = GetTableId(u"BLANK_RANGES");
  struct KindCase {
    const char16_t* field;
    double table;
    int type;
    bool simple;
    std::vector<String> items;
    int shown;
  };
  const std::vector<String> text = {u"совпадение", u"вхождение", u"в начале", u"в конце"};
  const std::vector<String> values = {u"совпадение", u"период", u"больше либо равно", u"меньше либо равно"};
  const KindCase cases[] = {
      {u"LAST_NAME", clients, 1, false, text, 0},
      {u"IIN", clients, 1, true, {u"совпадение"}, 0},  // EXACT_SEARCH_BOOL on the simple sheet
      {u"IIN", clients, 1, false, text, 0},
      {u"CONTRACT_NUMBER", contracts, 1, true, {u"совпадение"}, 0},
      {u"PAYMENTS_COUNT", contracts, 5, false, values, 0},
      {u"INSURED_AMOUNT", contracts, 6, true, values, 0},
      {u"NUMBER_BEG", ranges, 6, false, {u"содержит", u"пересекается"}, -1},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.field));
    const int before = s.form->ComponentCount();
    TPanel* row = selector_->AddConditionRow(c.field, u"Поле", c.table, 1, s.form.get(),
                                             c.simple ? s.simple : s.standard, String(), c.type);
    ASSERT_NE(row, nullptr);
    const String n = String(c.field) + (c.simple ? u"_Simple" : u"");
    EXPECT_EQ(Items(n), c.items);
    EXPECT_EQ(Kind(n)->ItemIndex(), c.shown);
    // Clean up so that the next case may reuse the names.
    while (s.form->ComponentCount() > before) delete s.form->Components(s.form->ComponentCount() - 1);
  }
  // A reference row on the simple sheet with EXACT_SEARCH_BOOL: only equal.
  selector_->FForm = nullptr;
}

// A kind box widens to show its longest kind whole in the font its row is built in, and the editors
// right of it move over: a row built in a larger font gets a wider box, and one built in the first
// font again the first width.
TEST_F(SelectorSearchRows, KindBoxesFitTheFontTheyAreBuiltIn) {
  Sheets s = MakeSheets();
  const double contracts = GetTableId(u"CONTRACTS");
  const auto build = [&](const char16_t* field, int row) {
    EXPECT_NE(selector_->AddConditionRow(field, u"Поле", contracts, row, s.form.get(), s.standard, String(), 5), nullptr);
    TcxComboBox* kinds = Kind(field);
    // "больше либо равно" is the longest kind of all the rows offer.
    EXPECT_GE(kinds->Width(), vcl::TextWidth(*kinds->Font(), u"больше либо равно"));
    EXPECT_EQ(C<TControl>(String(u"spn") + field + u"_Search")->Left(), kinds->Left() + kinds->Width() + 5);
    return kinds->Width();
  };
  const int first = build(u"F1", 1);
  EXPECT_GT(first, 85);  // wider than designed in the headless metrics' font
  s.form->Font()->SetSize(14);
  const int larger = build(u"F2", 2);
  EXPECT_GT(larger, first);
  s.form->Font()->SetSize(8);
  EXPECT_EQ(build(u"F3", 3), first);
  selector_->FForm = nullptr;
}

// A number field with a BEG/END twin: one row for both, captioned with both captions; the END
// half gets no row; without its twin a BEG field is an ordinary number row.
TEST_F(SelectorSearchRows, NumberRangeRow) {
  OpenDocked(u"BLANK_RANGES");
  EXPECT_EQ(Switch(u"NUMBER_BEG")->Caption(), u"Диапазон \"Номер с\"-\"Номер по\"");
  EXPECT_EQ(W()->FindComponent(u"Enabled_NUMBER_END"), nullptr);
  // A row with no kind chosen adds its weight but sends nothing of its own.
  Page(u"StandartTabSheet");
  Kind(u"NUMBER_BEG")->SetItemIndex(-1);
  EXPECT_TRUE(Shown(u"curNUMBER_BEG_Search"));
  EXPECT_FALSE(Shown(u"curNUMBER_BEG_Beg"));
  Switch(u"NUMBER_BEG")->SetChecked(true);
  int weight = 0;
  const AnsiString packet = Packet(&weight);
  EXPECT_EQ(weight, 20);
  EXPECT_EQ(FromAnsi(packet).find(u"NUMBER_BEG"), String::npos);

  DropWindow();
  Sheets s = MakeSheets();
  const double ranges = GetTableId(u"BLANK_RANGES");
  EXPECT_EQ(selector_->AddConditionRow(u"NUMBER_END", u"Номер по", ranges, 1, s.form.get(), s.standard, String(), 6),
            nullptr);
  ASSERT_NE(selector_->AddConditionRow(u"NUMBER_BEG", u"Номер с", ranges, 1, s.form.get(), s.standard, String(), 6),
            nullptr);
  EXPECT_EQ(Kind(u"NUMBER_BEG")->ItemIndex(), -1);  // built: no kind chosen yet
  EXPECT_EQ(Kind(u"NUMBER_BEG")->Text(), u"совпадение");
  // Without its twin a BEG field is an ordinary number row.
  ASSERT_NE(selector_->AddConditionRow(u"SUM_BEG", u"Сумма", ranges, 2, s.form.get(), s.standard, String(), 6),
            nullptr);
  EXPECT_EQ(Items(u"SUM_BEG").size(), 4u);
  selector_->FForm = nullptr;
}

// A field of a type without an editor gets a row with its switch only; U, R and E in the format.
TEST_F(SelectorSearchRows, TypeNineAndFormatLetters) {
  win::RecordingKeyboardLayouts layouts;
  win::SetKeyboardLayouts(&layouts);
  Sheets s = MakeSheets();
  selector_->FKeyboardLayout = u"00000409";
  const double clients = GetTableId(u"CLIENTS");
  TPanel* nine = selector_->AddConditionRow(u"FULL_NAME", u"Полное имя", clients, 1, s.form.get(), s.standard, String(), 9);
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->ControlCount(), 1);
  struct Format {
    const char16_t* field;
    const char16_t* format;
    bool upper;
    const char16_t* layout;  // null: no layout holder
  };
  const Format formats[] = {{u"F_UR", u"UR", true, u"00000419"},
                            {u"F_E", u"E", false, u"00000409"},
                            {u"F_RE", u"RE", false, u"00000419"},
                            {u"F_NONE", u"X", false, nullptr}};
  int row = 2;
  for (const Format& f : formats) {
    SCOPED_TRACE(rtl::StringToUtf8(f.format));
    for (TPanel* sheet : {s.standard, s.simple}) {
      const String S = sheet == s.simple ? u"_Simple" : u"";
      selector_->AddConditionRow(f.field, u"Текст", clients, row++, s.form.get(), sheet, f.format, 1);
      auto* e = C<TcxTextEdit>(u"edt" + String(f.field) + S);
      EXPECT_EQ(e->Properties()->CharCase() == ecUpperCase, f.upper);
      auto* holder = dynamic_cast<TKeyboardLayoutInfo*>(e->FindComponent(u"KeyboardLayoutInfo" + S));
      ASSERT_EQ(holder != nullptr, f.layout != nullptr);
      if (holder == nullptr) continue;
      EXPECT_EQ(holder->LayoutName, f.layout);
      e->OnEnter(e);
      EXPECT_EQ(layouts.CurrentLayoutName(), f.layout);
      e->OnExit(e);
      EXPECT_EQ(layouts.CurrentLayoutName(), u"00000409");
    }
  }
  win::SetKeyboardLayouts(nullptr);
  selector_->FForm = nullptr;
}

// Switching a row on makes its editors editable (today in every date editor); off makes them
// read-only and empties them; a picker keeps its link value; the simple sheet's kind box stays
// locked while the external-systems switch is ticked.
TEST_F(SelectorSearchRows, SwitchHandler) {
  OpenDocked(u"CONTRACTS");
  struct SwitchCase {
    const char16_t* row;
    std::vector<const char16_t*> editors;
  };
  const SwitchCase cases[] = {
      {u"CONTRACT_NUMBER", {u"pkeCONTRACT_NUMBER", u"edtCONTRACT_NUMBER"}},
      {u"SIGN_DATE", {u"pkeSIGN_DATE", u"dtiSIGN_DATE_Search", u"dtiSIGN_DATE_Beg", u"dtiSIGN_DATE_End"}},
      {u"PAYMENTS_COUNT", {u"spnPAYMENTS_COUNT_Search", u"spnPAYMENTS_COUNT_End"}},
      {u"INSURED_AMOUNT", {u"curINSURED_AMOUNT_Search", u"curINSURED_AMOUNT_Beg"}},
      {u"CLIENT_ID", {u"pkeCLIENT_ID", u"bdtCLIENT_ID"}},
      {u"PRODUCT_ID", {u"dlePRODUCT_ID"}},
      {u"ACTIVE_BOOL", {u"chkACTIVE_BOOL"}},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.row));
    Switch(c.row)->SetChecked(true);
    for (const char16_t* e : c.editors) EXPECT_FALSE(ReadOnly(e)) << rtl::StringToUtf8(e);
    Switch(c.row)->SetChecked(false);
    for (const char16_t* e : c.editors) EXPECT_TRUE(ReadOnly(e)) << rtl::StringToUtf8(e);
  }
  Switch(u"SIGN_DATE")->SetChecked(true);
  for (const char16_t* end : {u"_Search", u"_Beg", u"_End"})
    EXPECT_EQ(C<TcxDateEdit>(u"dtiSIGN_DATE" + String(end))->Date(), Date());
  Switch(u"SIGN_DATE")->SetChecked(false);
  EXPECT_EQ(C<TcxDateEdit>(u"dtiSIGN_DATE_Beg")->Date(), NullDate);

  auto* picker = C<TcxButtonEdit>(u"bdtCLIENT_ID");
  Switch(u"CLIENT_ID")->SetChecked(true);
  EXPECT_TRUE(picker->Properties()->Buttons()->Items(0)->Visible());
  picker->SetText(u"Иванов");
  selector_->SetButtonEditValue(picker, -1, 1001);
  Switch(u"CLIENT_ID")->SetChecked(false);
  EXPECT_EQ(picker->Text(), u"");
  EXPECT_FALSE(picker->Properties()->Buttons()->Items(0)->Visible());
  EXPECT_EQ(selector_->GetButtonEditValue(picker), 1001);

  // CONTRACTS has no external search; CLIENTS does, ticked from the start.
  DropWindow();
  OpenDocked(u"CLIENTS");
  Switch(u"LAST_NAME_Simple")->SetChecked(true);
  // The external systems find by equality only: the box offers that alone, and still opens.
  EXPECT_FALSE(ReadOnly(u"pkeLAST_NAME_Simple"));
  EXPECT_EQ(Items(u"LAST_NAME_Simple").size(), 1u);
  Switch(u"LAST_NAME")->SetChecked(true);
  EXPECT_FALSE(ReadOnly(u"pkeLAST_NAME"));
  C<TcxCheckBox>(u"chkExtSearch")->SetChecked(false);
  EXPECT_FALSE(ReadOnly(u"pkeLAST_NAME_Simple"));
  EXPECT_EQ(Items(u"LAST_NAME_Simple").size(), 4u);
  EXPECT_TRUE(ReadOnly(u"pkeFIRST_NAME_Simple"));  // a row switched off stays locked
  Kind(u"LAST_NAME_Simple")->SetItemIndex(2);
  C<TcxCheckBox>(u"chkExtSearch")->SetChecked(true);
  EXPECT_EQ(Kind(u"LAST_NAME_Simple")->ItemIndex(), 0);
  EXPECT_EQ(Items(u"LAST_NAME_Simple").size(), 1u);
}

// The kind box shows the editors of its kind: period the two ends, any and none hide the
// reference's editor.
TEST_F(SelectorSearchRows, KindHandler) {
  OpenDocked(u"CONTRACTS");
  struct KindCase {
    const char16_t* row;
    int kind;
    std::vector<const char16_t*> shown, hidden;
  };
  const KindCase cases[] = {
      {u"SIGN_DATE", 1, {u"dtiSIGN_DATE_Beg", u"dtiSIGN_DATE_End", u"lTmpLabel1_SIGN_DATE"}, {u"dtiSIGN_DATE_Search"}},
      {u"SIGN_DATE", 2, {u"dtiSIGN_DATE_Search"}, {u"dtiSIGN_DATE_Beg", u"lTmpLabel2_SIGN_DATE"}},
      {u"PAYMENTS_COUNT", 1, {u"spnPAYMENTS_COUNT_Beg"}, {u"spnPAYMENTS_COUNT_Search"}},
      {u"INSURED_AMOUNT", 3, {u"curINSURED_AMOUNT_Search"}, {u"curINSURED_AMOUNT_End"}},
      {u"CLIENT_ID", 1, {}, {u"bdtCLIENT_ID"}},
      {u"CLIENT_ID", 2, {}, {u"bdtCLIENT_ID"}},
      {u"CLIENT_ID", 0, {u"bdtCLIENT_ID"}, {}},
      {u"PRODUCT_ID", 2, {}, {u"dlePRODUCT_ID"}},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.row) + " " + std::to_string(c.kind));
    Kind(c.row)->SetItemIndex(c.kind);
    for (const char16_t* n : c.shown) EXPECT_TRUE(Shown(n)) << rtl::StringToUtf8(n);
    for (const char16_t* n : c.hidden) EXPECT_FALSE(Shown(n)) << rtl::StringToUtf8(n);
  }
}

// Pickers get their link record: the linked table, or -1 with the flag for a table chosen per
// record; the lookup of a table without a list field says so and keeps the row.
TEST_F(SelectorSearchRows, PickerLinkRecordsAndLookupWithoutListField) {
  OpenDocked(u"CLAIMS");
  auto* applicant = C<TcxButtonEdit>(u"bdtAPPLICANT_ID");
  const TCreatedButtonEditLink* link = selector_->FButtonEditLinks->Find(applicant);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->SecondValue, -1);
  EXPECT_TRUE(link->SecondValueNegative);
  EXPECT_EQ(link->LinkClassID, 2);
  EXPECT_EQ(link->Value, 0);
  EXPECT_EQ(selector_->GetButtonEditValue(applicant), 0);
  auto* edit = C<TcxTextEdit>(u"edtCLAIM_DOCUMENT");  // a context row without a layout holder
  EXPECT_EQ(edit->FindComponent(u"KeyboardLayoutInfo"), nullptr);
  DropWindow();

  OpenDocked(u"CONTRACTS");
  const TCreatedButtonEditLink* client = selector_->FButtonEditLinks->Find(C<TcxButtonEdit>(u"bdtCLIENT_ID"));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->SecondValue, GetTableId(u"CLIENTS"));
  EXPECT_FALSE(client->SecondValueNegative);
  EXPECT_EQ(client->LinkClassID, 3);
  // Unknown editor: -1; setting a value for it appends a record with the usual tool bar.
  auto* stray = new TcxButtonEdit(W());
  EXPECT_EQ(selector_->GetButtonEditValue(stray), -1);
  selector_->SetButtonEditValue(stray, -1, 7);
  EXPECT_EQ(selector_->GetButtonEditValue(stray), 7);
  EXPECT_EQ(selector_->FButtonEditLinks->Find(stray)->Buttons, TSelectorButtons(0x17));
  selector_->SetButtonEditValue(stray, -1, 8);
  EXPECT_EQ(selector_->FButtonEditLinks->Find(stray)->LinkClassID, -1);
  EXPECT_EQ(selector_->GetButtonEditValue(stray), 8);

  // A lookup table whose rows carry none of the list field's names.
  Sheets s = MakeSheets();
  TFldInfo* product = GetFieldInfoByName(u"PRODUCT_ID", GetTableId(u"CONTRACTS"));
  ASSERT_NE(product, nullptr);
  const std::size_t shown = ui_.Texts().size();
  selector_->FFetchData = [](const String&, int, TDataSet*, int, bool, TPacker*) -> TDataSet* {
    auto* d = new TdxMemData(nullptr);
    TField* f = db::CreateField(ftFloat, d);
    f->SetFieldName(u"PRODUCT_ID");
    f->SetDataSet(d);
    d->Open();
    return d;
  };
  selector_->FRecordPreviewFields = nullptr;
  TPanel* row = selector_->AddReferenceConditionRow(s.standard, s.form.get(), 1, product->FieldId);
  EXPECT_NE(row, nullptr);
  ASSERT_EQ(ui_.Texts().size(), shown + 1);
  EXPECT_EQ(ui_.Texts().back(), u"Для таблицы INSURANCE_PRODUCTS не найден ListFieldName!!!");
  selector_->FForm = nullptr;
}

// The weight of a row is its field's; the sheet suffix does not change it.
TEST_F(SelectorSearchRows, ConditionWeight) {
  const double clients = GetTableId(u"CLIENTS");
  EXPECT_EQ(selector_->GetConditionWeight(u"LAST_NAME", clients), 30);
  EXPECT_EQ(selector_->GetConditionWeight(u"LAST_NAME_Simple", clients), 30);
  EXPECT_EQ(selector_->GetConditionWeight(u"NO_SUCH_FIELD", clients), 0);
}

}  // namespace
}  // namespace selector_test
