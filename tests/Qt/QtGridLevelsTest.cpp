// The grid's group rows, group footers and detail levels as Qt shows them.
#include "Platform/Cx/cxEditors.h"
#include "QtGridSupport.h"

#include <QTableView>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

struct TLevelsGrid : qt_test::TGalleryGrid {
  TcxGridColumn* premium = nullptr;

  TLevelsGrid() : TGalleryGrid(520, 260) {
    view->OptionsView()->SetGroupByBox(false);
    premium = view->GetColumnByFieldName(u"Premium");
    premium->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
    const int widths[] = {60, 200, 100, 110};
    for (int i = 0; i < 4; ++i) view->VisibleColumns(i)->SetWidth(widths[i]);
  }
  void Add(int number, const char16_t* holder, const char16_t* kind, double amount) {
    rows->Append();
    rows->FieldByName(u"Number")->SetAsInteger(number);
    rows->FieldByName(u"Holder")->SetAsString(holder);
    rows->FieldByName(u"Kind")->SetAsString(kind);
    rows->FieldByName(u"Premium")->SetAsFloat(amount);
    rows->Post();
  }
  int RowWith(const QString& text) const {
    for (int r = 0; r < Model()->rowCount(); ++r)
      if (Cell(r, 0).contains(text)) return r;
    return -1;
  }
  // The footer rows' texts under the premium column, in their order.
  QStringList Footers() const {
    QStringList texts;
    for (int r = 0; r < Model()->rowCount(); ++r)
      if (Model()->flags(Model()->index(r, 3)) == Qt::NoItemFlags) texts << Cell(r, 3);
    return texts;
  }
  // Through the window, as the window system delivers it: Qt makes the second press a double click.
  void DoubleClick(int row) const {
    QWidget* area = Table()->viewport();
    QWindow* window = area->window()->windowHandle();
    QPoint at = area->mapTo(area->window(), Table()->visualRect(Model()->index(row, 0)).center());
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
  }
};

}  // namespace

// A double click on a group row opens it once (Qt reports the double click's release as one more
// click). Group footers stand after their group's last row with the group's footer summaries under
// their columns: only under open groups, or under every group, as GroupFooters says; they take
// neither focus nor edits.
TEST(Qt, GridGroupRowsOpenOnceAndShowTheirFooters) {
  qt_test::TQtSession qt;
  TLevelsGrid g;
  g.Add(5005, u"Петров Пётр Петрович", u"КАСКО", 1000);
  g.view->DataController()->Summary()->DefaultGroupSummaryItems()->Add(g.premium, spFooter, skSum, u",0.00");
  g.view->OptionsView()->SetGroupFooters(gfVisibleWhenExpanded);
  g.view->GetColumnByFieldName(u"Kind")->SetGroupIndex(0);
  g.form.Show();
  ASSERT_EQ(g.Model()->rowCount(), 4);
  EXPECT_TRUE(g.Footers().isEmpty());

  int kasko = g.RowWith(QStringLiteral("КАСКО"));
  ASSERT_GE(kasko, 0);
  int doubleClicks = 0;
  g.view->OnDblClick = TNotifyEvent([&](TObject*) { ++doubleClicks; });
  g.DoubleClick(kasko);
  EXPECT_EQ(doubleClicks, 1);
  EXPECT_TRUE(g.view->ViewData()->Rows(kasko)->Expanded());
  ASSERT_EQ(g.Model()->rowCount(), 4 + 2 + 1);
  EXPECT_EQ(g.Footers(), QStringList{QStringLiteral("46\u00A0200,50")});
  EXPECT_EQ(g.Model()->flags(g.Model()->index(kasko + 3, 1)), Qt::NoItemFlags);  // right after the group's two rows
  EXPECT_EQ(g.Cell(kasko + 3, 1), QString());
  EXPECT_FALSE(g.Cell(kasko + 4, 0).isEmpty());  // the next group row
  EXPECT_EQ(g.Table()->columnSpan(kasko + 4, 0), 4);

  // A click on a data row of the open group focuses its record; the rows below the footer are
  // the view's rows they show.
  QTest::mouseClick(g.Table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    g.Table()->visualRect(g.Model()->index(kasko + 2, 1)).center());
  EXPECT_EQ(g.view->Controller()->FocusedRowIndex(), kasko + 2);
  EXPECT_EQ(g.Table()->currentIndex().row(), kasko + 2);
  g.DoubleClick(kasko);
  EXPECT_FALSE(g.view->ViewData()->Rows(kasko)->Expanded());
  EXPECT_EQ(g.Model()->rowCount(), 4);

  g.view->OptionsView()->SetGroupFooters(gfAlwaysVisible);
  g.premium->SetWidth(111);  // any change of the view shows it again
  ASSERT_EQ(g.Model()->rowCount(), 8);
  QStringList footers = g.Footers();
  for (int r = 0; r < 8; r += 2) EXPECT_EQ(g.Model()->flags(g.Model()->index(r + 1, 3)), Qt::NoItemFlags) << r;  // each under its group
  footers.sort();
  EXPECT_EQ(footers, (QStringList{"12\u00A0150,75", "30\u00A0000,00", "46\u00A0200,50", "8\u00A0700,00"}));
}

