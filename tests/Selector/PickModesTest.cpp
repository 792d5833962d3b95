// The list window's ways of picking: a modal pick that returns the chosen id and its text, a pick
// for a field of a form, a pick of several records into a caller's data set, a list opened from a
// modal window, and the union button that only an administrator gets.

#include "SelectorFixture.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Utils/Data/MemData.h"

namespace {

using namespace selector_test;

constexpr double kSettlementsId = 29;

class SelectorPick : public SelectorFixture {
 protected:
  void SetUp() override {
    SelectorFixture::SetUp();
    minder_.reset(minder::CreateMinder(nullptr, nullptr));
    minder_->State().DataModule = dm_.get();
  }
  void TearDown() override {
    CloseAll();
    minder_.reset();
    SelectorFixture::TearDown();
  }
  TSelector* NewSelector() {
    auto s = std::shared_ptr<TSelector>(MakeSelector(minder_.get()).release());
    minder_->State().SelectorsForDelete.push_back(s);
    return s.get();
  }
  // Stands the modal list on the record with that key, as the user's click would.
  static void FocusKey(TCustomForm& form, const String& keyField, double key) {
    if (auto* tree = dynamic_cast<TcxDBTreeList*>(form.FindComponent(u"grdMain"))) {
      tree->SetFocusedNode(tree->FindNodeByKeyValue(key));
      return;
    }
    TDataSet* rows = Rows(&form);
    ASSERT_TRUE(rows->Locate(keyField, key, {}));
  }
  static void Select(TCustomForm& form, const String& keyField, std::initializer_list<double> keys) {
    if (auto* tree = dynamic_cast<TcxDBTreeList*>(form.FindComponent(u"grdMain"))) {
      for (double key : keys) tree->FindNodeByKeyValue(key)->SetSelected(true);
      return;
    }
    TcxGridTableView* view = MainView(&form);
    TDataSet* rows = view->DataController()->DataSet();
    // Moving the current record moves the grid's focus (and its selection with it): find the rows
    // first, then select them, as Ctrl+click does.
    std::vector<int> records;
    for (double key : keys) {
      ASSERT_TRUE(rows->Locate(keyField, key, {}));
      records.push_back(rows->RecNo() - 1);
    }
    view->Controller()->ClearSelection();
    for (int record : records) view->ViewData()->Records(record)->SetSelected(true);
  }
  // A target of the multiple pick with the given fields.
  static std::unique_ptr<TdxMemData> Target(std::initializer_list<std::pair<const char16_t*, TFieldType>> fields) {
    auto data = std::make_unique<TdxMemData>(nullptr);
    for (const auto& [name, type] : fields) {
      TField* f = db::CreateField(type, data.get());
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(255);
      f->SetDataSet(data.get());
    }
    data->Open();
    return data;
  }
  bool PickModal(TSelector* s, double tableId, double& id, String& text, const String& displayField = String(),
                 TDataSet* target = nullptr, const String& targetKey = String(), int mode = 0) {
    return s->ShowList(&id, &text, tableId, displayField, nullptr, minder_->Events(), false, TSelectorButtons(),
                       AnsiString(), target, targetKey, mode, nullptr, nullptr, nullptr);
  }
  std::unique_ptr<TMinder> minder_;
};

TEST_F(SelectorPick, AModalPickReturnsTheFocusedIdAndItsTextByTheFallbackChain) {
  const struct {
    const char* what;
    double table;
    const char16_t* key;
    double id;
    const char16_t* displayField;
    const char16_t* text;
  } cases[] = {
      {"grid: the key without _ID", demo::kInsuranceProducts, u"PRODUCT_ID", 2, u"", nullptr},
      {"tree: the key without _ID", kSettlementsId, u"SETTLEMENT_ID", 8, u"", u"Астана"},
      {"the display field first", demo::kInsuranceProducts, u"PRODUCT_ID", 2, u"TARIFF_RATE", nullptr},
      {"no text field: the record's short text", demo::kContracts, u"CONTRACT_ID", 2001, u"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    String expected = c.text != nullptr ? String(c.text) : String();
    ui_.OnModal([&](TCustomForm& form) {
      EXPECT_TRUE(form.Modal());
      EXPECT_EQ(form.Width(), 450);
      EXPECT_NE(form.FindComponent(u"btnOk"), nullptr);
      FocusKey(form, c.key, c.id);
      TDataSet* rows = Rows(&form);
      if (expected.empty()) {
        const String field = *c.displayField != 0 ? String(c.displayField) : String();
        expected = !field.empty() ? rows->FieldByName(field)->AsString()
                                  : GetRecordPreviewText(rows, dm_->mdRECORD_PREVIEW_FIELDS, c.table);
        if (field.empty() && rows->FindField(String(c.key).substr(0, String(c.key).size() - 3)) != nullptr)
          expected = rows->FieldByName(String(c.key).substr(0, String(c.key).size() - 3))->AsString();
      }
      dynamic_cast<TButton*>(form.FindComponent(u"btnOk"))->Click();
    });
    double id = 0;
    String text;
    EXPECT_TRUE(PickModal(NewSelector(), c.table, id, text, c.displayField));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(text, expected);
    EXPECT_FALSE(text.empty());
  }
  // Cancel returns false and leaves the id as it was.
  ui_.OnModal([](TCustomForm& form) { dynamic_cast<TButton*>(form.FindComponent(u"btnCancel"))->Click(); });
  double id = 5;
  String text;
  EXPECT_FALSE(PickModal(NewSelector(), demo::kInsuranceProducts, id, text));
  EXPECT_EQ(id, 5);
}

TEST_F(SelectorPick, AMultiplePickAppendsOnlyWhatTheTargetLacksInSelectionOrder) {
  const struct {
    const char* what;
    int mode;
    bool textField;
  } cases[] = {{"mode 0: common fields", 0, true}, {"mode 1: the key and its text", 1, true},
               {"mode 1 without a text field falls back to mode 0", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = c.textField ? Target({{u"PRODUCT_ID", ftFloat}, {u"PRODUCT", ftString}, {u"TARIFF_RATE", ftFloat}})
                              : Target({{u"PRODUCT_ID", ftFloat}, {u"TARIFF_RATE", ftFloat}});
    target->Append();
    target->FieldByName(u"PRODUCT_ID")->SetAsFloat(2);
    target->Post();
    ui_.OnModal([&](TCustomForm& form) {
      Select(form, u"PRODUCT_ID", {3, 2, 1});
      EXPECT_EQ(MainView(&form)->Controller()->SelectedRecordCount(), 3);
      form.SetModalResult(mrOk);
    });
    double id = 0;
    String text;
    EXPECT_TRUE(PickModal(NewSelector(), demo::kInsuranceProducts, id, text, String(), target.get(), u"PRODUCT_ID",
                          c.mode));
    ASSERT_EQ(target->RecordCount(), 3);
    target->First();
    std::vector<double> keys;
    for (; !target->Eof(); target->Next()) keys.push_back(target->FieldByName(u"PRODUCT_ID")->AsFloat());
    EXPECT_EQ(keys, (std::vector<double>{2, 3, 1}));
    target->Locate(u"PRODUCT_ID", 3.0, {});
    if (c.textField) {
      EXPECT_FALSE(target->FieldByName(u"PRODUCT")->AsString().empty());
    }
    // Mode 1 copies only the key and its text; mode 0 every common field.
    EXPECT_EQ(target->FieldByName(u"TARIFF_RATE")->IsNull(), c.mode == 1 && c.textField);
  }
}

TEST_F(SelectorPick, APickForAFieldIsAUniquelyNamedDockedWindowWhoseOkShowsTheRecord) {
  TForm host(nullptr);
  auto* edit = new TcxButtonEdit(&host);
  edit->SetName(u"bdtPRODUCT_ID");
  double chosen = 0;
  TSelector* s = NewSelector();
  double id = 0;
  String text;
  EXPECT_FALSE(s->ShowList(&id, &text, demo::kInsuranceProducts, String(), pnlFrms, minder_->Events(), false,
                           TSelectorButtons(), AnsiString(), nullptr, String(), 0, &host, &chosen, edit));
  TCustomForm* form = s->Form();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->Modal());
  // The table's window name and the time: hours, minutes, seconds and milliseconds.
  EXPECT_EQ(form->Name().substr(0, 21), u"frmINSURANCE_PRODUCTS");
  const String time = form->Name().substr(21);
  EXPECT_GE(time.size(), 7u);
  EXPECT_TRUE(std::all_of(time.begin(), time.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }));
  // A picking window has both its toolbar and the OK and Cancel buttons, and no refresh timer.
  EXPECT_NE(form->FindComponent(u"pnlToolBar"), nullptr);
  auto* ok = dynamic_cast<TButton*>(form->FindComponent(u"btnOk"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(form->FindComponent(u"tmrRefresh"), nullptr);
  TDataSet* rows = Rows(form);
  ASSERT_TRUE(rows->Locate(u"PRODUCT_ID", 3.0, {}));
  const String name = rows->FieldByName(u"PRODUCT")->AsString();
  ok->Click();
  EXPECT_EQ(chosen, 3);
  // The edit shows the record as linked: its text, read-only.
  EXPECT_EQ(edit->Text(), name);
  EXPECT_TRUE(edit->Properties()->ReadOnly());
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 0);
}

TEST_F(SelectorPick, OkOnAnEmptyListBeepsAndTheWindowStays) {
  TForm host(nullptr);
  double chosen = 0;
  TSelector* s = NewSelector();
  double id = 0;
  String text;
  s->ShowList(&id, &text, demo::kInsuranceProducts, String(), pnlFrms, minder_->Events(), false, TSelectorButtons(),
              AnsiString(), nullptr, String(), 0, &host, &chosen, nullptr);
  TCustomForm* form = s->Form();
  ASSERT_NE(form, nullptr);
  // The list is the data module's own table here: an empty copy stands for an empty reply.
  TcxGridTableView* view = MainView(form);
  auto empty = std::make_unique<TdxMemData>(nullptr);
  TField* f = db::CreateField(ftFloat, empty.get());
  f->SetFieldName(u"PRODUCT_ID");
  f->SetDataSet(empty.get());
  empty->Open();
  view->DataController()->DataSource()->SetDataSet(empty.get());
  const int beeps = ui_.Beeps();
  dynamic_cast<TButton*>(form->FindComponent(u"btnOk"))->Click();
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_EQ(chosen, 0);
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 1);
  view->DataController()->DataSource()->SetDataSet(nullptr);
}

TEST_F(SelectorPick, AListOpenedFromAModalWindowIsModalItself) {
  bool innerModal = false;
  ui_.OnModal([&](TCustomForm& outer) {
    ui_.OnModal([&](TCustomForm& inner) {
      innerModal = inner.Modal();
      inner.SetModalResult(mrCancel);
    });
    double id = 0;
    String text;
    // Asked to dock, it is modal: its caller's window is in its modal loop.
    NewSelector()->ShowList(&id, &text, demo::kInsuranceProducts, String(), pnlFrms, minder_->Events(), false,
                            TSelectorButtons(), AnsiString(), nullptr, String(), 0, &outer, nullptr, nullptr);
    outer.SetModalResult(mrCancel);
  });
  double id = 0;
  String text;
  PickModal(NewSelector(), demo::kContracts, id, text);
  EXPECT_TRUE(innerModal);
  EXPECT_EQ(WindowsMan->Count(), 0);
}

TEST_F(SelectorPick, TheUnionButtonIsAnAdministratorsOnly) {
  const struct {
    const char16_t* user;
    bool union_;
  } cases[] = {{u"admin", true}, {u"ivanova", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.user));
    if (c.user != std::u16string_view(u"admin")) {
      CloseAll();
      minder_.reset();
      LogOnAs(c.user);
      minder_.reset(minder::CreateMinder(nullptr, nullptr));
    }
    TSelectorButtons all;
    all.set();
    double id = 0;
    String text;
    TSelector* s = NewSelector();
    s->ShowList(&id, &text, 106, String(), pnlFrms, minder_->Events(), false, all, AnsiString(), nullptr, String(), 0,
                Application, nullptr, nullptr);
    ASSERT_NE(s->Form(), nullptr);
    EXPECT_EQ(s->Form()->FindComponent(u"btnUnion") != nullptr, c.union_);
    CloseAll();
  }
}

}  // namespace
