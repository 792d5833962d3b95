// The record form builder's rules, case by case, on a small catalogue held in memory: editor
// geometry and formats, row heights, lookups by link class, detail grids by order number and
// rights, row shifting, parameter forms and tool bars.

#include "Forms/FormCreator.h"
#include "Forms/FormCreatorXml.h"

#include "App/EventsKeeper.h"
#include "App/GridUtils.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/IniFiles.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/System/ControlUtils.h"

#include "MetadataCatalogue.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

using metadata_test::AddRow;

// Table ids of the in-memory catalogue, kept as doubles because the id columns are filled with
// doubles. Forms are built for kT; the others are what its fields link to or its detail grids
// show.
constexpr double kT = 1, kDir = 2, kSearch = 3, kNone = 4, kDetA = 5, kDetB = 6, kDetC = 7, kHist = 8;

// One row of the field catalogue in short form. The fixture fills it by position, so moving or
// inserting a member silently shifts the values of the rows in SetUp.
struct Field {
  double id;
  const char16_t* name;
  const char16_t* caption;
  // Chooses the editor, as the tests below pin down: 1 gives a text edit, 2 a memo, 3 a date, 4 a
  // date with a time beside it, 6 a currency edit or, when a reference starts at the field, a
  // lookup. 0 and 10 give no editor.
  int type;
  int size = 0;
  int precision = 0;
  const char16_t* format = u"";
  bool visible = true;
  bool pk = false;
  double tableIdField = 0;
  double group = 0;
  // Stands last because the fields of kT leave it at its default; a row for another table has to
  // spell out all the members before it.
  double table = kT;
};

// Turns the short form into a full catalogue row. A primary key is also marked as not editable by
// the user, so pk sets two columns. Link class and virtual flag are fixed at 0 here: links come
// from the reference rows instead.
void AddField(TDataSet* ds, const Field& f, int order) {
  AddRow(ds, {{u"Table_Field_ID", f.id},           {u"Table_ID", f.table},
              {u"Field_Name", String(f.name)},     {u"Field_Caption", String(f.caption)},
              {u"Data_Type_ID", f.type},           {u"Field_Size", f.size},
              {u"Field_Precision", f.precision},   {u"Field_Order_Number", order},
              {u"Visible_Bool", f.visible ? 1 : 0}, {u"Virtual_Bool", 0},
              {u"User_Can_Edit_Bool", f.pk ? 0 : 1}, {u"Primary_Key_Bool", f.pk ? 1 : 0},
              {u"Field_Format", String(f.format)}, {u"Field_Description", String()},
              {u"Table_ID_Field_ID", f.tableIdField}, {u"Link_Object_Class_ID", 0.0},
              {u"GROUP_ID", f.group}});
}

// The key field's name is derived from the table's, so DIR gets DIR_ID, and the field rows must
// use the same spelling. One flag grants or withdraws insert, update and delete together, which is
// enough to tell an editable detail grid from a view-only one.
void AddTable(TDataSet* ds, double id, const char16_t* name, const char16_t* caption, double linkClass,
              bool rights = true, bool history = false) {
  AddRow(ds, {{u"Table_ID", id},
              {u"Table_Name", String(name)},
              {u"Table_Caption", String(caption)},
              {u"Primary_Key_Field", String(name) + u"_ID"},
              {u"Link_Object_Class_ID", linkClass},
              {u"User_Can_Insert_Bool", rights ? 1 : 0},
              {u"User_Can_Update_Bool", rights ? 1 : 0},
              {u"User_Can_Delete_Bool", rights ? 1 : 0},
              {u"HISTORY_BOOL", history ? 1 : 0}});
}

// The fixture uses two reference types with kT as master. In type 2 the master field is the link
// field itself, such as 22 for DIR_ID; in type 1 it is the key of kT, and the foreign field is the
// column of the detail table that points back to it. A zero in the last argument is stored as
// Null, meaning no field to stand before.
void AddReference(TDataSet* ds, double id, double type, double master, double masterField, double foreign,
                  double foreignField, int order, bool shown, double before = 0) {
  AddRow(ds, {{u"Table_Reference_ID", id},
              {u"Reference_Type_ID", type},
              {u"Master_Table_ID", master},
              {u"Master_Field_ID", masterField},
              {u"Foreign_Table_ID", foreign},
              {u"Foreign_Field_ID", foreignField},
              {u"Reference_Order_Number", order},
              {u"Show_In_Parent_Form_Bool", shown ? 1 : 0},
              {u"Show_Before_Field_ID", before != 0 ? Variant(before) : Variant(Null)},
              {u"VIEW_IN_REF_ID", 0.0}});
}

