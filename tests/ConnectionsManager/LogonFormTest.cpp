// The logon dialog's decisions, with a scripted user: the name and where it comes from, the
// delimiter chosen when the user has exactly one, the language, the new password, and the two
// remembered settings.

#include "UpdateTestSupport.h"

#include "ConnectionsManager/LogonForm.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Text/TextUtils.h"

#include <map>

namespace logon_form_test {

// The main data module with the two tables the dialog shows; delimiters by user name as the server
// would answer them.
class DialogData {
 public:
  DialogData() : module_(new TdmMain(nullptr)) {
    saved_ = dmMain;
    dmMain = module_.get();
    AddFields(dmMain->mddirSYSTEM_DELIMITER, u"System_Delimiter_ID", u"System_Delimiter");
    AddFields(dmMain->mdLANGUAGES, u"LANG_SUPPORTED_ID", u"Caption");
    AddRow(dmMain->mdLANGUAGES, 1, u"Русский");
    AddRow(dmMain->mdLANGUAGES, 2, u"Казахский");
  }
  ~DialogData() { dmMain = saved_; }

  TGetDelimitersEvent Loader() {
    return TGetDelimitersEvent([this](const String& name, TDataSet* table) {
      loads.push_back(name);
      table->Close();
      table->Open();
      for (const auto& [id, text] : delimiters[name]) AddRow(table, id, text);
      return true;
    });
  }

  std::map<String, std::vector<std::pair<double, String>>> delimiters{
      {u"ivanova", {{5, u"Главный офис"}}},
      {u"petrov", {{5, u"Главный офис"}, {7, u"Филиал Шымкент"}}},
      {u"sidorov", {{5, u"Главный офис"}, {7, u"Филиал Шымкент"}}},
  };
  std::vector<String> loads;

 private:
  static void AddRow(TDataSet* table, double id, const String& text) {
    table->Append();
    for (int i = 0; i < table->Fields()->Count(); ++i) {
      TField* field = table->Fields()->Fields(i);
      if (dynamic_cast<TFloatField*>(field) != nullptr)
        field->SetAsFloat(id);
      else if (dynamic_cast<TStringField*>(field) != nullptr)
        field->SetAsString(text);
    }
    table->Post();
  }
  static void AddFields(TdxMemData* table, const char16_t* key, const char16_t* text) {
    auto* id = new TFloatField(table);
    id->SetFieldName(key);
    id->SetDataSet(table);
    auto* caption = new TStringField(table);
    caption->SetFieldName(text);
    caption->SetSize(100);
    caption->SetDataSet(table);
    table->Open();
  }

  std::unique_ptr<TdmMain> module_;
  TdmMain* saved_ = nullptr;
};

// The process's arguments for the scope of one case.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& extra) : saved_(CommandLineArguments()) {
    Set(extra);
  }
  ~Arguments() {
    std::vector<std::string> saved;
    for (std::size_t i = 1; i < saved_.size(); ++i) saved.push_back(rtl::StringToUtf8(saved_[i]));
    Set(saved);
  }

 private:
  static void Set(const std::vector<std::string>& extra) {
    std::vector<const char*> argv{"vesk-client"};
    for (const std::string& a : extra) argv.push_back(a.c_str());
    SetCommandLineArguments(static_cast<int>(argv.size()), argv.data());
  }
  std::vector<String> saved_;
};

// What the user saw when the dialog came up.
struct Seen {
  String caption;
  String name;
  bool nameEnabled = false;
  bool nameReadOnly = false;
  bool delimiterLocked = false;
  Variant delimiter;
  Variant language;
  int panelHeight = 0;
  bool passwordFocused = false;
};

}  // namespace logon_form_test

