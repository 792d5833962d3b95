// The link edits of a system trigger's parameter dialog over real Ice against the double: picking a
// client through the controller's pickers, the quick search of typed text with its list keys, the
// clients' menu triggers offered when nothing is found, and the key the confirmed dialog sends.
// Beside them, the trigger menu of a record form's lookup edit, which sends through its controller.

#include "LinksFixture.h"
#include "TriggerTables.h"

#include "App/FormController.h"
#include "App/QuickSearchList.h"
#include "Forms/ParameterButtonEditInfo.h"
#include "Forms/TriggerParameters.h"
#include "Forms/TriggersMenu.h"
#include "Minder/FormController.h"
#include "Platform/Vcl/Menus.h"
#include "server/db/Sqlite.h"

namespace {

using namespace minder_test;

constexpr double kTrigger = 600;

// The program's controller, with the records it is asked to open kept rather than opened.
class TRecordingController : public minder::TFormController {
 public:
  void OpenForm(const app::TFormRequest& request) override { Opened.push_back(request); }
  std::vector<app::TFormRequest> Opened;
};

class TriggerLinkEdits : public LinksFixture {
 protected:
  void SetUp() override {
    LinksFixture::SetUp();
    controller_ = std::make_shared<TRecordingController>();
    app::SetFormController(controller_);
    tables_.AddTrigger(kTrigger, u"Выбор клиента");
    tables_.AddParameter(kTrigger, u"CLIENT", 6, demo::kClients, u"Клиент");
  }
  void TearDown() override {
    app::SetFormController(nullptr);
    LinksFixture::TearDown();
  }

  // Runs the dialog with the step inside it, then confirms it; the key it sent for the client.
  double RunDialog(const std::function<void(TCustomForm& dialog, TcxButtonEdit& edit, double& key)>& step) {
    AnsiString text;
    TPacker request(&text);
    ui_.OnModal([&](TCustomForm& dialog) {
      auto* edit = Part<TcxButtonEdit>(&dialog, u"bdtCLIENT");
      auto* info = Part<TParameterButtonEditInfo>(&dialog, u"ButtonEditInfoCLIENT");
      EXPECT_NE(edit, nullptr);
      EXPECT_NE(info, nullptr);
      if (edit != nullptr && info != nullptr) step(dialog, *edit, *info->IdRef);
      dialog.SetModalResult(mrOk);
    });
    EXPECT_TRUE(InputTriggerParameters(tables_.Triggers.get(), tables_.Parameters.get(), &request, kTrigger));
    EXPECT_EQ(request.GetString(u"Parameter1.Name"), u"CLIENT");
    return request.GetDouble(u"Parameter1.Value");
  }

  // Menu items' captions, in order.
  static std::vector<String> Captions(TPopupMenu& menu) {
    std::vector<String> out;
    for (int i = 0; i < menu.Items()->Count(); ++i) out.push_back(menu.Items()->Items(i)->Caption());
    return out;
  }
  // The clients' menu triggers, as their menu lists them.
  static std::vector<String> ClientMenuTriggers() {
    std::vector<String> out;
    for (const TSystemTrigger& t : GetTableInfo(demo::kClients)->Triggers)
      if (t.TriggerTypeId == 12) out.push_back(t.TriggerText);
    return out;
  }
  static std::pair<double, std::string> ClientWithIin() {
    serverdb::Statement s(Demo().db, "SELECT CLIENT_ID, IIN FROM CLIENTS WHERE IIN IS NOT NULL ORDER BY CLIENT_ID LIMIT 1");
    EXPECT_TRUE(s.Step());
    return {static_cast<double>(s.Int64(0)), s.Text(1)};
  }

