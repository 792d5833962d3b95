// A name holding every Kazakh letter the Russian code page lacks, saved through each of the
// administration's and the report templates' save paths over real Ice against the double, is
// stored letter for letter and comes back whole the way the windows read it again.

#include "MiscAdminFixture.h"

#include "Admin/RoleForm.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "Lumar/ClientStoreLumar.h"
#include "Reports/LM.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace admin_test;

const String kName = u"Әбілқасым ғұңөүһ";

class KazakhSavePaths : public MiscAdminFixture {
 protected:
  void SetUp() override {
    MiscAdminFixture::SetUp();
    // The statements' store, which the template save reaches as the program has it.
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
    folder_ = std::filesystem::temp_directory_path() / ("vesk-kazakh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    CloseAll();
    TClientStoreLumar::ReleaseInstance();
    std::filesystem::remove_all(folder_);
    MiscAdminFixture::TearDown();
  }
  // The rows of a directory as the client loads it anew from the server.
  static String FromDirectory(const char16_t* table, const char16_t* keyField, double key, const char16_t* field) {
    TdxMemData rows(nullptr);
    TClientStoreDirectories* store = TClientStoreDirectories::Instance();
    if (store == nullptr || !store->GetDirectory(&rows, false, admin::DirectoryIdOfTable(table))) return u"<не загружен>";
    if (!rows.Locate(keyField, Variant(key), {})) return u"<нет строки>";
    return rows.FieldByName(field)->AsString();
  }
  String WorkFile(const char* name) const {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary).flush();
    return rtl::Utf8ToString(path.string());
  }
  // A template of the demo loaded into a model of its own, as the template list opens it.
  std::unique_ptr<TdmLM> LoadTemplate(double id, const char* file) {
    auto lm = std::make_unique<TdmLM>(nullptr, nullptr);
    lm->LoadTemplate(WorkFile(file), id);
    lm->LoadTemplateContent();
    return lm;
  }

  std::filesystem::path folder_;
};