TEST_F(ConnectionsManager, LogonDialogDecisions) {
  using logon_form_test::Seen;
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    String rememberedName;      // "DistinguishedName" before
    String rememberedLanguage;  // "Language" before
    bool reLogon;
    String name;      // passed in
    double language;  // passed in
    double selected;  // the store's choice passed in
    // What the user does inside the dialog; returns the button pressed last.
    std::function<void(TfrmLogon&)> act;
    // Expected
    bool result;
    String outName;
    bool nameEnabled;
    bool nameReadOnly;
    bool delimiterLocked;
    double outSelected;
    double outLanguage;
    String password;
    String newPassword;
  };
  auto typeAndOk = [](const char16_t* password) {
    return [password](TfrmLogon& f) {
      f.edtPassword->SetText(password);
      f.btnOk->Click();
    };
  };
  const std::vector<Case> cases = {
      {"the remembered name, one delimiter chosen and locked", {}, u"ivanova", u"", false, u"", 0, 0,
       typeAndOk(u"секрет"), true, u"ivanova", true, false, true, 5, 1, u"секрет", u""},
      {"the remembered language is chosen", {}, u"ivanova", u"2", false, u"", 0, 0, typeAndOk(u"p"), true, u"ivanova",
       true, false, true, 5, 2, u"p", u""},
      {"the last /USERNAME: wins, in any case, without blanks; the name is locked",
       {"/USERNAME:ivanova", "/username:  petrov  "}, u"sidorov", u"", false, u"", 0, 0,
       [](TfrmLogon& f) {
         f.dleSYSTEM_DELIMITER_ID->SetEditValue(7.0);
         f.edtPassword->SetText(u"p");
         f.btnOk->Click();
       },
       true, u"petrov", false, false, false, 7, 1, u"p", u""},
      {"a name kept from the last logon is shown locked; the setting is not read", {}, u"ivanova", u"", false, u"sidorov",
       0, 0, typeAndOk(u"p"), true, u"sidorov", false, false, false, 0, 1, u"p", u""},
      {"several delimiters and no choice give 0", {}, u"petrov", u"", false, u"", 0, 0, typeAndOk(u"p"), true, u"petrov",
       true, false, false, 0, 1, u"p", u""},
      {"an unknown name: no delimiter, an editable combo", {}, u"nobody", u"", false, u"", 0, 0, typeAndOk(u"p"), true,
       u"nobody", true, false, false, 0, 1, u"p", u""},
      {"a re-logon keeps name and delimiter and leaves the language unchosen", {"/USERNAME:petrov"}, u"ivanova", u"2",
       true, u"sidorov", 0, 7, typeAndOk(u"p"), true, u"sidorov", false, true, true, 7, 1, u"p", u""},
      {"cancel still writes both settings", {}, u"ivanova", u"2", false, u"", 0, 0,
       [](TfrmLogon& f) {
         f.edtDistinguishedName->SetText(u"petrov");
         f.edtPassword->SetText(u"p");
         f.btnCancel->Click();
       },
       false, u"petrov", true, false, true, 5, 2, u"p", u""},
      {"a confirmed new password", {}, u"ivanova", u"", false, u"", 0, 0,
       [](TfrmLogon& f) {
         f.edtPassword->SetText(u"old");
         f.btnAdditional->Click();
         f.edtNewPassword->SetText(u"new");
         f.edtNewPasswordConfirm->SetText(u"new");
         f.btnOk->Click();
       },
       true, u"ivanova", true, false, true, 5, 1, u"old", u"new"},
      {"a wrong confirmation keeps the dialog open with both emptied", {}, u"ivanova", u"", false, u"", 0, 0,
       [](TfrmLogon& f) {
         f.edtPassword->SetText(u"old");
         f.btnAdditional->Click();
         f.edtNewPassword->SetText(u"new");
         f.edtNewPasswordConfirm->SetText(u"neww");
         f.btnOk->Click();
         EXPECT_EQ(f.ModalResult(), mrNone);
         EXPECT_EQ(f.edtNewPassword->Text(), u"");
         EXPECT_EQ(f.edtNewPasswordConfirm->Text(), u"");
         f.edtNewPassword->SetText(u"new2");
         f.edtNewPasswordConfirm->SetText(u"new2");
         f.btnOk->Click();
       },
       true, u"ivanova", true, false, true, 5, 1, u"old", u"new2"},
      {"hiding the password change asks for no change", {}, u"ivanova", u"", false, u"", 0, 0,
       [](TfrmLogon& f) {
         f.edtPassword->SetText(u"old");
         f.btnAdditional->Click();
         f.edtNewPassword->SetText(u"new");
         f.btnAdditional->Click();
         f.btnOk->Click();
       },
       true, u"ivanova", true, false, true, 5, 1, u"old", u""},
  };

  Application->SetTitle(u"Веск (Сервер - \"Главный\")");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logon_form_test::DialogData data;
    logon_form_test::Arguments arguments(c.arguments);
    settings_->Write(connections::kDistinguishedNameSetting, c.rememberedName);
    settings_->Write(connections::kLanguageSetting, c.rememberedLanguage);
    vcl::TUiScript ui;
    Seen seen;
    ui.OnModal([&](TCustomForm& form) {
      auto& f = dynamic_cast<TfrmLogon&>(form);
      seen = {f.Caption(),
              f.edtDistinguishedName->Text(),
              f.edtDistinguishedName->Enabled(),
              f.edtDistinguishedName->Properties()->ReadOnly(),
              f.dleSYSTEM_DELIMITER_ID->Properties()->ReadOnly() && !f.dleSYSTEM_DELIMITER_ID->TabStop(),
              f.dleSYSTEM_DELIMITER_ID->EditValue(),
              f.dleLANGUAGE_ID->EditValue(),
              f.Panel1->Height(),
              f.edtPassword->Focused()};
      c.act(f);
    });
    String name = c.name;
    String password = u"stale";
    String newPassword = u"stale";
    double language = c.language;
    double selected = c.selected;
    const bool result = connections::RunLogonDialog(*settings_, data.Loader(), name, password, language, newPassword,
                                                    c.reLogon, selected);
    EXPECT_EQ(ui.PendingSteps(), 0);
    EXPECT_EQ(seen.caption, u"Вход в систему (Сервер - \"Главный\")");
    EXPECT_EQ(seen.nameEnabled, c.nameEnabled);
    EXPECT_EQ(seen.nameReadOnly, c.nameReadOnly);
    EXPECT_EQ(seen.delimiterLocked, c.delimiterLocked);
    EXPECT_EQ(seen.panelHeight, 8 + 3 * 27);  // the language row hidden
    EXPECT_EQ(seen.passwordFocused, !seen.name.empty() || c.nameReadOnly);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(name, c.outName);
    EXPECT_EQ(selected, c.outSelected);
    EXPECT_EQ(language, c.outLanguage);
    EXPECT_EQ(password, c.password);
    EXPECT_EQ(newPassword, c.newPassword);
    EXPECT_EQ(settings_->Read(connections::kDistinguishedNameSetting, false), c.outName);
    EXPECT_EQ(settings_->Read(connections::kLanguageSetting, false), FloatToStr(c.outLanguage));
    // The delimiters were asked for the name shown.
    ASSERT_FALSE(data.loads.empty());
    EXPECT_EQ(data.loads.front(), seen.name);
  }
  Application->SetTitle(String());
}

