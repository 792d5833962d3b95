// The external reports window over real Ice against the double's demo database, with the sample
// libraries built in the repository in the per-user reports folder.

#include "ExternalReportsFixture.h"

#include "Reports/ReportForms.h"
#include "Utils/Metadata/SystemSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

using namespace external_test;

using Lines = std::vector<std::string>;

// The refusal the user read, when one was shown: empty when none. Its first line is always the same,
// the rest names the library, the folder and the reason.
String Refusal(const vcl::TUiScript& ui) {
  if (ui.Texts().size() != 1) return String();
  const String text = ui.Texts().front();
  const String head = u"Указанная библиотека не найдена.\n\n";
  EXPECT_TRUE(text.starts_with(head)) << rtl::StringToUtf8(text);
  return text.starts_with(head) ? text.substr(head.size()) : text;
}

bool Has(const String& text, const String& part) { return text.find(part) != String::npos; }

TEST_F(ExternalReports, JoinsTheClassRegisterAndKeepsOneOpenWindow) {
  reports::HoldFormClasses();
  RegisterFormClasses();
  ASSERT_NE(FindFormClass(u"TfrmExternalReports"), nullptr);

  TfrmExternalReports* first = Open();
  EXPECT_EQ(first->Caption(), u"Внешняя отчетность");
  EXPECT_EQ(first->lblHeader->Caption(), u"Внешняя отчетность");
  EXPECT_EQ(first->grdExternalReportsView->ViewData()->RowCount(), 1);
  EXPECT_EQ(first->dsExternalReports->DataSet()->FieldByName(u"Report_Name")->AsString(), u"Сводный отчет по убыткам");
  ASSERT_EQ(WindowsMan->Count(), 1);

  // A second copy brings the first forward and goes.
  auto* second = static_cast<TfrmExternalReports*>(CreateFormByClassName(u"TfrmExternalReports", nullptr));
  second->SetParent(pnlFrms);
  TComponentWatch watch(second);
  second->OpenForm();
  Application->ProcessMessages();
  EXPECT_EQ(WindowsMan->Count(), 1);
  EXPECT_EQ(Docked(), first);
  EXPECT_FALSE(watch.IsAlive());
}

// The demo's entry from the window, as the user runs it: the data module first, then the report
// function with both stores and the entry's id, and the library gone again afterwards.
TEST_F(ExternalReports, RunsTheSampleReportAndItsSettingsInTheContractsOrder) {
  TfrmExternalReports* window = Open();
  ASSERT_FALSE(Loaded("losses.so"));

  window->btnReport->Click();
  EXPECT_EQ(LibraryCalls(), (Lines{"load losses", DataModuleCall(), "BuildLossReport " + Stores() + " 1", "unload losses"}));
  EXPECT_FALSE(Loaded("losses.so"));

  window->btnReportSettings->Click();
  EXPECT_EQ(LibraryCalls(), (Lines{"load losses", DataModuleCall(),
                            "LossReportSettings " + FormsHandle() + " 1",
                            "unload losses"}));
  EXPECT_FALSE(Loaded("losses.so"));
  EXPECT_TRUE(ui_.Shown().empty());
}

struct EntryCase {
  const char* what;
  const char16_t* library;
  const char16_t* function;
  const char16_t* settings;
  int callType;
  bool settingsButton;
  const char16_t* message;  // null: none
  const char16_t* caption;
  Lines calls;              // "DM" stands for the data module's call
};

