// The main window: its caption, menu and alerts, what the command line, the menu kinds and a second
// copy of the program open, the exit question, and the message filter of encryption.

#include "App/MainWindow.h"
#include "Platform/Vcl/ImgList.h"

#include "App/ClientSettings.h"
#include "App/FormController.h"
#include "App/TableForm.h"
#include "App/WindowsPanelManager.h"
#include "AppTestSupport.h"
#include "MainWindowWorld.h"
#include "MenuFixture.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/System/MachineInfo.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Text/TextUtils.h"

#include <gtest/gtest.h>

#include <fstream>

using app_test::MainWorld;
using app_test::S;
using app_test::TOpened;
using app_test::UserWorld;

namespace {

// Stands for a table window of a library above App: it joins the strip in its own opening.
class TfrmExternalReports : public TTableForm {
  VESK_CLASS(TfrmExternalReports)

 public:
  using TTableForm::TTableForm;
  void OpenForm() override {
    ++opened;
    WindowsMan->AddNewForm(this, true, true, false, nullptr, 0, true, nullptr, nullptr);
  }
  static inline int opened = 0;
};

}  // namespace

VESK_DEFINE_CLASS(TfrmExternalReports, TTableForm, &vcl::Construct<TfrmExternalReports>, nullptr)

TEST(App, MainWindowShowsCaptionMenuAndNoAlertsUnlessAsked) {
  MainWorld w;
  w.window->Show();
  const String caption = w.window->Caption();
  EXPECT_EQ(caption.rfind(u"ВЕСК (Сервер - \"main\")(Версия ", 0), 0u) << app_test::U8(caption);
  EXPECT_EQ(caption.back(), u')');
  EXPECT_EQ(w.MainBar(), (std::vector<String>{u"Страхование", u"Справочники", u"Отчеты", u"Администрирование",
                                              u"Выход"}));
  EXPECT_EQ(UserWorld::Setting(u"ENABLE_ALERTING"), "0");
  EXPECT_EQ(w.window->AlertNotifier, nullptr);
  EXPECT_TRUE(w.controller->opened.empty());
  EXPECT_EQ(cxGetResourceString(scxGridNoDataInfoText), u"Нет данных для отображения");
}

TEST(App, MainWindowOpensWhatTheCommandLineNames) {
  struct Case {
    std::vector<std::string> args;
    std::vector<TOpened> opened;
  } cases[] = {
      {{}, {}},
      {{"/TABLEID:0", "/ID:5"}, {}},
      {{"/tableid:12", "/id:-1"}, {{"table", 12, -1, 1}}},
      {{"/TABLEID:12", "/ID:5", "/PARAMS: Клиент=Иванов "}, {{"form", 12, 5, 1, u"", S("Клиент=Иванов")}}},
      {{"/TABLEID:12", "/PARAMS:"}, {{"form", 12, 0, 1}}},
  };
  for (const Case& c : cases) {
    MainWorld w(c.args);
    w.window->Show();
    EXPECT_EQ(w.controller->opened, c.opened) << (c.args.empty() ? "" : c.args[0]);
    if (!c.opened.empty()) {
      EXPECT_EQ(w.controller->parent, w.window->pnlFrms);
    }
  }
  MainWorld w({"/TABLEID:двенадцать"});
  EXPECT_THROW(w.window->Show(), EConvertError);
  EXPECT_EQ(w.MainBar().size(), 5u) << "the menu is there all the same";
}