// Fills a small catalogue, loads it as the global database description and lets each test build
// the record form of kT from it. The creator keeps working on the catalogue's own data sets, so
// cat_ is declared before creator_ and outlives it. Description, data folder and layout ini are
// process-wide, which is why TearDown puts each of them back.
class FormEdgeCases : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The removal that follows clears what an aborted run with the same id may have left.
    folder_ = std::filesystem::temp_directory_path() / ("vesk-form-edges-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder_.string()));
    // Sizes saved in the layout ini override the built-in ones, so a leftover entry would break
    // the checks of default heights such as 85 for a memo row and 168 for a grid.
    ResetLayoutIniFile();
    LoadDefaultLangResources(1);
    // The last number is the link class that decides the lookup editor: 1 a combo box, 3 a button
    // edit, 0 none. DET_B is the table without rights, HIST the one that keeps history.
    TDataSet* t = cat_.tables.get();
    AddTable(t, kT, u"T", u"Таблица", 2);
    AddTable(t, kDir, u"DIR", u"Справочник", 1);
    AddTable(t, kSearch, u"SRCH", u"Поиск", 3);
    AddTable(t, kNone, u"NONE", u"Без класса", 0);
    AddTable(t, kDetA, u"DET_A", u"Детали А", 2);
    AddTable(t, kDetB, u"DET_B", u"Детали Б", 2, false);
    AddTable(t, kDetC, u"DET_C", u"Детали В", 2);
    AddTable(t, kHist, u"HIST", u"С историей", 2, true, true);
    // Each field stands for one rule. The four PREMIUM fields differ in precision and format,
    // LONG_TEXT has a caption too long for one line, HIDDEN_ID is an invisible link placed right
    // before NAME, and H_HIST_ID exists so that HIST_ID gets its history check box.
    const Field fields[] = {
        {11, u"T_ID", u"Код", 6, 0, 0, u"", true, true},
        {12, u"D_DATE", u"Дата", 3},
        {13, u"DT_AT", u"Дата и время", 4},
        {14, u"PREMIUM_A", u"Премия А", 6, 0, 0},
        {15, u"PREMIUM_B", u"Премия Б", 6, 0, 2},
        {16, u"PREMIUM_C", u"Премия В", 6, 0, 3},
        {17, u"PREMIUM_D", u"Премия Г", 6, 0, 2, u",0.0"},
        {18, u"LONG_TEXT", u"Очень длинное название поля таблицы", 1, 50},
        {19, u"NOTES", u"Примечания", 2, 2000},
        {20, u"RAW0", u"Тип 0", 0},
        {21, u"RAW10", u"Тип 10", 10},
        {22, u"DIR_ID", u"Справочник", 6},
        {23, u"SRCH_ID", u"Поиск", 6},
        {24, u"NONE_ID", u"Без класса", 6},
        {25, u"HIDDEN_ID", u"Скрытый", 6, 0, 0, u"", false},
        {26, u"NAME", u"Имя", 1, 20, 0, u"UP"},
        {27, u"HIST_ID", u"С историей", 6},
        {28, u"H_HIST_ID", u"С историей (история)", 6},
        {51, u"DET_A_ID", u"Код", 6, 0, 0, u"", true, true, 0, 0, kDetA},
        {52, u"T_ID", u"Таблица", 6, 0, 0, u"", true, false, 0, 0, kDetA},
        {61, u"DET_B_ID", u"Код", 6, 0, 0, u"", true, true, 0, 0, kDetB},
        {62, u"T_ID", u"Таблица", 6, 0, 0, u"", true, false, 0, 0, kDetB},
        {71, u"DET_C_ID", u"Код", 6, 0, 0, u"", true, true, 0, 0, kDetC},
        {72, u"T_ID", u"Таблица", 6, 0, 0, u"", true, false, 0, 0, kDetC},
        {81, u"HIST_ID", u"Код", 6, 0, 0, u"", true, true, 0, 0, kHist},
    };
    // Numbers run on from one table to the next, so a field's place in the list above is its place
    // on the form. Tests that compare neighbouring rows, such as LONG_TEXT with NOTES, depend on
    // that order.
    int order = 0;
    for (const Field& f : fields) AddField(cat_.fields.get(), f, ++order);
    // Ids matter here: a detail grid is named after its reference, so reference 5 becomes
    // DynamicGRD5. The details carry order numbers 1, 2 and 4; the missing 3 is deliberate and
    // keeps the grid of reference 7 off the form.
    TDataSet* r = cat_.references.get();
    AddReference(r, 1, 2, kT, 22, kDir, 0, 10, false);
    AddReference(r, 2, 2, kT, 23, kSearch, 0, 11, false);
    AddReference(r, 3, 2, kT, 24, kNone, 0, 12, false);
    AddReference(r, 4, 2, kT, 25, kDir, 0, 13, false);
    AddReference(r, 5, 1, kT, 11, kDetA, 52, 1, true);
    AddReference(r, 6, 1, kT, 11, kDetB, 62, 2, true);
    AddReference(r, 7, 1, kT, 11, kDetC, 72, 4, true);
    AddReference(r, 8, 2, kT, 27, kHist, 81, 14, false);
    // Bound to field 26, NAME, so its button belongs beside that editor and not on the tool bar.
    // The layout tests also refer to it by the name calc.
    AddRow(cat_.triggers.get(), {{u"System_Trigger_ID", 90.0},
                                 {u"Table_ID", kT},
                                 {u"System_Trigger", String(u"Пересчет")},
                                 {u"SYSTEM_TRIGGER_NAME", String(u"calc")},
                                 {u"System_Trigger_Type_ID", 10.0},
                                 {u"Button_Field_ID", 26.0},
                                 {u"Button_Location", 2.0}});
    // Triggers bound to no field. Location 1 keeps the first off the record form's tool bar; the
    // other two are offered there, but the one named as a print action is registered without
    // getting a button.
    const struct {
      double id;
      const char16_t* name;
      double location;
    } toolbar[] = {{91, u"only_in_browser", 1}, {92, u"PRINT_ACT", 0}, {93, u"recount", 0}};
    for (const auto& t : toolbar)
      AddRow(cat_.triggers.get(), {{u"System_Trigger_ID", t.id},
                                   {u"Table_ID", kT},
                                   {u"System_Trigger", String(t.name)},
                                   {u"SYSTEM_TRIGGER_NAME", String(t.name)},
                                   {u"System_Trigger_Type_ID", 10.0},
                                   {u"Button_Location", t.location}});
    // Has to follow the last AddRow, since the description is loaded from what the data sets hold
    // at this moment.
    LoadDBDescription(cat_.tables.get(), cat_.fields.get(), cat_.references.get(), cat_.triggers.get(),
                      cat_.directories.get());
    // The last argument is the link controller. Tests that need one replace the whole creator,
    // because it is handed over in the constructor.
    creator_ = std::make_unique<TFormCreator>(cat_.fields.get(), cat_.tables.get(), cat_.references.get(),
                                              cat_.fieldGroups.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
  }

  // The form goes first, while the creator, the catalogue and the description it was built from
  // still exist. The folder goes last, once the data directory no longer points at it.
  void TearDown() override {
    form_.reset();
    ClearDBDescription();
    ResetLayoutIniFile();
    rtl::SetUserDataDir(String());
    std::filesystem::remove_all(folder_);
  }

  // Builds the form anew and keeps it in form_. The new form is complete before reset frees the
  // old one, and from then on pointers found in the old form are dangling; tests that build twice
  // look their controls up again.
  TWinControl* Build() {
    form_.reset(creator_->CreateRecordForm(0, kT, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()));
    return form_.get();
  }

  template <class T>
  T* Find(const char16_t* name) {
    // Null means either no such component or one of another class. To prove that a name is absent
    // altogether, ask for TComponent, as the tests on NONE_ID and DynamicMD5 do.
    return dynamic_cast<T*>(form_->FindComponent(name));
  }

  std::filesystem::path folder_;
  metadata_test::Catalogue cat_;
  std::unique_ptr<TFormCreator> creator_;
  std::unique_ptr<TWinControl> form_;
};

