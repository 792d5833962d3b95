#pragma once
// A session of a demo user with the report stores, the main window's strip and a temporary folder of
// the test's own, for the template list's tests.

#include "../Minder/MinderFixture.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Rtl/Files.h"
#include "Reports/GetReportParameters.h"
#include "Reports/LM.h"
#include "Reports/TemplatesList.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace templates_test {

using namespace minder_test;


// Stands for the template designer: it answers its identity and notes what it was asked.
class TStubDesigner : public TTemplateDesignerForm {
 public:
  using TTemplateDesignerForm::TTemplateDesignerForm;
  void NewTemplate(const String& file) override { calls.push_back(u"new " + IntToStr(file.empty() ? 0 : 1)); }
  void OpenTemplate(const String&, double categoryId, double templateId) override {
    id = templateId;
    calls.push_back(u"open " + FloatToStr(templateId) + u" " + FloatToStr(categoryId));
  }
  void GetIdentity(String& className, double& identity, String& formName) override {
    className = reports::kDesignerClassName;
    identity = id;
    formName = Name();
  }
  double id = 0;
  static inline std::vector<String> calls;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TemplatesList : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    AttachLumar();
    reports::SetReportHost(pnlFrms);
    TStubDesigner::calls.clear();
    RestoreDemoTemplates();
  }
  // The shared demo database's own templates alone, whatever other tests added.
  static void RestoreDemoTemplates() {
    const std::string added = "LM_TEMPLATE_ID > " + std::to_string(Demo().lastTemplate);
    Demo().db.Exec("DELETE FROM LM_TEMPLATE_SQLS WHERE " + added + ";DELETE FROM LM_TEMPLATE_PARAMETERS WHERE " + added +
                   ";DELETE FROM TEMPLATES_ROLES WHERE " + added + ";DELETE FROM LM_TEMPLATES WHERE " + added +
                   ";UPDATE LM_TEMPLATES SET TEMPLATE_NAME = 'Список клиентов' WHERE LM_TEMPLATE_ID = 3");
  }
  // How many templates the tests added.
  std::int64_t AddedTemplates() {
    return Count("SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID > " + std::to_string(Demo().lastTemplate));
  }
  // A logon again tears the session down through this too: the temporary folder stays.
  void TearDown() override {
    reports::SetReportHost(nullptr);
    MinderFixture::TearDown();
    TClientStoreLumar::ReleaseInstance();
  }
  TemplatesList() {
    temp = std::filesystem::temp_directory_path() /
           ("vesk-tmp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(temp);
    std::filesystem::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
  ~TemplatesList() override {
    reports::SetTemplateDesignerFactory({});
    ::unsetenv("TMPDIR");
    std::filesystem::remove_all(temp);
  }
  void AttachLumar() {
    const TSessionHeaderEvent header([this](AnsiString& id) { id = session_; });
    auto lumar = TClientStoreLumar::Create(&info_, &crypto_, TReLogonEvent(), header);
    lumar->attach(manager_.get());
    lumar->activate(manager_.get());
  }
  void LogOnAs(const String& user) {
    TClientStoreLumar::ReleaseInstance();
    MinderFixture::LogOnAs(user);
    AttachLumar();
    reports::SetReportHost(pnlFrms);
  }

  // A list window opened as the main menu opens it.
  TfrmTemplatesList* Open() {
    auto* list = new TfrmTemplatesList(nullptr);
    list->SetParent(pnlFrms);
    list->SetAlign(alClient);
    list->SetBorderStyle(bsNone);
    list->OpenForm();
    Application->ProcessMessages();
    return list;
  }
  int Windows(const String& className) const {
    int n = 0;
    for (int i = 0; i < WindowsMan->Count(); ++i) n += WindowsMan->Items(i)->Form->ClassName() == className;
    return n;
  }
  static std::vector<String> Names(TfrmTemplatesList* list) {
    std::vector<String> names;
    TDataSet* md = list->mdTemplates;
    for (md->First(); !md->Eof(); md->Next()) names.push_back(md->FieldByName(u"Template_Name")->AsString());
    return names;
  }
  static bool Focus(TfrmTemplatesList* list, const String& name) {
    return list->mdTemplates->Locate(u"Template_Name", name, {});
  }
  TfrmGetReportParameters* Dialog() const {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (auto* d = dynamic_cast<TfrmGetReportParameters*>(WindowsMan->Items(i)->Form)) return d;
    return nullptr;
  }
  String Tmp(const std::string& name) const { return rtl::Utf8ToString((temp / name).string()); }
  std::int64_t Count(const std::string& sql) {
    serverdb::Statement st(Demo().db, sql);
    return st.Step() ? st.Int64(0) : -1;
  }

  std::filesystem::path temp;
};

}  // namespace templates_test