namespace {

// The payments of the contracts, a detail level under the contracts.
struct TPaymentsLevel {
  TdxMemData rows{nullptr};
  TDataSource source{nullptr};
  TcxGridTableView* view = nullptr;

  explicit TPaymentsLevel(TLevelsGrid& g, const TMetaClass& viewClass = TcxGridDBTableView::StaticClass()) {
    auto add = [&](TField* f, const char16_t* name, const char16_t* label) {
      f->SetFieldName(name);
      f->SetDisplayLabel(label);
      f->SetDataSet(&rows);
    };
    add(new TIntegerField(&rows), u"Contract", u"Договор");
    auto* what = new TStringField(&rows);
    what->SetSize(30);
    add(what, u"What", u"Платёж");
    add(new TFloatField(&rows), u"Amount", u"Сумма");
    rows.Open();
    Add(1001, u"Первый взнос", 20000);
    Add(3003, u"Единый взнос", 12150.75);
    Add(1001, u"Второй взнос", 25200.5);
    source.SetDataSet(&rows);
    TcxGridLevel* level = g.view->Level()->Add();
    view = static_cast<TcxGridTableView*>(g.grid->CreateView(viewClass));
    level->SetGridView(view);
    view->DataController()->SetDataSource(&source);
    view->DataController()->CreateAllItems();
    view->DataController()->SetMasterKeyFieldNames(u"Number");
    view->DataController()->SetDetailKeyFieldNames(u"Contract");
    view->GetColumnByFieldName(u"What")->SetWidth(150);
    view->GetColumnByFieldName(u"Amount")->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
  }
  void Add(int contract, const char16_t* what, double amount) {
    rows.Append();
    rows.FieldByName(u"Contract")->SetAsInteger(contract);
    rows.FieldByName(u"What")->SetAsString(what);
    rows.FieldByName(u"Amount")->SetAsFloat(amount);
    rows.Post();
  }
};

}  // namespace

