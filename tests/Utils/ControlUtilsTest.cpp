#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/System/ControlUtils.h"
#include "Utils/Data/MemData.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// The list table: ID, NAME, CODE.
TdxMemData* MakeList(TComponent* owner) {
  auto* table = new TdxMemData(owner);
  for (auto [name, type] : {std::pair{u"ID", ftInteger}, std::pair{u"NAME", ftString}, std::pair{u"CODE", ftInteger}}) {
    TField* f = db::CreateField(type, owner);  // fields of the form, as designed ones are
    f->SetFieldName(name);
    if (type == ftString) f->SetSize(30);
    f->SetDataSet(table);
  }
  table->Open();
  return table;
}

void AddRow(TDataSet* table, int id, const String& name, const Variant& code) {
  table->Append();
  table->FieldByName(u"ID")->SetAsInteger(id);
  table->FieldByName(u"NAME")->SetAsString(name);
  table->FieldByName(u"CODE")->SetAsVariant(code);
  table->Post();
}

}  // namespace

TEST(Utils, StandardControlClassesAreFoundByName) {
  const char16_t* names[] = {u"TLabel",         u"TEdit",          u"TMemo",        u"TButton",       u"TCheckBox",
                             u"TRadioButton",   u"TListBox",       u"TComboBox",    u"TGroupBox",     u"TRadioGroup",
                             u"TPanel",         u"TBitBtn",        u"TSpeedButton", u"TMaskEdit",     u"TStringGrid",
                             u"TDrawGrid",      u"TImage",         u"TShape",       u"TBevel",        u"TScrollBox",
                             u"TCheckListBox",  u"TSplitter",      u"TStaticText",  u"TControlBar",   u"TRichEdit",
                             u"TDateTimePicker", u"TMonthCalendar", u"TTreeView",   u"TListView",     u"THeaderControl",
                             u"TStatusBar",     u"TToolBar",       u"TCoolBar",     u"TPageScroller", u"TTimer",
                             u"TPaintBox"};
  EXPECT_EQ(std::size(names), 36u);
  auto owner = std::make_unique<TForm>(nullptr);
  for (const char16_t* name : names) {
    TComponentClass meta = GetControlClassByName(name);
    ASSERT_NE(meta, nullptr) << rtl::StringToUtf8(name);
    TComponent* made = CreateControlByClass(meta, owner.get());
    EXPECT_EQ(made->ClassName(), name);
    EXPECT_EQ(made->Owner(), owner.get());
  }
  EXPECT_EQ(GetControlClassByName(u"TPanel"), &TPanel::StaticClass());
  EXPECT_EQ(GetControlClassByName(u"tpanel"), &TPanel::StaticClass());
  EXPECT_EQ(GetControlClassByName(u"TfrmNeverRegistered"), nullptr);
  EXPECT_EQ(CreateControlByClass(u"TfrmNeverRegistered", owner.get()), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 36);
}