TEST(App, MainWindowMenuKinds) {
  MainWorld w;
  w.window->Show();
  // Table lists and new records go to the form controller, with the menu's context.
  w.menu->Locate(u"Main_Menu_Item_ID", Variant(8.0), {});
  w.menu->Edit();
  w.menu->FieldByName(u"MAIN_MENU_ITEM_CONTEXT")->SetAsString(u"contract");
  w.menu->Post();
  w.Item(u"mimc2")->Click();
  w.Item(u"mimc8")->Click();
  EXPECT_EQ(w.controller->opened, (std::vector<TOpened>{{"table", 1, 0, 1}, {"form", 3, 0, 0, u"contract"}}));
  EXPECT_TRUE(w.Item(u"mimc2")->Enabled());

  // A window class that is not part of the program tells so and opens nothing.
  w.Item(u"mimc24")->Click();
  ASSERT_EQ(w.ui.Texts().size(), 1u);
  EXPECT_EQ(w.ui.Texts()[0], S("Не обнаружен класс формы \"TfrmMenuDesigner\".\nВызов формы невозможен."));
  // A registered one opens docked once; a second click brings the open one forward.
  w.Item(u"mimc29")->Click();
  w.Item(u"mimc29")->Click();
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* settings = WindowsMan->Items(0)->Form;
  EXPECT_EQ(settings->ClassName(), u"TfrmClientSettings");
  EXPECT_EQ(settings->Parent(), w.window->pnlFrms);
  EXPECT_EQ(settings->Align(), alClient);
  // Its button stands in the strip, as high as the strip (an empty strip keeps its height).
  EXPECT_TRUE(WindowsMan->Items(0)->Panel->Visible());
  EXPECT_EQ(WindowsMan->Items(0)->Panel->Height(), 23);
  EXPECT_EQ(WindowsMan->Items(0)->Edit->Height(), 21);

  // A prepared report: the file is asked for and previewed, pages and all; a missing file shows none.
  frx::TfrxPreviewPages pages;
  for (int i = 0; i < 2; ++i) pages.Document().Pages.emplace_back();
  const String report = app_test::S((w.user.Path() / "отчет.fp3").string());
  pages.SaveToFile(report);
  std::vector<String> shown;
  for (const String& file : {report, report + u".нет"}) {
    w.ui.ChooseFile(file);
    w.ui.OnModal([&](TCustomForm& preview) {
      auto& form = dynamic_cast<TfrxPreviewForm&>(preview);
      shown.push_back(form.lblPage->Caption());
      form.btnNext->Click();
      shown.push_back(form.lblPage->Caption());
      form.btnClose->Click();
    });
    w.Item(u"mimc18")->Click();
    EXPECT_TRUE(w.Item(u"mimc18")->Enabled());
  }
  ASSERT_EQ(w.ui.FileDialogs().size(), 2u);
  EXPECT_EQ(w.ui.FileDialogs()[0].Filter, u"Отчеты (*.fp3)|*.fp3");
  EXPECT_EQ(shown, (std::vector<String>{u"Страница 1 из 2", u"Страница 2 из 2", u"Нет страниц", u"Нет страниц"}));
  EXPECT_EQ(w.window->frxReport1->PreviewPages()->Count(), 0);

  // Reloading the directories empties their cache folder, reloads and rebuilds the menu.
  const auto cache = w.user.Path() / "Directories";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "1.dat") << "x";
  w.Item(u"mimc30")->Click();
  EXPECT_EQ(w.reloads, 1);
  EXPECT_TRUE(std::filesystem::exists(cache));
  EXPECT_TRUE(std::filesystem::is_empty(cache));
  EXPECT_NE(w.Item(u"mimc30"), nullptr);
  // The user sees that it ended, and how; the hourglass is gone.
  EXPECT_EQ(w.ui.Texts().back(), u"Справочники обновлены.");
  w.reloadSucceeds = false;
  w.Item(u"mimc30")->Click();
  EXPECT_EQ(w.ui.Texts().back(), u"Справочники не обновлены: сервер не передал их полностью.");
  EXPECT_EQ(Screen->Cursor(), crDefault);

  // Exit asks; No keeps the program; a name without the prefix does nothing.
  w.ui.Answer(IDNO);
  w.Item(u"mimc31")->Click();
  EXPECT_FALSE(Application->Terminated());
  w.window->bmBar1->ItemLinks()->Items(0)->Item()->SetName(u"other");
  w.window->bmBar1->ItemLinks()->Items(0)->Item()->Click();
  w.ui.Answer(IDYES);
  w.Item(u"mimc31")->Click();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(w.ui.Shown().back().Request.Caption, u"Внимание");
  EXPECT_EQ(w.ui.Shown().back().Request.Text, u"Вы уверены, что хотите выйти из программы ?");
}

TEST(App, MainWindowMenuOpensTableWindowsThroughTheirOwnOpening) {
  HoldFormClass(TfrmExternalReports::StaticClass());
  RegisterFormClasses();
  MainWorld w;
  w.window->Show();
  TfrmExternalReports::opened = 0;
  w.Item(u"mimc17")->Click();
  w.Item(u"mimc17")->Click();
  EXPECT_EQ(TfrmExternalReports::opened, 1) << "the second click brings the open one forward";
  ASSERT_EQ(WindowsMan->Count(), 1);
  TCustomForm* list = WindowsMan->Items(0)->Form;
  EXPECT_EQ(list->ClassName(), u"TfrmExternalReports");
  EXPECT_EQ(list->Parent(), w.window->pnlFrms);
  EXPECT_EQ(list->Align(), alClient);
  EXPECT_TRUE(w.Item(u"mimc17")->Enabled());
}