TEST_F(ExternalReports, AnswersEachEntryAsItsNamesAndCallTypeSay) {
  const std::vector<EntryCase> cases = {
      {"no settings function: nothing loaded", u"losses.so", u"BuildLossReport", u"", 1, true,
       u"Данный отчет не имеет функций настройки.", u"Настройка отчетов", {}},
      {"no report function: nothing loaded", u"losses.so", u"", u"LossReportSettings", 1, false,
       u"Данный отчет не имеет функции исполнения.", u"Выдача отчета", {}},
      {"call type 2: the data module only, silently", u"losses.so", u"BuildLossReport", u"", 2, false, nullptr,
       nullptr, {"load losses", "DM", "unload losses"}},
      {"no SetDataModule: the report still runs", u"losses-plain.so", u"BuildLossReport", u"", 1, false, nullptr,
       nullptr, {"load losses-plain", "REPORT", "unload losses-plain"}},
      {"report function in another case", u"losses.so", u"buildLossReport", u"", 1, false,
       u"Функция выполнения данного отчета в библиотеке не найдена!.", u"Выдача отчета",
       {"load losses", "DM", "unload losses"}},
      {"settings function in another case", u"losses.so", u"BuildLossReport", u"LOSSREPORTSETTINGS", 1, true,
       u"Функция настройки данного отчета в библиотеке не найдена!.", u"Настройка отчетов",
       {"load losses", "DM", "unload losses"}},
      {"a function of what the library links, not its own", u"losses.so", u"getpid", u"", 1, false,
       u"Функция выполнения данного отчета в библиотеке не найдена!.", u"Выдача отчета",
       {"load losses", "DM", "unload losses"}},
      {"no such library", u"absent.so", u"BuildLossReport", u"", 1, false, u"Указанная библиотека не найдена.",
       u"Выдача отчета", {}},
      {"no such library, settings", u"absent.so", u"BuildLossReport", u"LossReportSettings", 1, true,
       u"Указанная библиотека не найдена.", u"Настройка отчетов", {}},
  };
  TfrmExternalReports* window = Open();
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetEntry(c.library, c.function, c.settings, c.callType);
    vcl::TUiScript ui;
    (c.settingsButton ? window->btnReportSettings : window->btnReport)->Click();
    if (c.message == nullptr) {
      EXPECT_TRUE(ui.Shown().empty());
    } else {
      ASSERT_EQ(ui.Shown().size(), 1u);
      if (String(c.message) == u"Указанная библиотека не найдена.")
        EXPECT_EQ(Refusal(ui), u"Библиотека: absent.so\nПапка: " + reports::ExternalReportsFolder() +
                                   u"\nПричина: нет файла " + reports::ExternalReportsFolder() + u"absent.so");
      else
        EXPECT_EQ(ui.Shown()[0].Request.Text, c.message);
      EXPECT_EQ(ui.Shown()[0].Request.Caption, c.caption);
      const bool information = c.message[0] == u'Д';
      EXPECT_EQ(ui.Shown()[0].Request.Flags & (MB_ICONINFORMATION | MB_ICONERROR),
                information ? MB_ICONINFORMATION : MB_ICONERROR);
    }
    Lines expected = c.calls;
    for (std::string& line : expected) {
      if (line == "DM") line = DataModuleCall();
      if (line == "REPORT") line = "BuildLossReport " + Stores() + " 1";
    }
    EXPECT_EQ(LibraryCalls(), expected);
    EXPECT_FALSE(Loaded("losses.so"));
    EXPECT_FALSE(Loaded("losses-plain.so"));
    EXPECT_EQ(ui.Beeps(), 0);
  }
}

TEST_F(ExternalReports, AnExceptionOfTheLibraryIsShownAfterTheLibraryIsUnloaded) {
  SetEntry(u"losses.so", u"FailingLossReport", u"");
  TfrmExternalReports* window = Open();
  try {
    window->btnReport->Click();
    ADD_FAILURE() << "the library's error did not pass through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Нет данных об убытках за период");
    EXPECT_FALSE(Loaded("losses.so"));
  }
  EXPECT_EQ(LibraryCalls(), (Lines{"load losses", DataModuleCall(), "FailingLossReport 1", "unload losses"}));

  // A click from the message loop: the application's error display shows it (with its full stop).
  vcl::TUiScript ui;
  Application->Post([window] { window->btnReport->Click(); });
  Application->ProcessMessages();
  EXPECT_EQ(ui.Texts(), std::vector<String>{u"Нет данных об убытках за период."});
  EXPECT_FALSE(Loaded("losses.so"));
}

