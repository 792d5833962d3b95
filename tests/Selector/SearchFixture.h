#pragma once
// The search window as the program opens it: a demo user's session over real Ice against the
// double, a form controller whose fetch routine the selector calls, and the main window's docking
// panel.

#include "SelectorFixture.h"

#include "Minder/Minder.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/cxPC.h"
#include "Selector/Selector.h"

namespace selector_test {

class SearchFixture : public SelectorFixture {
 public:
  void SetUp() override {
    SelectorFixture::SetUp();
    MakeSearchSelector();
  }
  void TearDown() override {
    DropWindow();
    selector_.reset();
    delete minder_;
    minder_ = nullptr;
    SelectorFixture::TearDown();
  }

  void LogOnAs(const String& user) {
    DropWindow();
    selector_.reset();
    delete minder_;
    minder_ = nullptr;
    SelectorFixture::LogOnAs(user);
    MakeSearchSelector();
  }

  // As the controller makes one, with the context indexes the search reads.
  void MakeSearchSelector() {
    selector_.reset();  // a new one replaces the old, with its controller
    delete minder_;
    minder_ = minder::CreateMinder(nullptr, nullptr);
    minder_->State().DataModule = dm_.get();
    selector_ = std::make_unique<TSelector>(
        dm_->mddirTABLES_FIELDS, dm_->mddirTABLES, dm_->mddirTABLES_REFERENCES, dm_->mdRECORD_PREVIEW_FIELDS,
        dm_->mddirDIRECTORIES, dm_->mdHISTORY_TABLES, dynamic_cast<TDataSet*>(dm_->FindComponent(u"mdCONTEXT_INDEXES")),
        dm_->sc, dm_->MainGridStyleScheet, dm_->ColorScheme(), dm_->ButtonImages,
        &minder_->State().CreatedButtonEditLinks,
        [m = minder_](const String& table, int mode, TDataSet* target, int, bool copy, TPacker* packet) {
          return minder::GetDataSet(*m, table, mode, packet, copy, false, target);
        });
  }

  // The docked search window of the table (a menu's "Клиенты"), with the link chooser.
  TCustomForm* OpenDocked(const String& tableName, const AnsiString& preset = AnsiString()) {
    const double id = GetTableId(tableName);
    selector_->ShowSearch(nullptr, nullptr, id, String(), pnlFrms, minder_->Events(), true, TSelectorButtons(0x1f),
                          nullptr, String(), 0, nullptr, nullptr, nullptr, true, preset);
    return selector_->FForm;
  }

  void DropWindow() {
    // Link choosers left open belong to no window.
    for (int i = Screen->FormCount() - 1; i >= 0; --i)
      if (Screen->Forms(i)->Name() == u"bdtLinkSearch") delete Screen->Forms(i);
    if (selector_ == nullptr || selector_->FForm == nullptr) return;
    TCustomForm* form = selector_->FForm;
    if (WindowsMan != nullptr) WindowsMan->RemoveForm(form);
    delete form;
    selector_->FForm = nullptr;
    Application->ProcessMessages();
  }

  TComponent* W() const { return selector_->FForm; }
  template <class T>
  T* C(const String& name) const {
    auto* c = dynamic_cast<T*>(W()->FindComponent(name));
    EXPECT_NE(c, nullptr) << rtl::StringToUtf8(name);
    return c;
  }
  TcxCheckBox* Switch(const String& n) const { return C<TcxCheckBox>(u"Enabled_" + n); }
  TcxComboBox* Kind(const String& n) const { return C<TcxComboBox>(u"pke" + n); }
  void Page(const char16_t* name) const {
    C<TcxPageControl>(u"SearchPageControl")->SetActivePage(C<TcxTabSheet>(name));
  }

  // The request of the switched-on rows of the active sheet, as the search button builds it.
  AnsiString Packet(int* weight = nullptr, bool* ok = nullptr) {
    AnsiString text;
    TPacker p(&text);
    p.AutoUpdate = false;
    int w = 0;
    const bool built = selector_->BuildSearchPacket(&p, w, W());
    if (weight != nullptr) *weight = w;
    if (ok != nullptr) *ok = built;
    return AnsiString(p.GetPacket());
  }

  // The rows of the result list after a search.
  TDataSet* Results() const {
    auto* grid = dynamic_cast<TcxGrid*>(W()->FindComponent(u"grdMain"));
    if (grid == nullptr || grid->ViewCount() == 0) return nullptr;
    auto* view = dynamic_cast<TcxGridTableView*>(grid->Views(0));
    TDataSource* s = view != nullptr ? view->DataController()->DataSource() : nullptr;
    return s != nullptr ? s->DataSet() : nullptr;
  }

  // The saved conditions of every table are forgotten.
  void ForgetConditions() {
    GetLayoutIniFile()->Clear();
    GetLayoutIniFile()->UpdateFile();
  }

  int SearchCalls() const { return Calls("GetTableData"); }

  TMinder* minder_ = nullptr;
  std::unique_ptr<TSelector> selector_;
};

}  // namespace selector_test
