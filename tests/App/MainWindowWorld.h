#pragma once
// The main window as the program makes it, over a menu of the demo, for the tests of what it opens.

#include "App/FormController.h"
#include "App/MainWindow.h"
#include "App/TableForm.h"
#include "AppTestSupport.h"
#include "MenuFixture.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/UiScript.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Text/TextUtils.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace app_test {

struct TOpened {
  std::string how;  // "form", "table", "report"
  double table = 0, record = 0;
  int viewMode = -1;
  String context = String(), additional = String();
  bool operator==(const TOpened&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TOpened& o) {
  return os << o.how << " " << o.table << "/" << o.record << " view " << o.viewMode << " ctx "
            << U8(o.context) << " add " << U8(o.additional);
}

class TRecordingController : public app::IFormController {
 public:
  std::vector<TOpened> opened;
  TWinControl* parent = nullptr;
  void OpenForm(const app::TFormRequest& r) override { Note("form", r); }
  void ShowTable(const app::TFormRequest& r) override { Note("table", r); }

 private:
  void Note(const char* how, const app::TFormRequest& r) {
    opened.push_back({how, r.TableId, r.RecordId, r.ViewMode, r.ContextValue, r.Additional});
    parent = r.Parent;
  }
};

inline void SetArguments(std::vector<std::string> args) {
  args.insert(args.begin(), "vesk");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  SetCommandLineArguments(static_cast<int>(argv.size()), argv.data());
}

// A data module with the demo menu granted to everyone, a window not yet shown, and a controller
// that notes what it is asked to open.
struct MainWorld {
  UserWorld user;
  TempDir runtime;
  vcl::TUiScript ui;
  std::shared_ptr<TRecordingController> controller = std::make_shared<TRecordingController>();
  std::unique_ptr<TdmMain> dm = std::make_unique<TdmMain>(nullptr);
  std::unique_ptr<TdxMemData> access = menu_test::MakeAccessTable({std::nullopt});
  TdxMemData* menu = nullptr;
  TfrmMain* window = nullptr;
  int reloads = 0;
  bool reloadSucceeds = true;
  std::string oldRuntime;

  explicit MainWorld(const std::vector<std::string>& args = {}) {
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) oldRuntime = r;
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    SetArguments(args);
    Application->SetTitle(u"ВЕСК (Сервер - \"main\")");
    RegisterFormClasses();
    menu_test::LoadMenuTables();
    dmMain = dm.get();
    auto items = menu_test::MakeMenuTable();
    for (const auto& row : menu_test::DemoMenu()) menu_test::AddMenuRow(items.get(), row);
    delete dm->mddirMAIN_MENU_ITEMS;
    menu = items.release();
    menu->SetName(u"mddirMAIN_MENU_ITEMS");
    dm->InsertComponent(menu);
    dm->mddirMAIN_MENU_ITEMS = menu;
    dm->mdUserRolesMenuAccess = access.get();
    app::SetFormController(controller);
    TMainWindowServices services;
    services.GetAlerts = [] { return AnsiString(); };
    services.ReloadDirectories = [this] {
      ++reloads;
      return reloadSucceeds;
    };
    services.DirectoriesFolder = S((user.Path() / "Directories").string());
    TfrmMain::SetServices(services);
    window = new TfrmMain(nullptr);
  }
  ~MainWorld() {
    delete window;
    Application->ProcessMessages();
    app::SetFormController(nullptr);
    TfrmMain::SetServices({});
    dm->mdUserRolesMenuAccess = nullptr;
    dmMain = nullptr;
    ClearDBDescription();
    SetArguments({});
    Application->ResetTerminated();
    if (oldRuntime.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
  }
  TdxBarItem* Item(const char16_t* name) { return dynamic_cast<TdxBarItem*>(window->bm->FindComponent(name)); }
  std::vector<String> MainBar() {
    std::vector<String> captions;
    TdxBarItemLinks* links = window->bmBar1->ItemLinks();
    for (int i = 0; i < links->Count(); ++i) captions.push_back(links->Items(i)->Item()->Caption());
    return captions;
  }
};

}  // namespace app_test