TEST_F(ExternalReports, AnEmptyListOnlyBeepsButStillAddsAnEntry) {
  TDataSet* entries = Entries();
  while (!entries->IsEmpty()) entries->Delete();
  TfrmExternalReports* window = Open();
  vcl::TUiScript ui;
  window->btnEdit->Click();
  window->btnReport->Click();
  window->btnReportSettings->Click();
  EXPECT_EQ(ui.Beeps(), 3);
  EXPECT_TRUE(ui.Shown().empty());
  EXPECT_TRUE(LibraryCalls().empty());
  // "Удалить" carries nothing.
  window->btnDelete->Click();
  EXPECT_EQ(WindowsMan->Count(), 1);

  window->btnNew->Click();
  ASSERT_EQ(WindowsMan->Count(), 2);
  TMinder* minder = MinderOf(Docked(1));
  ASSERT_NE(minder, nullptr);
  EXPECT_EQ(minder->TableID(), GetTableId(u"External_Reports"));
  EXPECT_EQ(minder->RecordID(), 0);
}

TEST_F(ExternalReports, EditOpensTheCurrentEntrysRecordFormFromTheLocalDirectory) {
  TfrmExternalReports* window = Open();
  ForgetCalls();
  window->btnEdit->Click();
  ASSERT_EQ(WindowsMan->Count(), 2);
  TCustomForm* form = Docked(1);
  TMinder* minder = MinderOf(form);
  ASSERT_NE(minder, nullptr);
  EXPECT_EQ(minder->RecordID(), 1);
  auto* name = dynamic_cast<TcxTextEdit*>(form->FindComponent(u"edtREPORT_NAME"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Text(), u"Сводный отчет по убыткам");
  // The row came from the directory's copy, not from the server.
  EXPECT_EQ(MinderFixture::Calls("GetTableData"), 0);
}

// Only the reports folder's own files, owned by this user and closed to others, are ever loaded.
TEST_F(ExternalReports, LoadsOnlyFromTheReportsFolder) {
  const std::filesystem::path outside = folder_ / "outside";
  std::filesystem::create_directories(outside);
  Install("losses.so", std::string(), outside);
  std::filesystem::create_directories(reportsFolder_ / "sub");
  Install("losses.so", std::string(), reportsFolder_ / "sub");
  std::filesystem::create_symlink(outside / "losses.so", reportsFolder_ / "link.so");
  std::filesystem::create_symlink(reportsFolder_ / "losses.so", reportsFolder_ / "alias.so");

  // A file of the folder that is no library at all.
  {
    std::ofstream text(reportsFolder_ / "notes.so");  // not a library
    text << "not a library\n";
  }
  ::chmod((reportsFolder_ / "notes.so").c_str(), 0644);

  struct Case {
    String library;
    const char16_t* reason;  // null: it loads
  };
  const String folder = reports::ExternalReportsFolder();
  const std::vector<Case> cases = {
      {u"losses.so", nullptr},
      {u"alias.so", nullptr},  // a link to a file of the folder
      {u"../outside/losses.so", u"недопустимое имя библиотеки"},
      {u"..\\outside\\losses.so", u"недопустимое имя библиотеки"},
      {u"sub/losses.so", u"недопустимое имя библиотеки"},
      {rtl::Utf8ToString((outside / "losses.so").string()), u"недопустимое имя библиотеки"},
      {u"link.so", u"указывает за пределы папки внешних отчетов"},  // resolves outside
      {u"..", u"недопустимое имя библиотеки"},
      {u"", u"недопустимое имя библиотеки"},
      {u"libm.so.6", u"нет файла"},  // the loader would find it on its path: never searched
      {u"notes.so", u"файл не является библиотекой"},
  };
  TfrmExternalReports* window = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.library));
    SetEntry(c.library, u"BuildLossReport", u"");
    vcl::TUiScript ui;
    window->btnReport->Click();
    if (c.reason == nullptr) {
      EXPECT_TRUE(ui.Shown().empty());
      EXPECT_EQ(LibraryCalls().size(), 4u);
    } else {
      const String refusal = Refusal(ui);
      EXPECT_TRUE(refusal.starts_with(u"Библиотека: " + c.library + u"\nПапка: " + folder + u"\nПричина: "))
          << rtl::StringToUtf8(refusal);
      EXPECT_TRUE(Has(refusal, c.reason)) << rtl::StringToUtf8(refusal);
      EXPECT_TRUE(LibraryCalls().empty());
    }
  }

  // Writable by others: the folder, or the file.
  for (const auto& [path, mode] : {std::pair{reportsFolder_, 0777}, std::pair{reportsFolder_, 0770},
                                   std::pair{reportsFolder_ / "losses.so", 0666},
                                   std::pair{reportsFolder_ / "losses.so", 0664}}) {
    SCOPED_TRACE(path.string() + " " + std::to_string(mode));
    SetEntry(u"losses.so", u"BuildLossReport", u"");
    const mode_t before = path == reportsFolder_ ? 0700 : 0644;
    ::chmod(path.c_str(), mode);
    vcl::TUiScript ui;
    window->btnReport->Click();
    ::chmod(path.c_str(), before);
    EXPECT_TRUE(Has(Refusal(ui), u"на запись другим пользователям"));
    EXPECT_TRUE(LibraryCalls().empty());
  }

  // A file of another user (only a test run as the system's administrator can give one away).
  const std::filesystem::path given = Install("losses.so", "given.so");
  if (::chown(given.c_str(), 1, 1) == 0) {
    SetEntry(u"given.so", u"BuildLossReport", u"");
    vcl::TUiScript ui;
    window->btnReport->Click();
    EXPECT_TRUE(Has(Refusal(ui), u"принадлежит другому пользователю"));
    EXPECT_TRUE(LibraryCalls().empty());
  }
}