// A type 4 field gets two editors in one row: the date takes 135 to 230, and after a gap of 5 the
// time starts at 235. Tab order is kept per parent, so comparing it means something only because
// both share one.
TEST_F(FormEdgeCases, DateAndTimeSitSideBySideWithTheDateFirstInTabOrder) {
  ASSERT_NE(Build(), nullptr);
  auto* date = Find<TcxDateEdit>(u"datDT_AT");
  auto* time = Find<TcxTimeEdit>(u"dtiDT_AT");
  ASSERT_NE(date, nullptr);
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(date->Left(), 135);
  EXPECT_EQ(date->Width(), 95);
  EXPECT_EQ(time->Left(), 235);
  EXPECT_EQ(time->Width(), 70);
  EXPECT_EQ(date->Parent(), time->Parent());
  EXPECT_LT(date->TabOrder(), time->TabOrder());
  // A plain date starts at the same left edge and has no time editor.
  EXPECT_EQ(Find<TcxDateEdit>(u"datD_DATE")->Left(), 135);
  EXPECT_EQ(Find<TcxTimeEdit>(u"dtiD_DATE"), nullptr);
}

// Precision 0 counts as not stated and allows 8 decimals, two of them shown even when zero.
// Precision 3 shows two fixed places as well but lets 3 be entered. The field's own format, as in
// PREMIUM_D, replaces only what is displayed: the number of decimals still comes from the
// precision, 2.
TEST_F(FormEdgeCases, MoneyFormatsFollowNamePrecisionAndFieldFormat) {
  ASSERT_NE(Build(), nullptr);
  const struct {
    const char16_t* name;
    const char16_t* format;
    int decimals;
  } cases[] = {{u"curPREMIUM_A", u",0.00######", 8},
               {u"curPREMIUM_B", u",0.00", 2},
               {u"curPREMIUM_C", u",0.00###", 3},
               {u"curPREMIUM_D", u",0.0", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    auto* e = Find<TcxCurrencyEdit>(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Properties()->DisplayFormat(), c.format);
    EXPECT_EQ(e->Properties()->DecimalPlaces(), c.decimals);
    EXPECT_EQ(e->Properties()->Alignment()->Horz(), taRightJustify);
    EXPECT_EQ(e->Width(), 170);
  }
}

// The middle case leaves 155 of the parent's 500 free and gives 345. With the same reserve a
// parent of 200 would leave 45, which is raised to 100, and one of 2000 would leave 1845, which is
// cut to 600.
TEST_F(FormEdgeCases, TextWidthsStayWithin100And600) {
  const struct {
    int parentWidth;
    int width;
  } cases[] = {{200, 100}, {500, 345}, {2000, 600}};
  for (const auto& c : cases) {
    // A fresh panel for each width serves as both owner and parent, so the name edtNAME can be
    // used again and the editor is freed with the panel.
    TPanel parent(nullptr);
    parent.SetWidth(c.parentWidth);
    creator_->CreateFieldControl(&parent, &parent, kT, 0, u"NAME", u"Имя", 1, 20, 0, 1, false, u"UP", 0, 0,
                                 Variant(Null), String(), nullptr);
    auto* e = dynamic_cast<TcxTextEdit*>(parent.FindComponent(u"edtNAME"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Width(), c.width) << c.parentWidth;
    EXPECT_EQ(e->Constraints()->MaxWidth(), 600);
    EXPECT_EQ(e->Constraints()->MinWidth(), 100);
    // The field format UP sets two things at once: upper case input and masked echo.
    EXPECT_EQ(e->Properties()->CharCase(), ecUpperCase);
    EXPECT_EQ(e->Properties()->EchoMode(), eemPassword);
    EXPECT_EQ(e->Properties()->MaxLength(), 20);
  }
}

// The caption of LONG_TEXT wraps to a second line, so its row grows from the usual 23 to 44, and
// the next row has to start 44 lower or the two would overlap.
TEST_F(FormEdgeCases, TwoLineLabelMakesA44PixelRow) {
  ASSERT_NE(Build(), nullptr);
  auto* row = dynamic_cast<TControl*>(Find<TLabel>(u"lLONG_TEXT")->Parent());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->Height(), 44);
  auto* next = Find<TControl>(u"lNOTES")->Parent();
  EXPECT_EQ(next->Top(), row->Top() + 44);
  EXPECT_EQ(Find<TLabel>(u"lD_DATE")->Parent()->Height(), 23);
}

// The memo is 5 lower than its row, 80 in 85.
TEST_F(FormEdgeCases, MemoRowIs85UnlessTheIniKeepsAnother) {
  ASSERT_NE(Build(), nullptr);
  EXPECT_EQ(Find<TcxMemo>(u"memNOTES")->Parent()->Height(), 85);
  EXPECT_EQ(Find<TcxMemo>(u"memNOTES")->Height(), 80);
  // The key is the editor's name, but the value is the height of the row. It is read while the
  // form is built, so the change shows only after another Build.
  GetLayoutIniFile()->WriteInteger(u"Memos", u"memNOTES", 120);
  ASSERT_NE(Build(), nullptr);
  EXPECT_EQ(Find<TcxMemo>(u"memNOTES")->Parent()->Height(), 120);
}

// A field whose type has no editor still keeps its place: the label is then the only control in
// its row.
TEST_F(FormEdgeCases, TypesWithoutEditorKeepRowAndLabel) {
  ASSERT_NE(Build(), nullptr);
  for (const char16_t* field : {u"RAW0", u"RAW10"}) {
    auto* label = Find<TLabel>((u"l" + String(field)).c_str());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Parent()->ControlCount(), 1) << rtl::StringToUtf8(field);
  }
}

// The class of the linked table, not the type of the link field, decides the editor. Class 0
// leaves only the label, and asking for TComponent makes sure that no editor of another kind took
// either name.
TEST_F(FormEdgeCases, LinkClassesChooseTheLookupEditor) {
  ASSERT_NE(Build(), nullptr);
  EXPECT_NE(Find<TLookupComboBoxEx>(u"dleDIR_ID"), nullptr);
  EXPECT_NE(Find<TcxButtonEdit>(u"bdtSRCH_ID"), nullptr);
  EXPECT_EQ(Find<TComponent>(u"dleNONE_ID"), nullptr);
  EXPECT_EQ(Find<TComponent>(u"bdtNONE_ID"), nullptr);
  EXPECT_NE(Find<TLabel>(u"lNONE_ID"), nullptr);
  // A hidden link keeps an invisible row and editor and takes no room.
  auto* hidden = Find<TLookupComboBoxEx>(u"dleHIDDEN_ID");
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(hidden->Visible());
  EXPECT_FALSE(hidden->Parent()->Visible());
  // NAME follows HIDDEN_ID directly, so equal tops show that the invisible row added nothing to
  // the running height.
  EXPECT_EQ(Find<TLabel>(u"lNAME")->Parent()->Top(), hidden->Parent()->Top());
  // History: the linked table keeps history and the table has H_ + the field.
  auto* history = Find<TcxCheckBox>(u"btnUserButtonchk_27");
  // The box is named after the field id, 27. It takes both conditions: HIST is marked as keeping
  // history, and kT has the field H_HIST_ID.
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->Width(), 70);
  EXPECT_EQ(history->Caption(), u"история");
}