  std::shared_ptr<TRecordingController> controller_;
  TTriggerTables tables_;
};

TEST_F(TriggerLinkEdits, TheClientIsPickedThroughTheSearchWindowAndACancelledPickKeepsTheKey) {
  double offered = 0;
  minder::SetPickerOpener([&](TMinder&, const minder::TPickerRequest& r) {
    pickers_.push_back(r);
    if (offered <= 0) return false;
    *r.Key = offered;  // what the browser's OK writes
    return true;
  });
  const double sent = RunDialog([&](TCustomForm& dialog, TcxButtonEdit& edit, double& key) {
    // Its menu is made with the dialog: the clients' menu triggers, without a closing item.
    auto* menu = Part<TPopupMenu>(&dialog, u"MenubdtCLIENT");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Captions(*menu), ClientMenuTriggers());
    EXPECT_FALSE(edit.Properties()->HideCursor());

    offered = 1002;
    edit.KeyDown(VK_RETURN, TShiftState{ssCtrl});
    ASSERT_EQ(pickers_.size(), 1u);
    EXPECT_TRUE(pickers_[0].Search) << "clients are found by search";
    EXPECT_EQ(pickers_[0].TableID, demo::kClients);
    EXPECT_EQ(pickers_[0].Edit, &edit);
    EXPECT_EQ(pickers_[0].Form, &dialog);
    EXPECT_EQ(pickers_[0].Host, nullptr) << "a dialog's picker is modal";
    EXPECT_EQ(key, 1002);

    offered = 0;
    edit.KeyDown(VK_RETURN, TShiftState{ssAlt});
    ASSERT_EQ(pickers_.size(), 2u);
    EXPECT_EQ(pickers_[1].Value, 1002) << "the picker stands on the linked client";
    EXPECT_EQ(key, 1002) << "a cancelled pick keeps the client";

    // The open button opens the linked client; without one it beeps.
    edit.Properties()->OnButtonClick(&edit, 1);
    ASSERT_EQ(controller_->Opened.size(), 1u);
    EXPECT_EQ(controller_->Opened[0].TableId, demo::kClients);
    EXPECT_EQ(controller_->Opened[0].RecordId, 1002);
  });
  EXPECT_EQ(sent, 1002);
}

TEST_F(TriggerLinkEdits, TheQuickSearchListsTypedTextAndItsKeysTakeOrClearAClient) {
  const int expected = ClientsWith("Ив");
  ASSERT_GT(expected, 1);
  for (const TListKey& c : kQuickSearchListKeys) {
    SCOPED_TRACE(c.What);
    double chosen = 0;
    const double sent = RunDialog([&](TCustomForm& dialog, TcxButtonEdit& edit, double& key) {
      auto* info = Part<TParameterButtonEditInfo>(&dialog, u"ButtonEditInfoCLIENT");
      const int owned = info->ComponentCount();
      key = 1001;  // an earlier choice, which Escape drops
      TypeAndSearch(&edit, u"Ив");
      EXPECT_EQ(edit.Text(), u"Ив ") << "short texts are searched with a blank after them";
      TCustomForm* list = QuickList();
      ASSERT_NE(list, nullptr);
      EXPECT_GE(list->Width(), 400);
      EXPECT_EQ(Part<TControl>(list, u"btnbdtCLIENT")->Caption(), app::kQuickSearchActions);
      TcxGridTableView* view = ListView(list);
      TDataSet* rows = view->DataController()->DataSet();
      ASSERT_EQ(rows->RecordCount(), expected);
      view->DataController()->SetFocusedRecordIndex(1);
      chosen = rows->FieldByName(u"CLIENT_ID")->AsFloat();
      view->Site()->KeyDown(c.Key, TShiftState());
      Application->ProcessMessages();
      EXPECT_EQ(QuickList(), nullptr) << "the list closes";
      EXPECT_EQ(info->ComponentCount(), owned) << "and leaves nothing behind";
      EXPECT_EQ(key, c.Takes ? chosen : 0);
      EXPECT_EQ(edit.Properties()->ReadOnly(), c.Takes);
      if (c.Takes) {
        EXPECT_NE(edit.Text().find(u"Ив"), String::npos) << rtl::StringToUtf8(edit.Text());
        EXPECT_NE(edit.Text().back(), u' ') << "the search's blank goes with the list";
      } else {
        EXPECT_EQ(edit.Text(), u"");
      }
    });
    EXPECT_EQ(sent, c.Takes ? chosen : 0);
  }
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
}

