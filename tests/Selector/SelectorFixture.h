#pragma once
// The record browser as the program runs it: a demo user's session over real Ice with the start-up's
// loads, the main window's strip and docking panel, and the form controller that opens browse
// windows from the menu.

#include "../Minder/MinderFixture.h"

#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "DynoForms/DataModuleLinks.h"
#include "Selector/Selector.h"

namespace selector_test {

using namespace minder_test;

class SelectorFixture : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    // The cache reads the session's administrator flag as the program's start-up connects it.
    dynoforms::ConnectDataModule();
    info_.SystemAdministrator = true;
  }
  void TearDown() override {
    dynoforms::DisconnectDataModule();
    MinderFixture::TearDown();
  }
  void LogOnAs(const String& user) {
    MinderFixture::LogOnAs(user);
    info_.SystemAdministrator = user == u"admin";
  }

  // A browse window from the menu ("Договоры страхования" and the like).
  TCustomForm* Browse(double tableId) {
    app::TFormRequest r = Request(tableId, -1);
    controller_.ShowTable(r);
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (WindowsMan->Items(i)->Form->Name() == u"frm" + GetTableInfo(tableId)->TableName)
        return WindowsMan->Items(i)->Form;
    return nullptr;
  }

  static TcxGridTableView* MainView(TComponent* form) {
    auto* grid = dynamic_cast<TcxGrid*>(form->FindComponent(u"grdMain"));
    return grid != nullptr ? dynamic_cast<TcxGridTableView*>(grid->ActiveView()) : nullptr;
  }
  static TDataSet* Rows(TComponent* form) {
    if (TcxGridTableView* view = MainView(form)) return view->DataController()->DataSet();
    if (auto* tree = dynamic_cast<TcxDBTreeList*>(form->FindComponent(u"grdMain")))
      return tree->DataController()->DataSet();
    return nullptr;
  }
  template <class T = TComponent>
  static T* Part(TComponent* form, const String& name) {
    return dynamic_cast<T*>(form->FindComponent(name));
  }

  // The number of rows of a table on the server.
  int ServerRows(const char* table) {
    serverdb::Statement st(Demo().db, std::string("SELECT COUNT(*) FROM ") + table);
    return st.Step() ? static_cast<int>(st.Int64(0)) : -1;
  }

  // A selector as the controller makes one, owned by the test.
  std::unique_ptr<TSelector> MakeSelector(TMinder* minder) {
    return std::make_unique<TSelector>(
        dm_->mddirTABLES_FIELDS, dm_->mddirTABLES, dm_->mddirTABLES_REFERENCES, dm_->mdRECORD_PREVIEW_FIELDS,
        dynamic_cast<TDataSet*>(dm_->FindComponent(u"mddirDIRECTORIES")), dm_->mdHISTORY_TABLES, nullptr, dm_->sc,
        dm_->MainGridStyleScheet, dm_->ColorScheme(), dm_->ButtonImages, &minder->State().CreatedButtonEditLinks,
        [minder](const String& table, int mode, TDataSet* target, int, bool copy, TPacker* packet) {
          return minder::GetDataSet(*minder, table, mode, packet, copy, false, target);
        });
  }
};

}  // namespace selector_test
