// The search window: as the menu opens it, its sheets by the user's rights, the header switches by
// the table's flags, the button rows of a modal window, the rows' layout and the Clear and Select
// buttons.

#include "SearchFixture.h"

#include "Platform/Vcl/ExtCtrls.h"
#include "server/db/Sqlite.h"

#include <set>

namespace selector_test {
namespace {

class SelectorSearchWindow : public SearchFixture {
 public:
  template <class T>
  static T* In(TComponent* form, const String& name) {
    auto* c = dynamic_cast<T*>(form->FindComponent(name));
    EXPECT_NE(c, nullptr) << rtl::StringToUtf8(name);
    return c;
  }
  static TDataSet* ResultsOf(TComponent* form) {
    auto* grid = dynamic_cast<TcxGrid*>(form->FindComponent(u"grdMain"));
    auto* view = grid != nullptr && grid->ViewCount() > 0 ? dynamic_cast<TcxGridTableView*>(grid->Views(0)) : nullptr;
    return view != nullptr && view->DataController()->DataSource() != nullptr ? view->DataController()->DataSource()->DataSet()
                                                                             : nullptr;
  }
  std::int64_t Count(const std::string& sql) { return serverdb::QueryInt(Demo().db, sql).value_or(-1); }
  void Sheet(TComponent* form, const char16_t* name) {
    In<TcxPageControl>(form, u"SearchPageControl")->SetActivePage(In<TcxTabSheet>(form, name));
  }
};

// Клиенты from the menu: a docked search window that finds clients on both sheets and by link,
// and shows the same conditions the next time.
TEST_F(SelectorSearchWindow, ClientsFromTheMenu) {
  TCustomForm* form = Browse(serverdb::demo::kClients);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Parent(), pnlFrms);
  EXPECT_NE(form->FindComponent(u"SearchPageControl"), nullptr);
  EXPECT_NE(form->FindComponent(u"bdtLinkSearch"), nullptr);
  // Docked: the tool bar carries search and clear, the sheets get no button rows.
  EXPECT_NE(form->FindComponent(u"btnSearch"), nullptr);
  EXPECT_EQ(form->FindComponent(u"btnSearch_Simple"), nullptr);
  EXPECT_EQ(form->FindComponent(u"pnlButtons"), nullptr);
  // The list has its columns before the first search, and no rows.
  ASSERT_NE(ResultsOf(form), nullptr);
  EXPECT_EQ(ResultsOf(form)->RecordCount(), 0);
  EXPECT_NE(ResultsOf(form)->FindField(u"LAST_NAME"), nullptr);

  Sheet(form, u"SimpleTabSheet");
  In<TcxCheckBox>(form, u"Enabled_LAST_NAME_Simple")->SetChecked(true);
  In<TcxTextEdit>(form, u"edtLAST_NAME_Simple")->SetText(u"Иванов");
  In<TcxButton>(form, u"btnSearch")->Click();
  EXPECT_EQ(ResultsOf(form)->RecordCount(), Count("SELECT count(*) FROM CLIENTS WHERE LAST_NAME = 'Иванов'"));

  Sheet(form, u"StandartTabSheet");
  In<TcxCheckBox>(form, u"Enabled_CLIENT_TYPE_ID")->SetChecked(true);
  In<TcxLookupComboBox>(form, u"dleCLIENT_TYPE_ID")->SetEditValue(Variant(3.0));
  In<TcxCheckBox>(form, u"Enabled_FIRST_NAME")->SetChecked(true);
  In<TcxComboBox>(form, u"pkeFIRST_NAME")->SetItemIndex(1);
  In<TcxTextEdit>(form, u"edtFIRST_NAME")->SetText(u"а");
  In<TcxButton>(form, u"btnSearch")->Click();
  EXPECT_EQ(ResultsOf(form)->RecordCount(),
            Count("SELECT count(*) FROM CLIENTS WHERE CLIENT_TYPE_ID = 3 AND upper(FIRST_NAME) LIKE upper('%а%')"));
  EXPECT_TRUE(In<TControl>(form, u"grdMain")->Visible());