TEST_F(TriggerLinkEdits, DeleteFreesALinkedEditAndItsKey) {
  const double sent = RunDialog([&](TCustomForm&, TcxButtonEdit& edit, double& key) {
    TypeAndSearch(&edit, u"Ив");
    ASSERT_NE(QuickList(), nullptr);
    ListView(QuickList())->Site()->KeyDown(VK_RETURN, TShiftState());
    ASSERT_GT(key, 0);
    edit.KeyDown(VK_DELETE, TShiftState());
    EXPECT_EQ(edit.Text(), u"");
    EXPECT_FALSE(edit.Properties()->ReadOnly());
    EXPECT_EQ(key, 0) << "an emptied edit sends no client";
    // On an edit being typed in, Delete is the edit's own.
    edit.SetText(u"Ив");
    WORD del = VK_DELETE;
    edit.OnKeyDown(&edit, del, TShiftState());
    EXPECT_EQ(del, VK_DELETE);
    EXPECT_EQ(edit.Text(), u"Ив");
  });
  EXPECT_EQ(sent, 0);
}

TEST_F(TriggerLinkEdits, NothingFoundOrTheListsActionsOfferTheClientsMenuTriggersWhichLinkTheClientTheyName) {
  const std::pair<double, std::string> found = ClientWithIin();
  const double client = found.first;
  const std::string iin = found.second;
  std::vector<std::vector<String>> menus;
  const double sent = RunDialog([&](TCustomForm&, TcxButtonEdit& edit, double& key) {
    ui_.OnPopup([&](TPopupMenu& menu) { menus.push_back(Captions(menu)); });
    TypeAndSearch(&edit, u"Жжжжж");
    EXPECT_EQ(QuickList(), nullptr);
    ASSERT_EQ(menus.size(), 1u) << "nothing found: the menu instead of a list";

    // The IIN finds its client; the list's actions button offers the menu, whose trigger finds the
    // client by the IIN typed.
    TypeAndSearch(&edit, rtl::Utf8ToString(iin));
    ASSERT_NE(QuickList(), nullptr);
    ui_.OnPopup([&](TPopupMenu& menu) {
      menus.push_back(Captions(menu));
      menu.Items()->Items(0)->Click();
    });
    Part<TControl>(QuickList(), u"btnbdtCLIENT")->Click();
    EXPECT_EQ(key, client);
    EXPECT_TRUE(edit.Properties()->ReadOnly());
    EXPECT_NE(edit.Text(), rtl::Utf8ToString(iin)) << "the client's name replaces the IIN";
  });
  EXPECT_EQ(sent, client);
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0], ClientMenuTriggers());
  EXPECT_EQ(menus[1], ClientMenuTriggers()) << "made with the dialog, so without a closing item";
  EXPECT_TRUE(ui_.Texts().empty()) << rtl::StringToUtf8(ui_.Texts().front());
}

TEST_F(TriggerLinkEdits, AMenuMadeOnDemandEndsWithCancelAndAFormsMenuSendsThroughItsController) {
  TCustomForm* form = OpenDocked(demo::kContracts, 2001);
  ASSERT_NE(form, nullptr);
  TMinder* minder = MinderOf(form);
  auto* edit = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(edit, nullptr);
  int sentByController = 0;
  const auto send = minder->TriggerSender;
  minder->TriggerSender = [&](const AnsiString& packet, AnsiString& answer) {
    ++sentByController;
    return send(packet, answer);
  };

  // Shown for a control without a menu: one is made, for the info's table, with "Отмена" last.
  double holder = 0;
  TParameterButtonEditInfo info(form, demo::kClients, 0);
  info.IdRef = &holder;
  auto* other = new TcxButtonEdit(form);
  other->SetName(u"bdtPROBE");
  std::vector<String> expected = ClientMenuTriggers();
  expected.push_back(kTriggersMenuCancel);
  for (int round = 0; round < 2; ++round) {
    std::vector<String> captions;
    ui_.OnPopup([&](TPopupMenu& menu) { captions = Captions(menu); });
    ShowTriggersMenu(info, other);
    EXPECT_EQ(captions, expected) << "round " << round;
  }

  // The form's own lookup menu runs the trigger through the form's controller.
  const std::pair<double, std::string> found = ClientWithIin();
  const double client = found.first;
  const std::string iin = found.second;
  edit->Properties()->SetReadOnly(false);
  edit->SetText(rtl::Utf8ToString(iin));
  ui_.OnPopup([&](TPopupMenu& menu) { menu.Items()->Items(0)->Click(); });
  minder::ShowLookupMenu(*minder, edit);
  EXPECT_EQ(sentByController, 1);
  EXPECT_EQ(LinkOf(minder, edit), client);
  EXPECT_TRUE(edit->Properties()->ReadOnly());
}

}  // namespace
