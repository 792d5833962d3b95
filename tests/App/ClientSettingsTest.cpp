// The client-settings window: what opening it shows and writes back, as a table of stored values,
// and the save button's order of events.

#include "App/ClientSettings.h"
#include "App/GridUtils.h"

#include "AppTestSupport.h"
#include "Platform/Vcl/UiScript.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using app_test::U8;
using app_test::UserWorld;

namespace {

using Settings = std::map<std::u16string, std::u16string>;

struct SettingsCase {
  const char* what;
  Settings stored;
  bool administrator;
  // Shown: connect seconds, alert on, alert seconds, ids on, ids visible.
  int connect;
  bool alert;
  int interval;
  bool ids;
  bool idsVisible;
  // Written back on opening (<none>: not written).
  std::map<std::u16string, std::string> written;
};

const std::vector<SettingsCase> kCases = {
    {"nothing stored: the initial values are written",
     {},
     true,
     10, true, 10, false, true,
     {{u"ConnectTimeout", "10000"}, {u"ALERTING_INTERVAL", "10000"}, {u"ENABLE_ALERTING", "1"},
      {u"SHOW_IDS", "0"}, {u"NetworkUpdatePath", ""}, {u"AutomaticGetNewVersion", "<none>"}}},
    {"milliseconds shown as whole seconds",
     {{u"ConnectTimeout", u"600000"}, {u"ALERTING_INTERVAL", u"45999"}},
     true,
     600, true, 45, false, true,
     {{u"ConnectTimeout", "600000"}, {u"ALERTING_INTERVAL", "45000"}}},
    {"alerts are off only for 0, ids on only for 1",
     {{u"ENABLE_ALERTING", u"0"}, {u"SHOW_IDS", u"1"}},
     true,
     10, false, 10, true, true,
     {{u"ENABLE_ALERTING", "0"}, {u"SHOW_IDS", "1"}}},
    {"any other alert value counts as on, any other id value as off",
     {{u"ENABLE_ALERTING", u"нет"}, {u"SHOW_IDS", u"yes"}},
     true,
     10, true, 10, false, true,
     {{u"ENABLE_ALERTING", "1"}, {u"SHOW_IDS", "0"}}},
    {"a user who is no administrator does not see the id switch; its unseen state is saved",
     {{u"SHOW_IDS", u"1"}},
     false,
     10, true, 10, true, false,
     {{u"SHOW_IDS", "1"}}},
    {"a network update path turns the automatic download off",
     {{u"NetworkUpdatePath", u"//files/vesk"}, {u"AutomaticGetNewVersion", u"1"}},
     true,
     10, true, 10, false, true,
     {{u"NetworkUpdatePath", "//files/vesk"}, {u"AutomaticGetNewVersion", "0"}}},
    {"a blank path leaves the automatic download alone",
     {{u"NetworkUpdatePath", u"   "}, {u"AutomaticGetNewVersion", u"1"}},
     true,
     10, true, 10, false, true,
     {{u"NetworkUpdatePath", "   "}, {u"AutomaticGetNewVersion", "1"}}},
    {"a time below the spin edit's minimum shows the minimum",
     {{u"ConnectTimeout", u"5000"}},
     true,
     10, true, 10, false, true,
     {{u"ConnectTimeout", "10000"}}},
    {"a damaged number keeps the initial value",
     {{u"ConnectTimeout", u"12 сек"}, {u"ALERTING_INTERVAL", u"99999999999999"}},
     true,
     10, true, 10, false, true,
     {{u"ConnectTimeout", "10000"}, {u"ALERTING_INTERVAL", "10000"}}},
};

}  // namespace

TEST(App, ClientSettingsOpeningShowsAndWritesBackTheStoredValues) {
  for (const SettingsCase& c : kCases) {
    SCOPED_TRACE(c.what);
    UserWorld world(c.administrator);
    for (const auto& [name, value] : c.stored) UserWorld::Plant(name.c_str(), value);
    auto* form = new TfrmClientSettings(nullptr);
    EXPECT_EQ(form->edtConnectTimeout->Value().AsInteger(), c.connect);
    EXPECT_EQ(form->chkAllowAlert->Checked(), c.alert);
    EXPECT_EQ(form->edtAlertInterval->Value().AsInteger(), c.interval);
    EXPECT_EQ(form->chkAllowIDs->Checked(), c.ids);
    EXPECT_EQ(form->chkAllowIDs->Visible(), c.idsVisible);
    EXPECT_FALSE(form->edtUpdateFromNetworkPath->Visible());
    for (const auto& [name, value] : c.written) EXPECT_EQ(UserWorld::Setting(name.c_str()), value) << U8(name);
    delete form;
  }
}

TEST(App, ClientSettingsSaveWritesTellsAboutTheRestartAndCloses) {
  UserWorld world;
  vcl::TUiScript ui;
  auto* form = new TfrmClientSettings(nullptr);
  form->Show();
  form->edtConnectTimeout->SetValue(30);
  form->chkAllowAlert->SetChecked(false);
  form->edtAlertInterval->SetValue(20);
  form->chkAllowIDs->SetChecked(true);
  const TComponentWatch watch(form);
  form->btnSave->Click();
  Application->ProcessMessages();
  EXPECT_EQ(UserWorld::Setting(u"ConnectTimeout"), "30000");
  EXPECT_EQ(UserWorld::Setting(u"ENABLE_ALERTING"), "0");
  EXPECT_EQ(UserWorld::Setting(u"ALERTING_INTERVAL"), "20000");
  EXPECT_EQ(UserWorld::Setting(u"SHOW_IDS"), "1");
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(ui.Shown()[0].Request.Text,
            u"Для того чтобы изменения вступили в силу \nнеобходимо перезапустить приложение");
  EXPECT_FALSE(watch.IsAlive()) << "the window frees itself on close";
}

// A time that is no number is refused where it was typed: nothing is saved, a red frame flashes
// around the editor, a beep, a word of what is wanted, and the focus goes back to it.
TEST(App, ClientSettingsRefuseATimeThatIsNoNumber) {
  UserWorld world;
  vcl::TUiScript ui;
  static std::vector<int> pauses;
  pauses.clear();
  app::SetPause([](int ms) { pauses.push_back(ms); });
  auto* form = new TfrmClientSettings(nullptr);
  form->Show();
  const std::string stored = UserWorld::Setting(u"ConnectTimeout");
  form->edtConnectTimeout->SetText(u"x1y5");
  form->chkAllowIDs->SetFocus();
  form->btnSave->Click();
  EXPECT_EQ(UserWorld::Setting(u"ConnectTimeout"), stored);
  // The refusal said, not the restart message.
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"\"Время ожидания ответа от сервера (сек)\": \"x1y5\" - не подходит. Укажите "
                                        u"целое число секунд, не меньше 10. Настройки не сохранены.");
  EXPECT_EQ(ui.Beeps(), 2) << "one as the text was refused, one as the save refused it";
  EXPECT_EQ(form->edtConnectTimeout->Text(), u"x1y5") << "what was typed stays to be mended";
  EXPECT_EQ(pauses, (std::vector<int>{300}));
  EXPECT_TRUE(form->edtConnectTimeout->Focused());
  EXPECT_TRUE(form->Visible());
  // A number typed over it is taken.
  form->edtConnectTimeout->SetText(u"45");
  form->btnSave->Click();
  EXPECT_EQ(UserWorld::Setting(u"ConnectTimeout"), "45000");
  app::SetPause(nullptr);
  Application->ProcessMessages();
}