  WindowsMan->RemoveForm(form);
  delete form;
  Application->ProcessMessages();
  form = Browse(serverdb::demo::kClients);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(In<TcxCheckBox>(form, u"Enabled_LAST_NAME_Simple")->Checked());
  EXPECT_EQ(In<TcxTextEdit>(form, u"edtLAST_NAME_Simple")->Text(), u"Иванов");
  EXPECT_TRUE(In<TcxCheckBox>(form, u"Enabled_FIRST_NAME")->Checked());
  EXPECT_EQ(In<TcxComboBox>(form, u"pkeFIRST_NAME")->ItemIndex(), 0);  // a text row comes back with equal
  EXPECT_EQ(In<TcxLookupComboBox>(form, u"dleCLIENT_TYPE_ID")->EditValue().AsDouble(), 3);
}

// The standard sheet needs the right of the standard search on the table.
TEST_F(SelectorSearchWindow, StandardSheetOnlyWithItsRight) {
  for (const auto& [user, standard] : {std::pair{u"ivanova", true}, std::pair{u"sidorov", false}}) {
    SCOPED_TRACE(rtl::StringToUtf8(user));
    LogOnAs(user);
    OpenDocked(u"CLIENTS");
    EXPECT_NE(W()->FindComponent(u"SimpleTabSheet"), nullptr);
    EXPECT_EQ(W()->FindComponent(u"StandartTabSheet") != nullptr, standard);
    EXPECT_EQ(W()->FindComponent(u"pnlAllSearchConditions") != nullptr, standard);
    DropWindow();
  }
}

// The header: the title, and the switches the table's flags call for.
TEST_F(SelectorSearchWindow, HeaderSwitchesByTheTablesFlags) {
  struct Header {
    const char16_t* table;
    bool history, ext, tree;
  };
  const Header cases[] = {{u"CLIENTS", false, true, false},
                          {u"BLANK_RANGES", true, false, false},
                          {u"SETTLEMENTS", false, false, true},
                          {u"CONTRACTS", false, false, false}};
  for (const Header& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.table));
    ForgetConditions();
    OpenDocked(c.table);
    EXPECT_EQ(C<TLabel>(u"lTitle")->Caption(), GetTableInfo(GetTableId(c.table))->TableCaption + u"  -  Поиск");
    EXPECT_EQ(W()->FindComponent(u"SearchInHistoryBool") != nullptr, c.history);
    EXPECT_EQ(W()->FindComponent(u"chkExtSearch") != nullptr, c.ext);
    EXPECT_EQ(W()->FindComponent(u"chkTreeSearch") != nullptr, c.tree);
    if (c.ext) {
      EXPECT_TRUE(C<TcxCheckBox>(u"chkExtSearch")->Checked());
      Page(u"StandartTabSheet");
      EXPECT_FALSE(C<TControl>(u"chkExtSearch")->Visible());
      EXPECT_TRUE(C<TControl>(u"lblLinks")->Visible());
      Page(u"SimpleTabSheet");
      EXPECT_TRUE(C<TControl>(u"chkExtSearch")->Visible());
      EXPECT_FALSE(C<TControl>(u"bdtLinkSearch")->Visible());
    }
    if (c.tree) {
      EXPECT_NE(dynamic_cast<TcxDBTreeList*>(W()->FindComponent(u"grdMain")), nullptr);
    }
    DropWindow();
  }
}