// A folder above the reports folder that others may write lets them move the checked folder away
// and plant another with their library under the same name between the check and the load: such a
// folder is refused; one with the sticky bit (as /tmp) lets nobody move another's entries.
TEST_F(ExternalReports, LoadsOnlyWhenNoFolderAboveTheReportsFolderLetsOthersSwapIt) {
  const std::filesystem::path reports = reportsFolder_.parent_path();  // without the trailing "/"
  const std::filesystem::path parent = reports.parent_path();
  struct stat before {};
  ASSERT_EQ(::stat(parent.c_str(), &before), 0);
  TfrmExternalReports* window = Open();
  const struct {
    mode_t mode;
    bool loads;
  } cases[] = {{0777, false}, {0775, false}, {0757, false}, {01777, true}, {0755, true}};
  for (const auto& c : cases) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    SCOPED_TRACE(parent.string() + " " + mode);
    SetEntry(u"losses.so", u"BuildLossReport", u"");
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    vcl::TUiScript ui;
    window->btnReport->Click();
    ::chmod(parent.c_str(), before.st_mode & 07777);
    if (c.loads) {
      EXPECT_TRUE(ui.Shown().empty());
      EXPECT_EQ(LibraryCalls().size(), 4u);
    } else {
      EXPECT_TRUE(Has(Refusal(ui), u"доступна на запись другим пользователям"));
      EXPECT_TRUE(LibraryCalls().empty());
    }
  }
  // The swap itself, once the folder above is open to others: the planted library is not loaded.
  ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
  std::filesystem::rename(reports, reports.string() + ".checked");
  std::filesystem::create_directories(reports);
  ::chmod(reports.c_str(), 0700);
  Install("losses-plain.so", "losses.so");
  SetEntry(u"losses.so", u"BuildLossReport", u"");
  {
    vcl::TUiScript ui;
    window->btnReport->Click();
    EXPECT_TRUE(Has(Refusal(ui), u"доступна на запись другим пользователям"));
    EXPECT_TRUE(LibraryCalls().empty());
  }
  ::chmod(parent.c_str(), before.st_mode & 07777);
}

TEST_F(ExternalReports, TakesAWindowsLibraryNameAsTheSharedObjectsName) {
  Install("losses.so", "liblosses.so");
  TfrmExternalReports* window = Open();
  for (const char16_t* name : {u"losses.dll", u"losses.DLL"}) {
    SetEntry(name, u"BuildLossReport", u"");
    vcl::TUiScript ui;
    window->btnReport->Click();
    EXPECT_TRUE(ui.Shown().empty());
    EXPECT_EQ(LibraryCalls().size(), 4u);
    EXPECT_FALSE(Loaded("liblosses.so"));
  }
}

