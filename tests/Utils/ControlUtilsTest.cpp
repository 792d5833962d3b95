#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/ControlUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// A list source over rows held in memory; changes reach the lookup only when announced.
class TRowsSource : public cx::IListSource {
 public:
  using Row = std::map<String, Variant>;
  std::vector<Row> rows;
  bool active = true;
  bool hasDataSet = true;
  int current = -1;

  void Announce() {
    if (OnChanged) OnChanged();
  }
  bool HasDataSet() const override { return hasDataSet; }
  bool Active() const override { return active; }
  std::vector<Record> ReadRecords(const String& keyFieldNames, const std::vector<String>& fields) const override {
    std::vector<Record> records;
    for (const Row& row : rows) {
      Record r;
      r.Key = row.at(keyFieldNames);
      for (const String& f : fields) r.Texts.push_back(row.count(f) && !row.at(f).IsNull() ? VarToStr(row.at(f)) : String());
      records.push_back(r);
    }
    return records;
  }
  bool Locate(const String& keyFieldNames, const Variant& key) override {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (cx::KeysEqual(rows[i].at(keyFieldNames), key)) {
        current = static_cast<int>(i);
        return true;
      }
    return false;
  }
  bool HasField(const String& field) const override { return !rows.empty() && rows[0].count(field) > 0; }
  bool IsNull(const String& field) const override { return rows[static_cast<std::size_t>(current)].at(field).IsNull(); }
  String FieldText(const String& field) const override { return VarToStr(rows[static_cast<std::size_t>(current)].at(field)); }
};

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

  TRowsSource source;
  source.rows = {{{u"ID", Variant(1.0)}, {u"NAME", Variant(String(u"Петров"))}, {u"CODE", Variant(String())}},
                 {{u"ID", Variant(2.0)}, {u"NAME", Variant(String(u"Иванов"))}, {u"CODE", Variant(12)}}};
  p->SetListSource(&source);
  p->SetKeyFieldNames(u"ID");
  p->SetListFieldNames(u"NAME;CODE");
  ASSERT_EQ(p->ListColumns()->Count(), 2);
  EXPECT_EQ(p->ListColumns()->Items(1)->FieldName(), u"CODE");

  EXPECT_EQ(p->GetDisplayLookupText(Variant(2.0)), u"Иванов 12 ");
  EXPECT_EQ(p->GetDisplayLookupText(Variant(String(u"2"))), u"Иванов 12 ");  // the key as text
  EXPECT_EQ(p->GetDisplayLookupText(Variant(1.0)), u"Петров  ");  // empty texts keep their blank
  EXPECT_EQ(p->GetRecordIndexByKey1(Variant(2.0)), 1);
  combo->SetEditValue(Variant(2.0));
  EXPECT_EQ(combo->Text(), u"Иванов 12 ");

  // A row the list data has not read yet: found in the data set, null fields left out.
  source.rows.push_back({{u"ID", Variant(3.0)}, {u"NAME", Variant(String(u"Сидоров"))}, {u"CODE", Variant(Null)}});
  EXPECT_EQ(p->GetRecordIndexByKey1(Variant(3.0)), -1);
  EXPECT_EQ(p->GetDisplayLookupText(Variant(3.0)), u"Сидоров ");
  source.active = false;  // a closed data set is not searched
  EXPECT_EQ(p->GetDisplayLookupText(Variant(3.0)), u"");
  source.active = true;

  // A key found nowhere.
  EXPECT_EQ(p->GetDisplayLookupText(Variant(99.0)), u"");

  // Once the source announces the change, the list data has the row.
  source.Announce();
  EXPECT_EQ(p->GetRecordIndexByKey1(Variant(3.0)), 2);
  EXPECT_EQ(p->GetDisplayLookupText(Variant(3.0)), u"Сидоров  ");

  // The plain lookup combo box shows the first column only.
  auto* plain = new TcxLookupComboBox(form.get());
  plain->Properties()->SetListSource(&source);
  plain->Properties()->SetKeyFieldNames(u"ID");
  plain->Properties()->SetListFieldNames(u"NAME;CODE");
  plain->SetEditValue(Variant(2.0));
  EXPECT_EQ(plain->Text(), u"Иванов");
  plain->SetText(u"петров");
  EXPECT_EQ(plain->EditValue(), Variant(1.0));
  p->SetListSource(nullptr);
  plain->Properties()->SetListSource(nullptr);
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
