#pragma once
// Printing as a user prints on the screen: a table's list opened from the menu with the record's row
// clicked, for its print button and its triggers' buttons to act on.

#include "../Qt/QtTestSupport.h"
#include "PrintingFixture.h"

#include "Platform/Cx/cxEditors.h"

#include <QTableView>

namespace printing_test {

class PrintingOnScreenFixture : public PrintingFixture {
 protected:
  // The table's list as its menu item opens it, with the user's click on the record's row; a table
  // searched rather than listed first shows the record found by its name typed into the simple
  // sheet. Null when the list did not open or does not show the record chosen.
  TCustomForm* ListAt(double tableId, double key) {
    controller_.ShowTable(Request(tableId, -1));
    TCustomForm* form = nullptr;
    for (int i = WindowsMan->Count() - 1; i >= 0 && form == nullptr; --i)
      if (WindowsMan->Items(i)->Form->Name() == u"frm" + GetTableInfo(tableId)->TableName) form = WindowsMan->Items(i)->Form;
    if (form == nullptr) return nullptr;
    qt_test::ShowActive(*main_);
    if (auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtLAST_NAME_Simple"))) {
      serverdb::Statement s(Demo().db, "SELECT LAST_NAME FROM CLIENTS WHERE CLIENT_ID = ?1");
      s.Bind(1, static_cast<std::int64_t>(key));
      if (!s.Step()) return nullptr;
      name->SetFocus();
      QApplication::processEvents();
      // What the last search left there goes first.
      QWidget* line = qt_test::FocusWidgetOf(*name);
      QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(line, Qt::Key_Delete);
      qt_test::TypeText(line, QString::fromStdString(s.Text(0)));
      qt_test::ClickOn(*dynamic_cast<TControl*>(form->FindComponent(u"btnSearch")));
    }
    TDataSet* rows = ListRows(form);
    if (rows == nullptr || !rows->Locate(GetPrimaryKeyField(tableId), key, TLocateOptions())) return nullptr;
    Application->ProcessMessages();
    // The user's click on the record's row makes it the one chosen.
    QTableView* table = qtui::WidgetOf(*dynamic_cast<TControl*>(form->FindComponent(u"grdMain")))->findChild<QTableView*>();
    if (table == nullptr || !table->currentIndex().isValid()) return nullptr;
    const QModelIndex row = table->currentIndex().siblingAtColumn(0);
    table->scrollTo(row);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(row).center());
    Application->ProcessMessages();
    const TField* chosen = rows->FindField(GetPrimaryKeyField(tableId));
    return chosen != nullptr && chosen->AsFloat() == key ? form : nullptr;
  }
  // The rows a list shows.
  static TDataSet* ListRows(TComponent* form) {
    auto* grid = dynamic_cast<TcxGrid*>(form->FindComponent(u"grdMain"));
    auto* view = grid != nullptr ? dynamic_cast<TcxGridTableView*>(grid->ActiveView()) : nullptr;
    return view != nullptr ? view->DataController()->DataSet() : nullptr;
  }
};

}  // namespace printing_test