// The folder is a setting of the user's; its default lies in the per-user folder, closed to others.
TEST_F(ExternalReports, TheReportsFolderIsASettingWithADefaultInTheUserFolder) {
  struct stat st {};
  ASSERT_EQ(::stat(reportsFolder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(reports::ExternalReportsFolder(), rtl::UserDataDir() + u"ExternalReports/");

  const std::filesystem::path registry = folder_ / "registry";
  std::filesystem::create_directories(registry);
  win::SetRegistryFolder(rtl::Utf8ToString(registry.string()));
  auto settings = std::make_unique<TSystemSettings>(HKEY_CURRENT_USER, kClientSettingsKey);
  SystemSettings = settings.get();
  const std::filesystem::path chosen = folder_ / "Мои отчеты";
  std::filesystem::create_directories(chosen);
  std::filesystem::permissions(chosen, std::filesystem::perms::owner_all);
  Install("losses-plain.so", "losses.so", chosen);
  settings->Write(reports::kExternalReportsFolderSetting, rtl::Utf8ToString(chosen.string()));

  TfrmExternalReports* window = Open();
  window->btnReport->Click();
  EXPECT_EQ(LibraryCalls(), (Lines{"load losses-plain", "BuildLossReport " + Stores() + " 1", "unload losses-plain"}));

  // A folder given relative to wherever the program was started is refused.
  settings->Write(reports::kExternalReportsFolderSetting, u"Мои отчеты");
  vcl::TUiScript ui;
  window->btnReport->Click();
  EXPECT_EQ(Refusal(ui), u"Библиотека: losses.so\nПапка: Мои отчеты/\nПричина: папка внешних отчетов не задана полным "
                         u"путем: \"Мои отчеты/\"");
  EXPECT_TRUE(LibraryCalls().empty());

  SystemSettings = nullptr;
  settings.reset();
  win::SetRegistryFolder(String());
}

// As installed: the demo's entry names the sample, which the package puts into its own folder beside
// the program's libraries. A library missing from the user's folder is taken from there; one the
// user's folder holds comes first, and the installed folder is held to the same rules.
TEST_F(ExternalReports, ALibraryMissingFromTheUsersFolderIsTakenFromTheInstalledOne) {
  const std::filesystem::path installed = folder_ / "usr-lib-vesk-client" / "ExternalReports";
  std::filesystem::create_directories(installed);
  ::chmod(installed.c_str(), 0755);
  Install("losses-plain.so", "losses.so", installed);
  reports::SetInstalledExternalReportsFolder(rtl::Utf8ToString(installed.string()));
  std::filesystem::remove(reportsFolder_ / "losses.so");
  TfrmExternalReports* window = Open();
  {
    vcl::TUiScript ui;
    window->btnReport->Click();
    EXPECT_TRUE(ui.Shown().empty()) << rtl::StringToUtf8(ui.Texts().front());
    EXPECT_EQ(LibraryCalls().front(), "load losses-plain");
  }
  // The user's own copy comes first.
  Install("losses.so");
  {
    vcl::TUiScript ui;
    window->btnReport->Click();
    EXPECT_EQ(LibraryCalls().front(), "load losses");
  }
  // Missing from both: both folders are named.
  SetEntry(u"absent.so", u"BuildLossReport", u"");
  {
    vcl::TUiScript ui;
    window->btnReport->Click();
    EXPECT_EQ(Refusal(ui), u"Библиотека: absent.so\nПапка: " + reports::ExternalReportsFolder() + u", " +
                               rtl::Utf8ToString(installed.string()) + u"/\nПричина: нет такого файла ни в одной из папок");
  }
  // An installed folder that others may write is refused as the user's would be.
  SetEntry(u"losses.so", u"BuildLossReport", u"");
  std::filesystem::remove(reportsFolder_ / "losses.so");
  ::chmod(installed.c_str(), 0777);
  {
    vcl::TUiScript ui;
    window->btnReport->Click();
    ::chmod(installed.c_str(), 0755);
    const String refusal = Refusal(ui);
    EXPECT_TRUE(Has(refusal, u"Папка: " + rtl::Utf8ToString(installed.string()) + u"/\n")) << rtl::StringToUtf8(refusal);
    EXPECT_TRUE(Has(refusal, u"на запись другим пользователям")) << rtl::StringToUtf8(refusal);
    EXPECT_TRUE(LibraryCalls().empty());
  }
  reports::SetInstalledExternalReportsFolder(String());
}

}  // namespace