TEST(Utils, DisplayLookupTextJoinsTheListColumns) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* combo = new TLookupComboBoxEx(form.get());
  EXPECT_TRUE(combo->Is<TcxLookupComboBox>());
  EXPECT_EQ(combo->GetPropertiesClass().ClassName(), u"TcxLookupComboBoxPropertiesEx");
  EXPECT_EQ(combo->Properties()->ClassName(), u"TcxLookupComboBoxPropertiesEx");
  TcxLookupComboBoxPropertiesEx* p = combo->Properties();

  // No list source: nothing to show.
  EXPECT_EQ(p->GetDisplayLookupText(Variant(12.0)), u"");

  TdxMemData* table = MakeList(form.get());
  AddRow(table, 1, u"Петров", Null);
  AddRow(table, 2, u"Иванов", 12);
  auto* source = new TDataSource(form.get());
  p->SetListSource(source);  // a source without a data set shows nothing either
  p->SetKeyFieldNames(u"ID");
  p->SetListFieldNames(u"NAME;CODE");
  EXPECT_EQ(p->GetDisplayLookupText(Variant(2)), u"");
  source->SetDataSet(table);
  EXPECT_EQ(p->ListSource(), source);
  ASSERT_EQ(p->ListColumns()->Count(), 2);
  EXPECT_EQ(p->ListColumns()->Items(1)->FieldName(), u"CODE");

  EXPECT_EQ(p->GetDisplayLookupText(Variant(2)), u"Иванов 12 ");
  EXPECT_EQ(p->GetDisplayLookupText(Variant(String(u"2"))), u"Иванов 12 ");  // the key as text
  EXPECT_EQ(p->GetDisplayLookupText(Variant(1)), u"Петров  ");  // a null keeps its blank in the list
  EXPECT_EQ(p->GetRecordIndexByKey1(Variant(2)), 1);
  combo->SetEditValue(Variant(2));
  EXPECT_EQ(combo->Text(), u"Иванов 12 ");

  // A record the list data has not read yet (the controls were off): found in the data set, null
  // fields left out.
  table->DisableControls();
  AddRow(table, 3, u"Сидоров", Null);
  table->First();
  EXPECT_EQ(p->GetRecordIndexByKey1(Variant(3)), -1);
  EXPECT_EQ(p->GetDisplayLookupText(Variant(3)), u"Сидоров ");
  EXPECT_EQ(table->FieldByName(u"ID")->AsInteger(), 3);  // the lookup moved the data set
  // A key found nowhere.
  EXPECT_EQ(p->GetDisplayLookupText(Variant(99)), u"");

  // Once the data set tells its controls, the list data has the record; reading it leaves the
  // data set where it was.
  table->EnableControls();
  table->First();
  EXPECT_EQ(p->GetRecordIndexByKey1(Variant(3)), 2);
  EXPECT_EQ(table->FieldByName(u"ID")->AsInteger(), 1);
  EXPECT_EQ(p->GetDisplayLookupText(Variant(3)), u"Сидоров  ");

  // Edits reach the list once posted; while the data set is edited the list waits.
  table->Edit();
  table->FieldByName(u"NAME")->SetAsString(u"Петрова");
  table->Post();
  table->Edit();
  EXPECT_EQ(p->ListRecordCount(), 0);
  table->Cancel();
  EXPECT_EQ(p->GetDisplayLookupText(Variant(1)), u"Петрова  ");

  // A closed data set is not searched.
  table->Close();
  EXPECT_EQ(p->GetDisplayLookupText(Variant(2)), u"");
  table->Open();
  AddRow(table, 2, u"Иванов", 12);
  EXPECT_EQ(p->GetDisplayLookupText(Variant(2)), u"Иванов 12 ");

  // The plain lookup combo box shows the first column only.
  auto* plain = new TcxLookupComboBox(form.get());
  plain->Properties()->SetListSource(source);
  plain->Properties()->SetKeyFieldNames(u"ID");
  plain->Properties()->SetListFieldNames(u"NAME;CODE");
  plain->SetEditValue(Variant(2));
  EXPECT_EQ(plain->Text(), u"Иванов");
  AddRow(table, 1, u"Петров", Null);
  plain->SetText(u"петров");
  EXPECT_EQ(plain->EditValue(), Variant(1));

  // The data source going away leaves the editors without a list source.
  delete source;
  EXPECT_EQ(p->ListSource(), nullptr);
  EXPECT_EQ(plain->Properties()->ListSource(), nullptr);
  EXPECT_EQ(p->GetDisplayLookupText(Variant(2)), u"");
}

TEST(Utils, TheControlUnderTheMouse) {
  auto back = std::make_unique<TForm>(nullptr);
  back->SetBounds(0, 0, 400, 300);
  back->SetBorderStyle(bsNone);
  auto* panel = new TPanel(back.get());
  panel->SetParent(back.get());
  panel->SetBounds(10, 10, 100, 100);
  auto* edit = new TEdit(back.get());
  edit->SetParent(panel);
  edit->SetBounds(5, 5, 50, 21);
  auto* label = new TLabel(back.get());  // not a window: the panel under it is found
  label->SetParent(panel);
  label->SetBounds(5, 50, 50, 13);
  back->Show();
  auto front = std::make_unique<TForm>(nullptr);
  front->SetBounds(300, 200, 200, 200);
  front->Show();

  struct Case {
    TPoint at;
    TWinControl* expected;
  };
  for (const Case& c : {Case{{20, 20}, edit}, Case{{20, 62}, panel}, Case{{200, 150}, back.get()},
                        Case{{350, 250}, front.get()}, Case{{900, 900}, nullptr}}) {
    Mouse->SetCursorPos(c.at);
    EXPECT_EQ(FindControlAtPos(), c.expected) << c.at.X << "," << c.at.Y;
  }
  front->Hide();
  Mouse->SetCursorPos(Point(350, 250));
  EXPECT_EQ(FindControlAtPos(), back.get());
  back->Hide();
}

TEST(Utils, TheTimedLookupFindsLikeFindComponent) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* a = new TComponent(owner.get());
  a->SetName(u"btnSave");
  TFindComponentTimerFix::startFindComponentTimer();
  EXPECT_EQ(TFindComponentTimerFix::FindComponent(*owner, u"BTNSAVE"), a);
  EXPECT_EQ(TFindComponentTimerFix::FindComponent(*owner, u"btnNone"), nullptr);
  TFindComponentTimerFix::stopFindComponentTimer();
  EXPECT_GE(TFindComponentTimerFix::getFindComponentExecTime(), 0);
}
