// The composition root's connect pass when no server answers: the user is asked again and again,
// and a No ends the start-up with the message the user sees.

#include "App/Loading.h"
#include "App/ObjectsKeeper.h"

#include "AppTestSupport.h"
#include "LoopbackSocket.h"

#include "Platform/Vcl/UiScript.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Text/TextUtils.h"


#include <fstream>

using app_test::S;

namespace {

// A loopback port that nothing listens on.
int ClosedPort() {
  int port = 0;
  ::close(testsupport::ListenOnLoopback(port));
  return port;
}

}  // namespace

TEST(App, StartUpWithoutAServerAsksAgainUntilTheUserGivesUp) {
  app_test::UserWorld world;
  const auto list = world.Path() / "servers.xml";
  const int port = ClosedPort();
  std::ofstream(list) << "<?xml version=\"1.0\"?><remote version=\"1\"><locators></locators><servergroups>"
                         "<servergroup name=\"g\" priority=\"1\"><server type=\"TUMAR4\" name=\"нет\" "
                         "host=\"127.0.0.1\" port=\"" << port << "\"/></servergroup></servergroups></remote>";
  const std::string option = "/XML:" + list.string();
  const char* argv[] = {"vesk", option.c_str()};
  SetCommandLineArguments(2, argv);
  vcl::TUiScript ui;
  ui.Answer(IDYES).Answer(IDNO);

  String message;
  try {
    TObjectsKeeper keeper;
    ADD_FAILURE() << "start-up went on without a server";
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, u"Не удалось соединиться ни с одним сервером.");
  ASSERT_EQ(ui.Shown().size(), 2u);
  // At start-up nothing is unsaved yet, and the user reads which server was tried.
  for (const auto& shown : ui.Shown()) {
    EXPECT_EQ(shown.Request.Caption, u"Внимание");
    EXPECT_EQ(shown.Request.Text, S("Не удалось соединиться ни с одним сервером («нет» 127.0.0.1:" +
                                    std::to_string(port) + "). \nПовторить попытку подключения?"));
  }
  // The orderly shutdown: the start-up's own windows and objects are gone.
  EXPECT_EQ(frmLoading, nullptr);
  EXPECT_EQ(ObjectsKeeper, nullptr);
  EXPECT_EQ(app_test::UserWorld::Setting(u"ServerType"), "TUMAR4");
  EXPECT_EQ(dmMain, nullptr);
  SetCommandLineArguments(0, nullptr);
}