TEST_F(KazakhSavePaths, AKazakhNameIsStoredAndReadBackWholeOnEverySavePath) {
  const TKeptTables kept({"SETTLEMENTS", "ROLES", "ROLES_ACTIONS", "ROLES_ACTIONS_FIELDS", "ACCEPT_ACTION_CONDITIONS",
                          "MAIN_MENU_ITEMS", "ROLES_MENU_ACCESS", "LM_TEMPLATES", "LM_TEMPLATE_SQLS",
                          "LM_TEMPLATE_PARAMETERS", "TEMPLATES_ROLES", "DIRECTORIES", "SYS_SEQUENCES"});
  constexpr double kTemplate = 1;
  const double parameter = static_cast<double>(Count("SELECT MIN(PARAMETER_ID) FROM LM_TEMPLATE_PARAMETERS WHERE "
                                                     "LM_TEMPLATE_ID = 1"));
  struct SavePath {
    const char* what;
    std::function<void()> save;
    std::string stored;  // what the server keeps
    std::function<String()> readBack;
  };
  const SavePath paths[] = {
      {"the settlements tree",
       [&] {
         auto* w = OpenWindow<TfrmSettlements>(u"TfrmSettlements");
         ASSERT_NE(w, nullptr);
         TDataSet* t = admin::SharedTable(u"mddirSETTLEMENTS");
         ASSERT_TRUE(t->Locate(u"Settlement_ID", Variant(10.0), {}));
         t->Edit();
         t->FieldByName(u"Settlement")->SetAsString(kName);
         t->Post();
         w->Close();
       },
       "SELECT SETTLEMENT FROM SETTLEMENTS WHERE SETTLEMENT_ID = 10",
       [] { return FromDirectory(u"SETTLEMENTS", u"Settlement_ID", 10, u"Settlement"); }},
      {"the role editor",
       [&] {
         Open(Request(20, 2));
         auto* f = NewestDocked<TfrmRole>([](const TfrmRole& r) { return r.RoleId == 2; });
         ASSERT_NE(f, nullptr);
         f->edtROLE->SetText(kName);
         ASSERT_TRUE(f->SaveRole());
         CloseAll();
       },
       "SELECT ROLE FROM ROLES WHERE ROLE_ID = 2",
       [] { return FromDirectory(u"ROLES", u"Role_ID", 2, u"Role"); }},
      {"the menu designer",
       [&] {
         auto* d = OpenWindow<TfrmMenuDesigner>(u"TfrmMenuDesigner");
         ASSERT_NE(d, nullptr);
         d->Timer->SetEnabled(false);
         d->dbt->FullExpand();
         d->dbt->SetFocusedNode(d->dbt->FindNodeByKeyValue(13));
         d->btnEditClick(nullptr);
         ASSERT_TRUE(d->pnlEdit->Visible());
         d->dleMAIN_MENU_ITEM_CAPTION->SetText(kName);
         d->btnSaveItemClick(nullptr);
         ASSERT_FALSE(d->pnlEdit->Visible());
         ASSERT_TRUE(d->mdMainMenuItems->Locate(u"Main_Menu_Item_ID", Variant(13.0), {}));
         EXPECT_EQ(d->mdMainMenuItems->FieldByName(u"MAIN_MENU_ITEM_CAPTION")->AsString(), kName);
         CloseAll();
       },
       "SELECT MAIN_MENU_ITEM_CAPTION FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = 13",
       [] { return FromDirectory(u"MAIN_MENU_ITEMS", u"Main_Menu_Item_ID", 13, u"MAIN_MENU_ITEM_CAPTION"); }},
      {"the template's name",
       [&] {
         std::unique_ptr<TdmLM> lm = LoadTemplate(kTemplate, "name");
         lm->mdTemplate->Edit();
         lm->mdTemplate->FieldByName(u"TemplateName")->SetAsString(kName);
         lm->mdTemplate->Post();
         lm->XLSBody.SaveToFile(lm->FileName + u".xls");
         lm->FRBody.SaveToFile(lm->FileName + u".fr3");
         lm->PlaintextBody.SaveToFile(lm->FileName + u".jrxml");
         ASSERT_TRUE(lm->SaveTemplate(kTemplate));
       },
       "SELECT TEMPLATE_NAME FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 1",
       [&] { return LoadTemplate(kTemplate, "name-again")->mdTemplate->FieldByName(u"TemplateName")->AsString(); }},
      {"a template parameter's caption",
       [&] {
         std::unique_ptr<TdmLM> lm = LoadTemplate(kTemplate, "parameter");
         ASSERT_TRUE(lm->mdTemplateParameters->Locate(u"Parameter_ID", Variant(parameter), {}));
         lm->mdTemplateParameters->Edit();
         lm->mdTemplateParameters->FieldByName(u"Parameter_Caption")->SetAsString(kName);
         lm->mdTemplateParameters->Post();
         lm->XLSBody.SaveToFile(lm->FileName + u".xls");
         lm->FRBody.SaveToFile(lm->FileName + u".fr3");
         lm->PlaintextBody.SaveToFile(lm->FileName + u".jrxml");
         ASSERT_TRUE(lm->SaveTemplate(kTemplate));
       },
       "SELECT PARAMETER_CAPTION FROM LM_TEMPLATE_PARAMETERS WHERE LM_TEMPLATE_ID = 1 AND PARAMETER_ID = " +
           std::to_string(static_cast<long long>(parameter)),
       [&] {
         std::unique_ptr<TdmLM> lm = LoadTemplate(kTemplate, "parameter-again");
         if (!lm->mdTemplateParameters->Locate(u"Parameter_ID", Variant(parameter), {})) return String(u"<нет строки>");
         return lm->mdTemplateParameters->FieldByName(u"Parameter_Caption")->AsString();
       }},
  };
  for (const SavePath& path : paths) {
    SCOPED_TRACE(path.what);
    path.save();
    Application->ProcessMessages();
    EXPECT_EQ(Stored(path.stored), rtl::StringToUtf8(kName));
    EXPECT_EQ(rtl::StringToUtf8(path.readBack()), rtl::StringToUtf8(kName));
  }
}

}  // namespace