// Over a closed list the event is reported as handled, so the wheel cannot change the chosen value
// while the user scrolls the form. Over an open list it is left unhandled and scrolls the list.
// The step of -120 is one notch towards the user.
TEST_F(FormEdgeCases, WheelTurnsOnlyAnOpenLookupList) {
  ASSERT_NE(Build(), nullptr);
  auto* combo = Find<TLookupComboBoxEx>(u"dleDIR_ID");
  for (bool open : {false, true}) {
    combo->SetDroppedDown(open);
    bool handled = false;
    combo->OnMouseWheel(combo, TShiftState(), -120, TPoint{}, handled);
    EXPECT_EQ(handled, !open);
  }
}

// Grids are built for order numbers 1, 2 and so on until one is missing. References 5 and 6 have 1
// and 2, reference 7 has 4, so the search ends at 3 and the third grid never appears.
TEST_F(FormEdgeCases, DetailGridsStopAtAGapInTheOrderAndFollowRights) {
  ASSERT_NE(Build(), nullptr);
  EXPECT_NE(Find<TcxGrid>(u"DynamicGRD5"), nullptr);
  EXPECT_NE(Find<TcxGrid>(u"DynamicGRD6"), nullptr);
  EXPECT_EQ(Find<TcxGrid>(u"DynamicGRD7"), nullptr);
  // Rights are those of the detail table. DET_A may be edited and gets the three editing buttons;
  // DET_B may not and gets the view button in their place.
  for (const char16_t* b : {u"AddButton", u"EditButton", u"DelButton"}) {
    EXPECT_NE(Find<TcxButton>((u"btnDynamicGRD5" + String(b)).c_str()), nullptr);
    EXPECT_EQ(Find<TcxButton>((u"btnDynamicGRD6" + String(b)).c_str()), nullptr);
  }
  EXPECT_EQ(Find<TcxButton>(u"btnDynamicGRD5ViewButton"), nullptr);
  EXPECT_NE(Find<TcxButton>(u"btnDynamicGRD6ViewButton"), nullptr);
  // This button is created but kept hidden, so the check is on visibility and not on presence.
  EXPECT_FALSE(Find<TcxButton>(u"btnDynamicGRD5AddExistsButton")->Visible());
  EXPECT_EQ(Find<TcxGrid>(u"DynamicGRD5")->Parent()->Height(), 168);
  EXPECT_FALSE(Find<TcxGridTableView>(u"DynamicGRDV5")->OptionsView()->GroupByBox());
  // The saved height is that of the panel around the grid. At 300 the grid also shows its group-by
  // box, which it leaves out at the default 168.
  GetLayoutIniFile()->WriteInteger(u"Grids", u"DynamicGRD5", 300);
  ASSERT_NE(Build(), nullptr);
  EXPECT_EQ(Find<TcxGrid>(u"DynamicGRD5")->Parent()->Height(), 300);
  EXPECT_TRUE(Find<TcxGridTableView>(u"DynamicGRDV5")->OptionsView()->GroupByBox());
}

// Takes a control inside a row and moves the rows below it, leaving the control's own row in
// place. The sheet's Tag changes by the same amount, so it stays in step with the height its rows
// take up.
TEST_F(FormEdgeCases, ShiftRowPanelsMovesTheRowsBelowOnTheSameTab) {
  ASSERT_NE(Build(), nullptr);
  auto* third = Find<TControl>(u"DynamicPanel3");
  auto* fourth = Find<TControl>(u"DynamicPanel4");
  auto* fifth = Find<TControl>(u"DynamicPanel5");
  const int top4 = fourth->Top(), top5 = fifth->Top();
  TWinControl* sheet = third->Parent();
  const auto tag = sheet->Tag();
  // The label is the row's first control, which makes index 1 the editor.
  TControl* editor = dynamic_cast<TWinControl*>(third)->Controls(1);
  EXPECT_TRUE(ShiftRowPanels(editor, -23, kT));
  EXPECT_EQ(fourth->Top(), top4 - 23);
  EXPECT_EQ(fifth->Top(), top5 - 23);
  EXPECT_EQ(sheet->Tag(), tag - 23);
  // Passing the row panel itself, not a control inside it, moves nothing and returns false.
  EXPECT_FALSE(ShiftRowPanels(third, -23, kT));
  // A form laid out from XML places its rows itself.
  auto* host = new TPanel(form_.get());
  host->SetParent(form_.get());
  auto* xml = new TFormCreatorXML(form_.get(), kT);
  xml->BuildFromText(host, u"<tabpanel name=\"tpX\"><tab caption=\"x\"/></tabpanel>");
  // A successful build gives the layout object this name. With such a component on the form
  // ShiftRowPanels returns false, and the row stays where the first shift put it.
  ASSERT_EQ(xml->Name(), u"FormCreatorXML1");
  EXPECT_FALSE(ShiftRowPanels(editor, 23, kT));
  EXPECT_EQ(fourth->Top(), top4 - 23);
}

// Table 999 is not in the catalogue. The caller gets null and the user one beep, so callers have
// to check the result before they use the form.
TEST_F(FormEdgeCases, UnknownTableBeepsAndBuildsNothing) {
  const int beeps = Application->BeepCount();
  EXPECT_EQ(creator_->CreateRecordForm(0, 999, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()),
            nullptr);
  EXPECT_EQ(Application->BeepCount(), beeps + 1);
}

// A key captioned "Код" names no table: the window and its first page take the table's caption.
TEST_F(FormEdgeCases, CommonsTabAndWindowTakeTheTablesCaptionOverAKeyCaptionedCode) {
  ASSERT_NE(Build(), nullptr);
  EXPECT_EQ(Find<TcxTabSheet>(u"pnlBody")->Caption(), u"Таблица");
  EXPECT_EQ(form_->Caption(), u"Таблица");
  // However many rows the table has, the window is not made higher than the desktop.
  EXPECT_LE(form_->Height(), Screen->DesktopHeight());
}