// A modal window: a button row under each sheet's rows, OK and Cancel below the list, a height
// within the desktop; Select does nothing on an empty list and beeps on a hidden one.
TEST_F(SelectorSearchWindow, ModalWindowAndItsSelectButton) {
  const int screenWidth = Screen->Width(), screenHeight = Screen->Height();
  Screen->SetSize(1280, 600);
  bool seen = false;
  ui_.OnModal([&](TCustomForm& form) {
    seen = true;
    EXPECT_EQ(form.Caption(), u"Клиенты  -  Поиск");
    EXPECT_NE(form.FindComponent(u"btnSearch_Simple"), nullptr);
    EXPECT_NE(form.FindComponent(u"btnClearSearchFields1_Simple"), nullptr);
    EXPECT_NE(form.FindComponent(u"btnSearch"), nullptr);
    EXPECT_NE(form.FindComponent(u"btnClearSearchFields1"), nullptr);
    EXPECT_NE(form.FindComponent(u"pnlButtons"), nullptr);
    EXPECT_LE(form.Height(), Screen->DesktopHeight() - 50);
    EXPECT_TRUE(form.Width() >= static_cast<int>(form.Height() * 1.33) || form.Width() == Screen->DesktopWidth() - 50);
    auto* ok = dynamic_cast<TButton*>(form.FindComponent(u"btnOk"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->Caption(), u"&Выбрать");
    ok->Click();  // an empty list: nothing happens
    EXPECT_EQ(form.ModalResult(), mrNone);
    const int beeps = ui_.Beeps();
    dynamic_cast<TControl*>(form.FindComponent(u"grdMain"))->SetVisible(false);
    ok->Click();
    EXPECT_EQ(ui_.Beeps(), beeps + 1);
    EXPECT_EQ(form.ModalResult(), mrNone);
    dynamic_cast<TControl*>(form.FindComponent(u"grdMain"))->SetVisible(true);
    // Find Иванов, then Select closes with OK.
    dynamic_cast<TcxCheckBox*>(form.FindComponent(u"Enabled_LAST_NAME_Simple"))->SetChecked(true);
    dynamic_cast<TcxTextEdit*>(form.FindComponent(u"edtLAST_NAME_Simple"))->SetText(u"Иванов");
    dynamic_cast<TButton*>(form.FindComponent(u"btnSearch_Simple"))->Click();
    ok->Click();
  });
  const int links = selector_->FButtonEditLinks->Count();
  double id = 0;
  String text;
  const bool chosen = selector_->ShowSearch(&id, &text, GetTableId(u"CLIENTS"), String(), nullptr, minder_->Events(),
                                            true, TSelectorButtons(0x3f), nullptr, String(), 0, nullptr, nullptr,
                                            nullptr, false, AnsiString());
  EXPECT_TRUE(seen);
  EXPECT_TRUE(chosen);
  // The focused record: its key, and its short text (the table has no field named like the key).
  EXPECT_EQ(id, 1001);
  EXPECT_EQ(text, u"Иванов Сергей, ИИН 850312300145");
  EXPECT_EQ(selector_->FForm, nullptr);  // destroyed when the loop ended
  EXPECT_EQ(selector_->FButtonEditLinks->Count(), links);
  // The conditions were saved as the window closed.
  EXPECT_EQ(GetLayoutIniFile()->ReadInteger(u"CLIENTS", u"LAST_NAME_Simple.Checked", 0), 1);
  Screen->SetSize(screenWidth, screenHeight);
}

// Rows flow into as many columns of at least 433 pixels as the width allows.
TEST_F(SelectorSearchWindow, RowsFlowIntoColumnsByWidth) {
  OpenDocked(u"CONTRACTS");
  Page(u"StandartTabSheet");
  auto* rows = C<TWinControl>(u"pnlAllSearchConditions");
  struct Width {
    int container, column;
  };
  for (const Width& w : {Width{1000, 500}, Width{1400, 466}, Width{400, 433}}) {
    SCOPED_TRACE(w.container);
    rows->SetAlign(alNone);
    rows->SetWidth(w.container);
    ArrangeNumberedControls(rows, u"pnlCondition", 433);
    EXPECT_EQ(C<TControl>(u"pnlCondition1")->Width(), w.column);
    EXPECT_EQ(C<TControl>(u"pnlCondition2")->Left() == 0 ? C<TControl>(u"pnlCondition2")->Top() > 0 : true, true);
    std::set<int> lefts;
    for (int n = 1; W()->FindComponent(u"pnlCondition" + IntToStr(n)) != nullptr; ++n)
      lefts.insert(C<TControl>(u"pnlCondition" + IntToStr(n))->Left());
    EXPECT_EQ(static_cast<int>(lefts.size()), std::max(1, w.container / 433));
  }
}

// The result list names every shown column in Russian: a link's text column included (a dynamic
// link's too), its caption coming from the metadata like any other.
TEST_F(SelectorSearchWindow, ResultColumnsShowTheirCaptions) {
  for (const char16_t* table : {u"CLAIMS", u"CONTRACTS", u"INSURANCE_CASES", u"CLIENTS"}) {
    SCOPED_TRACE(rtl::StringToUtf8(table));
    OpenDocked(table);
    auto* grid = C<TcxGrid>(u"grdMain");
    ASSERT_NE(grid, nullptr);
    auto* view = static_cast<TcxGridTableView*>(grid->Levels()->Items(0)->GridView());
    int shown = 0;
    for (int i = 0; i < view->ColumnCount(); ++i) {
      TcxGridColumn* column = view->Columns(i);
      if (!column->Visible()) continue;
      ++shown;
      const String field = static_cast<TcxGridDBColumn*>(column)->DataBinding()->FieldName();
      EXPECT_FALSE(SameText(column->Caption(), field)) << rtl::StringToUtf8(field);
    }
    EXPECT_GT(shown, 2);
    DropWindow();
  }
}

// A caption that wraps makes its row taller; the rows below move down and the window grows.
TEST_F(SelectorSearchWindow, RowsFitTheirWrappedCaptions) {
  OpenDocked(u"BLANK_RANGES");
  auto* range = Switch(u"NUMBER_BEG");
  EXPECT_GT(range->Height(), 21);  // Диапазон "Номер с"-"Номер по" takes two lines in 120 pixels
  EXPECT_EQ(C<TControl>(u"pnlCondition1")->Height(), range->Height() + 2);
  // The row under it in its column starts below its taller height.
  for (int n = 2; W()->FindComponent(u"pnlCondition" + IntToStr(n)) != nullptr; ++n) {
    if (auto* row = C<TControl>(u"pnlCondition" + IntToStr(n)); row->Left() == C<TControl>(u"pnlCondition1")->Left()) {
      EXPECT_GE(row->Top(), range->Height() + 2);
    }
  }
  // Fitting again (the window shown once more) leaves the rows as they are.
  const int before = C<TControl>(u"pnlAllSearchConditions")->Height();
  const int second = C<TControl>(u"pnlCondition2")->Top();
  selector_->FitConditionRows(W());
  EXPECT_EQ(C<TControl>(u"pnlAllSearchConditions")->Height(), before);
  EXPECT_EQ(C<TControl>(u"pnlCondition2")->Top(), second);
}

// Clear switches off the rows of the active sheet only; with the link page active nothing.
TEST_F(SelectorSearchWindow, ClearOnTheActiveSheet) {
  OpenDocked(u"CLIENTS");
  Switch(u"LAST_NAME_Simple")->SetChecked(true);
  Switch(u"FIRST_NAME_Simple")->SetChecked(true);
  Switch(u"LAST_NAME")->SetChecked(true);
  Page(u"SimpleTabSheet");
  C<TcxButton>(u"btnClearSearchFields")->Click();
  EXPECT_FALSE(Switch(u"LAST_NAME_Simple")->Checked());
  EXPECT_FALSE(Switch(u"FIRST_NAME_Simple")->Checked());
  EXPECT_TRUE(Switch(u"LAST_NAME")->Checked());
  selector_->FLinkPageActive = true;
  Page(u"StandartTabSheet");
  selector_->FLinkPageActive = true;
  selector_->ClearButtonClick(C<TcxButton>(u"btnClearSearchFields"));
  EXPECT_TRUE(Switch(u"LAST_NAME")->Checked());
  selector_->FLinkPageActive = false;
  C<TcxButton>(u"btnClearSearchFields")->Click();
  EXPECT_FALSE(Switch(u"LAST_NAME")->Checked());
  EXPECT_EQ(selector_->ClearConditions(C<TControl>(u"pnlHeader")), 0);  // no page control there
}

// Every row switched on as it was built: the packet holds what the editors hold and nothing else.
TEST_F(SelectorSearchWindow, EveryRowSwitchedOn) {
  OpenDocked(u"CONTRACTS");
  Page(u"StandartTabSheet");
  int on = 0;
  for (int i = 0; i < W()->ComponentCount(); ++i)
    if (auto* sw = dynamic_cast<TcxCheckBox*>(W()->Components(i));
        sw != nullptr && sw->Name().rfind(u"Enabled_", 0) == 0 && sw->Name().find(u"_Simple") == String::npos &&
        sw->Tag() != 1 && sw->Tag() != 6) {
      sw->SetChecked(true);
      ++on;
    }
  EXPECT_GE(on, 3);
  bool ok = false;
  int weight = 0;
  const String packet = FromAnsi(Packet(&weight, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(packet.find(u"CONTRACT_NUMBER"), String::npos);
  EXPECT_NE(packet.find(u"PAYMENTS_COUNT_SEARCH_VALUE"), String::npos);
}

// A dynamic link's table field is not searched by itself, on either sheet: the link's row stands for
// it. Every other field of the table keeps its row.
TEST_F(SelectorSearchWindow, DynamicLinksTableFieldHasNoRow) {
  // Searchable by its own flags, on both sheets: only the link leaves it out. The demo database is
  // the process's: its rows are put back for the tests that follow.
  serverdb::Database& db = Demo().db;
  db.Exec("CREATE TEMP TABLE KEPT_FIELDS AS SELECT TABLE_FIELD_ID, UNIQUE_LEVEL_PERCENT, SIMPLE_SEARCH_ENABLED_BOOL, "
          "VISIBLE_BOOL FROM TABLES_FIELDS WHERE TABLE_ID = 114 AND FIELD_NAME IN ('APPLICANT_TABLE_ID', 'CLAIM_AMOUNT')");
  struct PutBack {
    serverdb::Database& db;
    ~PutBack() {
      db.Exec("UPDATE TABLES_FIELDS SET (UNIQUE_LEVEL_PERCENT, SIMPLE_SEARCH_ENABLED_BOOL, VISIBLE_BOOL) = (SELECT "
              "UNIQUE_LEVEL_PERCENT, SIMPLE_SEARCH_ENABLED_BOOL, VISIBLE_BOOL FROM KEPT_FIELDS k WHERE "
              "k.TABLE_FIELD_ID = TABLES_FIELDS.TABLE_FIELD_ID) WHERE TABLE_FIELD_ID IN (SELECT TABLE_FIELD_ID FROM "
              "KEPT_FIELDS)");
      db.Exec("DROP TABLE KEPT_FIELDS");
    }
  } putBack{db};
  db.Exec("UPDATE TABLES_FIELDS SET UNIQUE_LEVEL_PERCENT = 10, SIMPLE_SEARCH_ENABLED_BOOL = 1, VISIBLE_BOOL = 1 "
          "WHERE TABLE_FIELD_ID IN (SELECT TABLE_FIELD_ID FROM KEPT_FIELDS)");
  LogOnAs(u"ivanova");
  OpenDocked(u"CLAIMS");
  EXPECT_NE(W()->FindComponent(u"Enabled_CLAIM_AMOUNT_Simple"), nullptr);
  for (const char16_t* suffix : {u"", u"_Simple"}) {
    SCOPED_TRACE(rtl::StringToUtf8(suffix));
    EXPECT_EQ(W()->FindComponent(String(u"Enabled_APPLICANT_TABLE_ID") + suffix), nullptr);
  }
  EXPECT_NE(W()->FindComponent(u"Enabled_APPLICANT_ID"), nullptr);
}

}  // namespace
}  // namespace selector_test
