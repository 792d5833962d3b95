#pragma once
// Record forms with their lookups, pickers and child grids over real Ice: the pickers the browser
// will open are recorded, the file dialogs and the desktop opener are scripted.

#include "MinderFixture.h"

#include "Minder/MinderLinks.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Win/Shell.h"
#include "Selector/Selector.h"
#include "server/db/Sqlite.h"

#include <vector>

namespace minder_test {

// The keys of a quick-search list: Enter and Space take the focused record, Escape clears the link.
struct TListKey {
  const char* What;
  WORD Key;
  bool Takes;
};
inline constexpr TListKey kQuickSearchListKeys[] = {{"Enter takes the focused record", VK_RETURN, true},
                                                    {"Space takes it too", VK_SPACE, true},
                                                    {"Escape empties edit and key", VK_ESCAPE, false}};

class LinksFixture : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    minder::SetPickerOpener([this](TMinder&, const minder::TPickerRequest& r) {
      pickers_.push_back(r);
      return false;
    });
    win::SetShellOpener(&opener_);
  }
  void TearDown() override {
    win::SetShellOpener(nullptr);
    minder::SetPickerOpener(nullptr);
    CloseLists();
    MinderFixture::TearDown();
  }

  TCustomForm* OpenDocked(double tableId, double recordId) {
    const int before = WindowsMan->Count();
    Open(Request(tableId, recordId));
    EXPECT_EQ(WindowsMan->Count(), before + 1) << (ui_.Texts().empty() ? "" : rtl::StringToUtf8(ui_.Texts().back()));
    return WindowsMan->Count() > before ? Docked(before) : nullptr;
  }

  template <class T>
  static T* Part(TComponent* owner, const String& name) {
    return owner != nullptr ? dynamic_cast<T*>(owner->FindComponent(name)) : nullptr;
  }

  // The quick-search list that is open, or null.
  static TCustomForm* QuickList() {
    for (int i = 0; i < Screen->FormCount(); ++i)
      if (TCustomForm* f = Screen->Forms(i); f->FindComponent(u"grdFindedValues") != nullptr && f->Visible()) return f;
    return nullptr;
  }
  static TcxGridTableView* ListView(TCustomForm* list) {
    return list != nullptr ? dynamic_cast<TcxGridTableView*>(list->FindComponent(u"viwFindedValues")) : nullptr;
  }
  static void CloseLists() {
    while (TCustomForm* list = QuickList()) delete list;
  }

  static double LinkOf(TMinder* m, TComponent* edit) {
    TCreatedButtonEditLink* link = m->State().CreatedButtonEditLinks.Find(edit);
    return link != nullptr ? link->Value : -1;
  }

  // The clients whose names or IIN hold the text, as the demo has them.
  static int ClientsWith(const std::string& text) {
    serverdb::Statement s(Demo().db, "SELECT count(*) FROM CLIENTS WHERE LAST_NAME LIKE '%' || ?1 || '%' OR "
                                     "FIRST_NAME LIKE '%' || ?1 || '%' OR IIN LIKE '%' || ?1 || '%'");
    s.Bind(1, text);
    return s.Step() ? static_cast<int>(s.Int64(0)) : -1;
  }

  // Types the text into a link edit and asks for the quick search.
  static void TypeAndSearch(TcxButtonEdit* edit, const String& text) {
    edit->SetText(text);
    edit->KeyDown(VK_SPACE, TShiftState{ssCtrl});
  }

  // The applicant edit of a claims search row: its table is chosen per record.
  static TcxButtonEdit* AddApplicantEdit(TCustomForm* form, TMinder* minder, int left, int top) {
    auto* edit = new TcxButtonEdit(form);
    edit->SetName(u"bdtAPPLICANT_ID");
    edit->SetParent(form);
    edit->SetBounds(left, top, 300, 21);
    // What the hook gives a link edit.
    edit->Properties()->OnButtonClick = minder->Events()->ButtonEditButtonClick;
    minder->SetLinkValue(edit, 0, 0);
    return edit;
  }

  // The search window of a table as the controller's search picker opens it, docked beside the form.
  TCustomForm* OpenSearchWindow(TMinder* minder, double tableId) {
    minder::SetPickerOpener(nullptr);
    minder::TPickerRequest open;
    open.TableID = tableId;
    open.Host = pnlFrms;
    open.Events = minder->Events();
    minder::SelectBySearch(*minder, open);
    // Later pickers are recorded again.
    minder::SetPickerOpener([this](TMinder&, const minder::TPickerRequest& r) {
      pickers_.push_back(r);
      return false;
    });
    return minder->State().SelectorsForDelete.empty() ? nullptr : minder->State().SelectorsForDelete.back()->Form();
  }

  // The list of tables in a dynamic link's table-choice popup.
  static TcxGridTableView* ChoiceView(TComponent* popup) {
    for (int i = 0; popup != nullptr && i < popup->ComponentCount(); ++i)
      if (auto* view = dynamic_cast<TcxGridTableView*>(popup->Components(i))) return view;
    return nullptr;
  }

  std::vector<minder::TPickerRequest> pickers_;
  win::RecordingShellOpener opener_;
};

}  // namespace minder_test