TEST_F(FormEdgeCases, ToolBarOffersTheTablesUserTriggers) {
  TLinkMinder minder(nullptr, nullptr);
  // The controller is a constructor argument, so the creator from SetUp is replaced. User triggers
  // are collected in this controller while the form is built.
  creator_ = std::make_unique<TFormCreator>(cat_.fields.get(), cat_.tables.get(), cat_.references.get(),
                                            cat_.fieldGroups.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                            &minder);
  ASSERT_NE(Build(), nullptr);
  // Field-bound (90) and browser-only (91) triggers are not the tool bar's; print triggers are
  // registered for the print menu but get no button.
  ASSERT_EQ(minder.UserButtons().size(), 2u);
  // Buttons are registered under their trigger's id written as text, in catalogue order.
  EXPECT_EQ(minder.UserButtons()[0].Name, u"92");
  EXPECT_EQ(minder.UserButtons()[1].Name, u"93");
  auto* user = Find<TPanel>(u"pnlUserToolBar");
  ASSERT_NE(user, nullptr);
  // Two triggers are registered but only one control stands on the panel, and it starts at the
  // left: the print trigger leaves no gap before it.
  ASSERT_EQ(user->ControlCount(), 1);
  EXPECT_EQ(user->Controls(0)->Name(), u"btnUserButton93");
  EXPECT_EQ(user->Controls(0)->Left(), 5);
  EXPECT_EQ(user->Left(), Find<TControl>(u"btnPrint")->Left() + 25 + 17);
  EXPECT_NE(Find<TcxButton>(u"btnUserButton90"), nullptr);  // beside its field
  EXPECT_EQ(Find<TcxButton>(u"btnUserButton92"), nullptr);
  EXPECT_EQ(Find<TPanel>(u"pnlClose")->Align(), alRight);
}

// A detail grid shows the data set that the parent controller's environment holds for its table;
// a link of class 0 whose table is held there becomes a list.
TEST_F(FormEdgeCases, EnvironmentOfTheParentControllerIsUsed) {
  TLinkMinder parent(nullptr, nullptr);
  auto* child = new TLinkMinder(&parent, parent.Environment());
  // The grid's data source will point at this local data set, so the form has to be freed inside
  // the test. TearDown would come after held and parent are gone.
  TdxMemData held;
  held.SetName(u"mdHeld");
  parent.AddEnvironmentElement(0, u"mdHeld", kDetA, 0, 0, &held, 0, 0, 0, 0, 0);
  // No data set is given for NONE. The entry alone is enough to turn its link of class 0 into a
  // list; without it the field has only a label.
  parent.AddEnvironmentElement(0, u"mdNone", kNone, 0, 0, nullptr, 0, 0, 0, 0, 0);
  creator_ = std::make_unique<TFormCreator>(cat_.fields.get(), cat_.tables.get(), cat_.references.get(),
                                            cat_.fieldGroups.get(), nullptr, nullptr, nullptr, nullptr,
                                            parent.Environment(), child);
  // The controller joins the form as soon as it exists, as its form-created closure does.
  form_.reset(creator_->CreateRecordForm(0, kT, nullptr, nullptr, nullptr, nullptr, false,
                                         TFormCreatedEvent([child](TCustomForm* f) { f->InsertComponent(child); })));
  ASSERT_NE(form_, nullptr);
  // DET_A is held, so its grid uses the held data set and no DynamicMD5 is made. DET_B is not held
  // and gets a data set of its own.
  EXPECT_EQ(Find<TDataSource>(u"DynamicDS5")->DataSet(), &held);
  EXPECT_EQ(Find<TComponent>(u"DynamicMD5"), nullptr);
  EXPECT_NE(Find<TComponent>(u"DynamicMD6"), nullptr);
  EXPECT_NE(Find<TLookupComboBoxEx>(u"dleNONE_ID"), nullptr);
  form_.reset();  // the child controller goes with its form, before its parent
}

// ---------------------------------------------------------------- parameter forms