// A master row opens its detail level right under it when its mark is clicked: one row spanning
// the table, as high as the detail's header and its records, drawn from the detail view's rows (a
// record added there shows). A click elsewhere in the row only focuses it.
TEST(Qt, GridMasterRowShowsItsDetailLevelWhenOpened) {
  qt_test::TQtSession qt;
  TLevelsGrid g;
  TPaymentsLevel payments(g);
  EXPECT_FALSE(g.view->ViewData()->Rows(0)->Expanded());
  g.form.Show();
  ASSERT_EQ(g.Model()->rowCount(), 4);
  QRect first = g.Table()->visualRect(g.Model()->index(0, 0));

  QTest::mouseClick(g.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, g.Table()->visualRect(g.Model()->index(1, 1)).center());
  QTest::mouseClick(g.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  EXPECT_FALSE(g.view->ViewData()->Rows(0)->Expanded());
  EXPECT_EQ(g.view->Controller()->FocusedRowIndex(), 0);
  QTest::mouseClick(g.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(first.left() + 6, first.center().y()));
  EXPECT_TRUE(g.view->ViewData()->Rows(0)->Expanded());
  ASSERT_EQ(g.Model()->rowCount(), 5);
  EXPECT_EQ(g.Table()->columnSpan(1, 0), 4);
  EXPECT_EQ(g.Table()->rowHeight(1), 3 * 19 + 6);  // header and two payments
  EXPECT_EQ(g.Model()->flags(g.Model()->index(1, 0)), Qt::NoItemFlags);
  EXPECT_EQ(g.Cell(2, 0), QStringLiteral("2002"));  // the next contract under the detail
  QImage picture = qtui::Grab(g.form);
  qtui::TImageComparison same = qtui::CompareWithReference(picture, qt_test::FixturePath("grid-detail.png"));
  EXPECT_TRUE(same.Matches(0.002)) << same.Differing << " of " << same.Total << " pixels differ";

  payments.Add(1001, u"Третий взнос", 100);
  EXPECT_EQ(g.Table()->rowHeight(1), 4 * 19 + 6);
  g.view->ViewData()->Rows(2)->SetExpanded(true);  // by code: the third contract's one payment
  ASSERT_EQ(g.Model()->rowCount(), 6);
  EXPECT_EQ(g.Cell(3, 0), QStringLiteral("3003"));
  EXPECT_EQ(g.Table()->rowHeight(4), 2 * 19 + 6);
  payments.view->OptionsView()->SetHeader(false);
  g.premium->SetWidth(111);  // any change of the view shows it again
  EXPECT_EQ(g.Table()->rowHeight(4), 19 + 6);  // the payment without a header over it
  payments.view->OptionsView()->SetHeader(true);
  QTest::mouseClick(g.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, g.Table()->visualRect(g.Model()->index(3, 2)).center());
  EXPECT_EQ(g.view->Controller()->FocusedRowIndex(), 2);
  QTest::mouseClick(g.Table()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(first.left() + 6, first.center().y()));
  EXPECT_FALSE(g.view->ViewData()->Rows(0)->Expanded());
  ASSERT_EQ(g.Model()->rowCount(), 5);
  EXPECT_EQ(g.Cell(2, 0), QStringLiteral("3003"));  // its detail still open under it
  EXPECT_EQ(g.Table()->rowHeight(3), 2 * 19 + 6);
  EXPECT_EQ(g.Table()->rowHeight(1), 19);

  // The first contract deleted: the records move up, and no other contract opens in the place
  // of the one that was open.
  g.rows->First();
  g.rows->Delete();
  ASSERT_EQ(g.view->ViewData()->RowCount(), 3);
  for (int r = 0; r < 3; ++r) EXPECT_FALSE(g.view->ViewData()->Rows(r)->Expanded()) << r;
  EXPECT_EQ(g.Model()->rowCount(), 3);
}

// A banded detail level (as record forms make theirs) draws its band over its columns' headers.
TEST(Qt, GridBandedDetailLevelShowsItsBandOverItsColumns) {
  qt_test::TQtSession qt;
  TLevelsGrid g;
  TPaymentsLevel payments(g, TcxGridDBBandedTableView::StaticClass());
  static_cast<TcxGridBandedTableView*>(payments.view)->Bands()->Add()->SetCaption(u"Платежи по договору");
  g.form.Show();
  g.view->ViewData()->Rows(0)->SetExpanded(true);
  ASSERT_EQ(g.Model()->rowCount(), 5);
  EXPECT_EQ(g.Table()->rowHeight(1), (1 + 1 + 2) * 19 + 6);  // band, headers, two payments
  qtui::TImageComparison same = qtui::CompareWithReference(qtui::Grab(g.form), qt_test::FixturePath("grid-banded-detail.png"));
  EXPECT_TRUE(same.Matches(0.002)) << same.Differing << " of " << same.Total << " pixels differ";
}