TEST(App, MainWindowRebuildsMenuAndAlertsTogether) {
  MainWorld w;
  SystemSettings->Write(u"ENABLE_ALERTING", u"1");
  SystemSettings->Read(u"ENABLE_ALERTING", true);
  int polls = 0;
  TMainWindowServices services;
  services.GetAlerts = [&] {
    ++polls;
    return rtl::StringToAnsi(S("PreviewText:Договор\nTable_id:3\nPk_id:7\n\n"));
  };
  services.ReloadDirectories = [] { return true; };
  TfrmMain::SetServices(services);
  w.window->Show();
  ASSERT_NE(w.window->AlertNotifier, nullptr);
  EXPECT_EQ(w.window->AlertNotifier->MaxAlerts, 10);
  w.window->AlertNotifier->Poll();
  ASSERT_NE(w.Item(u"mimc3_7"), nullptr);
  EXPECT_EQ(w.MainBar().back(), u" ") << "the alerts submenu joins the main bar";
  // Its caption is blank: it shows as a bell, lit when it blinks.
  TCustomImageList* glyphs = w.window->bm->Images();
  ASSERT_NE(glyphs, nullptr);
  EXPECT_EQ(glyphs->Count(), 2);
  TBitmap dark, lit;
  ASSERT_TRUE(glyphs->GetBitmap(0, &dark) && glyphs->GetBitmap(1, &lit));
  EXPECT_NE(dark.Pixel(8, 8), lit.Pixel(8, 8));

  // A reload rebuilds the menu under the alerts: the old notifier retires first, a new one starts.
  w.Item(u"mimc30")->Click();
  ASSERT_NE(w.window->AlertNotifier, nullptr);
  EXPECT_EQ(w.Item(u"mimc3_7"), nullptr);
  w.window->AlertNotifier->Poll();
  w.window->AlertNotifier->Blink();
  EXPECT_NE(w.Item(u"mimc3_7"), nullptr);
  // The alert's button opens its record for viewing.
  w.Item(u"mimc3_7")->Click();
  EXPECT_EQ(w.controller->opened.back(), (TOpened{"form", 3, 7, 1}));
  EXPECT_EQ(polls, 2);
}

TEST(App, MainWindowTakesOverWhatASecondCopyHandsIn) {
  MainWorld w;
  w.window->Show();
  ASSERT_NE(w.window->HandOffReceiver(), nullptr);
  ASSERT_TRUE(w.window->HandOffReceiver()->Listening());
  const auto socket = app::HandOffSocketPath(app::RunningCopyCaption(
      u"ВЕСК ", u"main", GetFileVersion(rtl::ProgramFileName()), 0));
  EXPECT_NE(socket, w.window->HandOffReceiver()->Path()) << "another build date is another copy";

  const auto path = w.window->HandOffReceiver()->Path();
  ASSERT_TRUE(app::SendHandOff(path, {5, 12, S("Клиент=Иванов")}));
  ASSERT_TRUE(app::SendHandOff(path, {6, -1, u""}));
  for (int i = 0; i < 200 && w.controller->opened.size() < 2; ++i) {
    CheckSynchronize(5);
    Application->ProcessMessages();
  }
  EXPECT_EQ(w.controller->opened, (std::vector<TOpened>{{"form", 5, 12, 1, u"", S("Клиент=Иванов\r\n")},
                                                        {"table", 6, -1, 1}}));
  EXPECT_EQ(w.window->WindowState(), wsMaximized);
}

TEST(App, MainWindowCloseAsksAndEncryptionHoldsMessagesBack) {
  MainWorld w;
  w.window->Show();
  TCloseAction action = caHide;
  w.ui.Answer(IDNO);
  w.window->FormClose(w.window, action);
  EXPECT_EQ(action, caNone);
  w.ui.Answer(IDYES);
  w.window->FormClose(w.window, action);
  EXPECT_EQ(action, caFree);

  TMsg msg{RegisterWindowMessage("other"), 0, 0};
  bool handled = false;
  SetInsideEncryption(1);
  w.window->EncryptionMessageFilter(msg, handled);
  EXPECT_TRUE(handled);
  SetInsideEncryption(0);
  handled = true;
  w.window->EncryptionMessageFilter(msg, handled);
  EXPECT_FALSE(handled);
  // The filter leaves the window's own message handler its messages.
  msg = TMsg{RegisterWindowMessage(kHandOffMessageName), 9, 4};
  EXPECT_TRUE(DispatchAppMessage(msg));
  EXPECT_EQ(w.controller->opened.back(), (TOpened{"form", 9, 4, 1}));
}