TEST_F(FormEdgeCases, ParameterFormsChooseEditorsByPacketType) {
  // The packet holds two kinds of entries: numbered descriptions, ParameterN.Name and the like,
  // and the value stored under the parameter's own name. The type with which the value was added
  // takes part in choosing the editor, so the Add call after each describe matters as much as the
  // description.
  AnsiString text;
  TPacker p(&text);
  p.AddString(u"FormCaption", u"Параметры");
  auto describe = [&](int n, const char16_t* name, int size = 0) {
    const String key = u"Parameter" + IntToStr(n);
    p.AddString(key + u".Name", name);
    p.AddInteger(key + u".Size", size);
    p.AddString(key + u".Caption", String(u"Параметр ") + name);
  };
  // Size decides between the two text editors: 254 still gets a one-line edit, 255 gets a memo.
  describe(1, u"REASON", 254);
  p.AddString(u"REASON", u"причина");
  describe(2, u"COMMENT", 255);
  p.AddString(u"COMMENT", u"");
  // Both this parameter and DAYS are integers. The one named as a flag gets a check box, the other
  // a spin edit.
  describe(3, u"Notify_Bool");
  p.AddInteger(u"Notify_Bool", 1);
  describe(4, u"DAYS");
  p.AddInteger(u"DAYS", 5);
  // This and TIMEPOINT are added as date-times, but only this one gets a time editor. They differ
  // in name and in value: 45000.5 is noon of its day, 45000 is midnight.
  describe(5, u"CLOSE_TIME");
  p.AddDateTime(u"CLOSE_TIME", 45000.5);
  describe(6, u"TIMEPOINT");
  p.AddDateTime(u"TIMEPOINT", 45000);
  // A number with a linked table and a query becomes a lookup combo box. LINKED_TEXT also names a
  // linked table, but it is a string without a query and gets neither a lookup nor a currency
  // edit.
  describe(7, u"STATUS");
  p.AddDouble(u"STATUS", 2);
  p.AddDouble(u"Parameter7.LinkToTableID", kDir);
  p.AddString(u"Parameter7.SQL", u"select");
  describe(8, u"LINKED_TEXT");
  p.AddString(u"LINKED_TEXT", u"x");
  p.AddDouble(u"Parameter8.LinkToTableID", kDir);
  // Named in the hidden list below, so it gets no editor. It still counts as a parameter: number
  // 10 after it is shown.
  describe(9, u"SECRET");
  p.AddString(u"SECRET", u"");
  describe(10, u"AFTER_HIDDEN");
  p.AddDouble(u"AFTER_HIDDEN", 1.5);
  // There is no Parameter11, and reading stops at the first missing number, so this one is not
  // shown though it is complete.
  describe(12, u"BEYOND_GAP");
  p.AddDouble(u"BEYOND_GAP", 1);
  TStringList hidden;
  hidden.Add(u"SECRET");
  std::unique_ptr<TCustomForm> form(creator_->CreateParameterForm(p, 1, nullptr, &hidden, nullptr, nullptr, false));
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(form->Caption(), u"Параметры");
  // Prefixes tell which editor was chosen, so a present name confirms the class of editor and an
  // absent one rules out a second editor for the same parameter.
  const struct {
    const char16_t* name;
    bool present;
  } cases[] = {{u"edtREASON", true},     {u"memCOMMENT", true},    {u"chkNotify_Bool", true},
               {u"spnDAYS", true},       {u"datCLOSE_TIME", true}, {u"dtiCLOSE_TIME", true},
               {u"datTIMEPOINT", true},  {u"dtiTIMEPOINT", false}, {u"dleSTATUS", true},
               {u"dleLINKED_TEXT", false}, {u"curLINKED_TEXT", false}, {u"edtSECRET", false},
               {u"curAFTER_HIDDEN", true}, {u"curBEYOND_GAP", false}, {u"btnSave", true},
               {u"btnClose", true}};
  for (const auto& c : cases)
    EXPECT_EQ(form->FindComponent(c.name) != nullptr, c.present) << rtl::StringToUtf8(c.name);
  EXPECT_EQ(dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtREASON"))->Text(), u"причина");
  EXPECT_EQ(dynamic_cast<TcxSpinEdit*>(form->FindComponent(u"spnDAYS"))->Value(), Variant(5));
  // The caller learns the user's choice from the modal result, so the save button has to carry
  // mrOk.
  EXPECT_EQ(dynamic_cast<TcxButton*>(form->FindComponent(u"btnSave"))->ModalResult(), mrOk);
  EXPECT_EQ(dynamic_cast<TcxButton*>(form->FindComponent(u"btnClose"))->Caption(), u"Отмена");
}

// ---------------------------------------------------------------- XML layouts

class XmlLayouts : public FormEdgeCases {
 protected:
  // A form 400 wide whose layout is the given tab content; the controls come from the builder.
  TFormCreatorXML* Layout(const String& tabContent, int width = 400) {
    Build();  // the builder serves the table it built last
    form_ = std::make_unique<TForm>(nullptr);
    form_->SetWidth(width);
    // The form owns the layout object, and xml_ only points at it. Replacing form_ frees it, so a
    // pointer kept from an earlier Layout call is no longer valid.
    xml_ = new TFormCreatorXML(form_.get(), kT);
    // Has to be set before the build, because field controls are requested through it while the
    // markup is read. It calls back into creator_, which therefore has to outlive the form.
    xml_->ControlFactory = [this](TFormCreatorXML* c, TWinControl* p, TFormXMLElement* e, const String& t, double r,
                                  const String& tr) { return creator_->CreateXMLFieldControl(c, p, e, t, r, tr); };
    // With no host panel given, the layout makes the form's own pages, pnlPageControl and pnlBody,
    // which other tests look up by these names.
    xml_->BuildFromText(nullptr, u"<tabpanel><tab name=\"t1\">" + tabContent + u"</tab></tabpanel>");
    return xml_;
  }

  TControl* C(const char16_t* name) { return dynamic_cast<TControl*>(form_->FindComponent(name)); }

  // Joins whatever log files there are, in no fixed order, so look for a text inside the result
  // and don't compare it whole. Throws when the log folder doesn't exist: check that first where
  // no entry is expected.
  std::string LogText() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "log")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  TFormCreatorXML* xml_ = nullptr;
};

// Positions are computed from 373 with fractions dropped. Half is 186, so the second editor starts
// at 186 + 10 = 196 and is 186 - 10 = 176 wide. A label also starts 10 in but keeps the full
// width: at 40% that is 149, and the third starts at 2 * 149 + 10 = 308.
TEST_F(XmlLayouts, RowsFlowLeftToRightUntilABreak) {
  const struct {
    const char16_t* content;
    const char16_t* control;
    // Editors stand at 1 and labels at 2 from the top of their row; the second row's editor is at
    // 23 + 1 = 24. Inside the bordered panel 373 - 20 = 353 remains, half of it is 176, and less
    // 10 the editor is 166 wide, at 10 + 10 = 20 from the left.
    int left, top, width;
  } cases[] = {
      // A 400 form shows its rows 373: its frame, the page's frame and the scroll bar's room are
      // no room for controls. Two halves: the second slot starts where the first ends, both
      // editors 10 in from their slot and ending with it, the second at the right edge.
      {u"<control fieldname=\"NAME\" width=\"50%\"/><control fieldname=\"LONG_TEXT\" width=\"50%\"/>",
       u"edtLONG_TEXT", 196, 1, 176},
      // Three of forty percent stay in one row, the third past the edge.
      {u"<label name=\"a\" width=\"40%\"/><label name=\"b\" width=\"40%\"/><label name=\"c\" width=\"40%\"/>",
       u"c", 308, 2, 149},
      {u"<space width=\"30\"/><label name=\"a\" width=\"100\"/>", u"a", 40, 2, 100},
      // Leading and double breaks add no height.
      {u"<br/><br/><control fieldname=\"NAME\"/>", u"edtNAME", 10, 1, 363},
      {u"<control fieldname=\"NAME\"/><br/><br/><control fieldname=\"LONG_TEXT\"/>", u"edtLONG_TEXT", 10, 24, 363},
      // A bordered panel starts its rows 10 in from its left and top, and keeps 10 at its right.
      {u"<panel border=\"1\" name=\"p\"><control fieldname=\"NAME\" width=\"50%\"/></panel>", u"edtNAME", 20, 11,
       166},
      // A button takes 21 whatever its width.
      {u"<button trigger=\"calc\" width=\"300\"/><label name=\"a\" width=\"10\"/>", u"a", 31, 2, 10},
      // Percent with either separator.
      {u"<label name=\"a\" width=\"12,5%\"/><label name=\"b\" width=\"12.5%\"/>", u"b", 56, 2, 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.content));
    ASSERT_TRUE(Layout(c.content)->IsBuilt());
    EXPECT_EQ(xml_->Name(), u"FormCreatorXML1");
    TControl* control = C(c.control);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Left(), c.left);
    EXPECT_EQ(control->Top(), c.top);
    EXPECT_EQ(control->Width(), c.width);
  }
  EXPECT_NE(C(u"pnlPageControl"), nullptr);
  EXPECT_NE(C(u"pnlBody"), nullptr);
}