TEST_F(ConnectionsManager, LogonDialogWrongConfirmationIsToldToTheUser) {
  logon_form_test::DialogData data;
  vcl::TUiScript ui;
  ui.OnModal([](TCustomForm& form) {
    auto& f = dynamic_cast<TfrmLogon&>(form);
    f.btnAdditional->Click();
    f.edtNewPassword->SetText(u"a");
    f.edtNewPasswordConfirm->SetText(u"b");
    f.btnOk->Click();
    f.btnCancel->Click();
  });
  String name = u"ivanova", password, newPassword;
  double language = 0, selected = 0;
  EXPECT_FALSE(connections::RunLogonDialog(*settings_, data.Loader(), name, password, language, newPassword, false,
                                           selected));
  ASSERT_EQ(ui.Shown().size(), 1u);
  EXPECT_EQ(ui.Shown()[0].Request.Text, u"Неправильное подтверждение нового пароля");
  EXPECT_EQ(ui.Shown()[0].Request.Caption, u"Внимание");
  EXPECT_EQ(newPassword, u"");
}

TEST_F(ConnectionsManager, LogonDialogAnswersEnterAndEscape) {
  logon_form_test::DialogData data;
  for (WORD key : {VK_RETURN, VK_ESCAPE}) {
    vcl::TUiScript ui;
    ui.OnModal([key](TCustomForm& form) {
      auto& f = dynamic_cast<TfrmLogon&>(form);
      f.edtPassword->SetFocus();
      f.edtPassword->SetText(u"секрет");
      f.edtPassword->KeyDown(key, {});
      if (f.ModalResult() == mrNone) f.SetModalResult(mrAbort);
    });
    String name = u"ivanova", password, newPassword;
    double language = 0, selected = 0;
    bool ok = connections::RunLogonDialog(*settings_, data.Loader(), name, password, language, newPassword, false, selected);
    EXPECT_EQ(ok, key == VK_RETURN);
    if (ok) {
      EXPECT_EQ(password, u"секрет");
    }
  }
}