// Widths past what a form shows are refused with the width named, before any control is placed far
// off; the edges of the ranges still lay out.
TEST_F(XmlLayouts, WidthsOutOfRangeAreRefusedAndNothingIsPlacedFarOff) {
  // Pixel widths run from 0 to 10000 and percentages from 0 to 100, so 10000 and 100% are the last
  // accepted values and 10001 and 100,5% lie just past them. The huge exponents, the large
  // integers and nan are there for the number parsing: none may slip through as an ordinary width.
  const struct {
    const char16_t* width;
    bool laidOut;
  } cases[] = {
      {u"1e12%", false}, {u"2147483647", false}, {u"-5", false}, {u"-1%", false}, {u"100,5%", false},
      {u"1e400%", false}, {u"10001", false}, {u"99999999999", false}, {u"nan%", false},
      {u"100%", true},   {u"0%", true},       {u"10000", true},
  };
  SetLogFolder(rtl::Utf8ToString((folder_ / "log").string()));
  InitLog(kLogUtf8, u"test", String());
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.width));
    // Emptied for each width, so the message found below was logged for this one and not for an
    // earlier case.
    std::filesystem::remove_all(folder_ / "log");
    const String width = c.width;
    Layout(u"<label name=\"a\" width=\"" + width + u"\"/><label name=\"b\" width=\"" + width +
           u"\"/><control fieldname=\"NAME\" width=\"" + width + u"\"/>");
    // The name is set only when the whole layout went through, which makes it the sign of success
    // here.
    EXPECT_EQ(xml_->Name() == u"FormCreatorXML1", c.laidOut);
    if (!c.laidOut) {
      EXPECT_NE(LogText().find("Ширина «" + rtl::StringToUtf8(c.width) + "» в разметке вне пределов"), std::string::npos)
          << LogText().substr(0, 300);
    }
    // Runs for refused widths too: whatever was created before the refusal must not be left at a
    // far position.
    for (int i = 0; i < form_->ComponentCount(); ++i)
      if (auto* control = dynamic_cast<TControl*>(form_->Components(i))) {
        EXPECT_GE(control->Left(), 0) << rtl::StringToUtf8(control->Name());
        // Three elements of at most 10000 share the row, and 100 allows for the insets. The sum is
        // taken in 64 bits so that the check itself cannot overflow on a very large position.
        EXPECT_LE(static_cast<std::int64_t>(control->Left()) + control->Width(), 3 * 10000 + 100)
            << rtl::StringToUtf8(control->Name());
      }
  }
  // Logging is switched off before the folder is reset, so that later tests don't write into a
  // folder that TearDown removes.
  InitLog(0, String(), String());
  SetLogFolder(String());
}

// Built by hand and not through Layout, because the tab panel has to stand in a host panel with a
// width of its own.
TEST_F(XmlLayouts, HiddenTabsDoNotCountInTheTabPanelsHeight) {
  Build();
  form_ = std::make_unique<TForm>(nullptr);
  auto* host = new TPanel(form_.get());
  host->SetParent(form_.get());
  host->SetWidth(400);
  xml_ = new TFormCreatorXML(form_.get(), kT);
  xml_->ControlFactory = [this](TFormCreatorXML* c, TWinControl* p, TFormXMLElement* e, const String& t, double r,
                                const String& tr) { return creator_->CreateXMLFieldControl(c, p, e, t, r, tr); };
  xml_->BuildFromText(host, u"<tabpanel name=\"tp\"><tab name=\"small\"><control fieldname=\"NAME\"/></tab>"
                            u"<tab name=\"tall\"><control fieldname=\"NOTES\"/></tab></tabpanel>");
  ASSERT_TRUE(xml_->IsBuilt());
  auto* tall = dynamic_cast<TcxTabSheet*>(form_->FindComponent(u"tall"));
  ASSERT_NE(tall, nullptr);
  const int shown = xml_->GetRoot()->ContentHeight();
  tall->SetTabVisible(false);
  EXPECT_EQ(xml_->GetRoot()->ContentHeight(), shown);  // the other tab is as high
  dynamic_cast<TcxTabSheet*>(form_->FindComponent(u"small"))->SetTabVisible(false);
  // With no tab left to show, only the panel's own extra height remains.
  EXPECT_EQ(xml_->GetRoot()->ContentHeight(), xml_->GetRoot()->GetExtraHeight());
}

TEST_F(XmlLayouts, HiddenControlsLeaveNoGapAndOnlyWidthChangesRelayout) {
  Layout(u"<control fieldname=\"NAME\" width=\"50%\"/><control fieldname=\"LONG_TEXT\" width=\"50%\"/>");
  TStringList names;
  names.Add(u"edtNAME");
  // A hidden control gives up its slot, so the second editor moves from 196 to 10; showing the
  // first again brings the old position back.
  xml_->ShowControls(&names, false);
  EXPECT_EQ(C(u"edtLONG_TEXT")->Left(), 10);
  xml_->ShowControls(&names, true);
  EXPECT_EQ(C(u"edtLONG_TEXT")->Left(), 196);
  form_->OnResize = TNotifyEvent(xml_, &TFormCreatorXML::OwnerResize);
  // Moved by hand as a probe: the editor stays at 5 for as long as no new layout runs. A change of
  // height must leave it there, while a change of width must put it back in its slot.
  C(u"edtLONG_TEXT")->SetLeft(5);
  form_->SetHeight(form_->Height() + 50);
  EXPECT_EQ(C(u"edtLONG_TEXT")->Left(), 5);
  form_->SetWidth(600);
  // A form of 600 shows rows of 573; half is 286, plus the inset of 10 gives 296.
  EXPECT_EQ(C(u"edtLONG_TEXT")->Left(), 296);
  // The client width of the last layout is remembered; a resize that leaves it unchanged is how a
  // pure change of height is told apart.
  EXPECT_EQ(xml_->LastWidth, form_->ClientWidth());
}

// Covers a layout embedded in a row panel of another one. The inner layout belongs to the row, so
// its controls are found through the row and not through the form.
TEST_F(XmlLayouts, LinkedLayoutsAreLaidOutTogether) {
  Layout(u"<label name=\"a\" width=\"100\"/>");
  auto* body = dynamic_cast<TWinControl*>(C(u"pnlBody"));
  auto* row = new TPanel(form_.get());
  row->SetName(u"DynamicPanel1");
  row->SetParent(body);
  auto* inner = new TPanel(form_.get());
  inner->SetParent(row);
  auto* child = new TFormCreatorXML(row, kT);
  child->ControlFactory = xml_->ControlFactory;
  child->BuildFromText(inner, u"<tabpanel name=\"tpChild\"><tab name=\"tc\"><label name=\"b\" width=\"50\"/>"
                              u"</tab></tabpanel>");
  ASSERT_TRUE(child->IsBuilt());
  // Linking from the child is enough: the parent lists the child from then on, and a relayout
  // started on either side runs on both.
  child->SetParentCreator(xml_);
  ASSERT_EQ(xml_->ChildCreators().size(), 1u);
  // Either side's relayout reaches the other.
  auto* b = dynamic_cast<TControl*>(row->FindComponent(u"b"));
  ASSERT_NE(b, nullptr);
  // Displaced by hand so that a return to 10 proves the layout of the other side really ran.
  b->SetLeft(99);
  xml_->Relayout(nullptr);
  EXPECT_EQ(b->Left(), 10);
  C(u"a")->SetLeft(99);
  child->Relayout(nullptr);
  EXPECT_EQ(C(u"a")->Left(), 10);
  // An embedded layout keeps its height from one layout to the next.
  auto* pages = dynamic_cast<TControl*>(row->FindComponent(u"tpChild"));
  ASSERT_NE(pages, nullptr);
  const int height = pages->Height();
  for (int i = 0; i < 3; ++i) child->Relayout(nullptr);
  EXPECT_EQ(pages->Height(), height);
  // The row panels the builder added stack below the parent's layout.
  EXPECT_EQ(row->Top(), dynamic_cast<TControl*>(body)->Tag());
  // Freed before its parent layout to check that it removes itself from the parent's list, which
  // would otherwise keep a dangling pointer.
  delete child;
  EXPECT_TRUE(xml_->ChildCreators().empty());
}

TEST_F(XmlLayouts, BadLayoutsAreLoggedAndKeepWhatWasBuilt) {
  SetLogFolder(rtl::Utf8ToString((folder_ / "log").string()));
  InitLog(kLogUtf8, u"test", String());
  // built tells whether anything was created before the error. A wrong root, unclosed markup or an
  // oversized text fails before the first control; a repeated name, a width without a number or
  // too deep nesting is noticed midway and leaves a partial form.
  const struct {
    String text;
    bool built;
    const char* logged;
  } cases[] = {
      {u"<panel><tab/></panel>", false, "Ошибка обработки XML - 1 Wrong root node - panel"},
      {u"<tabpanel><tab>", false, "Ошибка обработки XML - 1 "},
      {u"<tabpanel><tab name=\"t1\"><label name=\"a\"/><label name=\"a\"/><label name=\"z\"/></tab></tabpanel>",
       true, "Ошибка обработки XML - 1 "},
      {u"<tabpanel><tab><label name=\"w\" width=\"%\"/></tab></tabpanel>", true, "Ошибка обработки XML - 1 "},
      // Nested far deeper than any form.
      {u"<tabpanel><tab>" + [] {
         String deep;
         for (int i = 0; i < 100; ++i) deep += u"<panel>";
         for (int i = 0; i < 100; ++i) deep += u"</panel>";
         return deep;
       }() + u"</tab></tabpanel>",
       true, "Ошибка обработки XML - 1 "},
      {u"<tabpanel><tab>" + String(1200000, u' ') + u"</tab></tabpanel>", false, "Ошибка обработки XML - 1 "},
  };
  for (const auto& c : cases) {
    // Only the first 60 characters go into the trace, since one of the layouts is over a million
    // long.
    SCOPED_TRACE(rtl::StringToUtf8(Copy(c.text, 1, 60)));
    std::filesystem::remove_all(folder_ / "log");
    form_ = std::make_unique<TForm>(nullptr);
    xml_ = new TFormCreatorXML(form_.get(), kT);
    // No control factory is set: these layouts hold no field elements that would need one.
    xml_->BuildFromText(nullptr, c.text);
    EXPECT_EQ(xml_->IsBuilt(), c.built);
    // A partial build stays unnamed too, so the name tells a complete layout from one that IsBuilt
    // merely reports as begun.
    EXPECT_TRUE(xml_->Name().empty());
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText().substr(0, 300);
  }
  // The partial build keeps what came before the repeated name.
  EXPECT_EQ(form_->FindComponent(u"z"), nullptr);
  // Unknown elements and fields are skipped; nothing is logged.
  std::filesystem::remove_all(folder_ / "log");
  Layout(u"<frame><label name=\"inside\"/></frame><control fieldname=\"NO_SUCH\"/><label name=\"after\"/>");
  EXPECT_EQ(xml_->Name(), u"FormCreatorXML1");
  // An unknown element is skipped together with everything inside it.
  EXPECT_EQ(C(u"inside"), nullptr);
  EXPECT_EQ(C(u"after")->Left(), 10);
  // The field counts as placed although the table has no such field and no editor was made for it.
  EXPECT_EQ(xml_->PlacedFields.IndexOf(u"NO_SUCH"), 0);
  // A hidden link field in a layout hides its editor, not the tab it stands on.
  Layout(u"<control fieldname=\"HIDDEN_ID\"/><label name=\"after\" width=\"50\"/>");
  ASSERT_NE(C(u"dleHIDDEN_ID"), nullptr);
  EXPECT_FALSE(C(u"dleHIDDEN_ID")->Visible());
  EXPECT_TRUE(C(u"pnlBody")->Visible());
  // The hidden editor takes no slot, so the label starts the row.
  EXPECT_EQ(C(u"after")->Left(), 10);
  // The folder is tested first because LogText throws when there is none, which is the expected
  // state here.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "log") && !LogText().empty());
  InitLog(0, String(), String());
  SetLogFolder(String());
}

}  // namespace
