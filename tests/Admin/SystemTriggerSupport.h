#pragma once
// The system trigger editor as the administrator meets it: the demo administrator's session over
// real Ice with the start-up's loads and the message texts, the editor opened through the program's
// form controller from the list of system triggers. The trigger tables go back to the demo's rows
// after every test.

#include "../Minder/SaveFixture.h"
#include "AdminPictures.h"

#include "Admin/AdminForms.h"
#include "Admin/SystemTriggerForm.h"
#include "Utils/Metadata/MessageUtils.h"

#include <fstream>
#include <iterator>

namespace admin_test {

using namespace minder_test;

inline constexpr double kTriggersTable = 16;
inline constexpr double kCalcPremium = 4;
inline constexpr double kContractsId = serverdb::demo::kContracts;

class SystemTriggerFixture : public SaveFixture {
 protected:
  static constexpr const char* kKept[] = {"SYSTEM_TRIGGERS", "INPUT_CHECKING_FIELDS", "SYSTEM_TRIGGERS_PARAMETERS",
                                          "SYSTEM_TRIGGERS_ROLES", "DIRECTORIES"};
  void SetUp() override {
    SaveFixture::SetUp();
    admin::HoldFormClasses();
    RegisterFormClasses();
    messages_ = std::make_unique<TMessageUtils>(dm_->mdMESSAGES);
    MU = messages_.get();
    for (const char* table : kKept)
      Demo().db.Exec(std::string("CREATE TEMP TABLE IF NOT EXISTS kept_") + table + " AS SELECT * FROM " + table);
    // A pause of the injected clock notes the frame then on screen: the red flash of a refused value.
    app::SetPause([](int ms) {
      String frame;
      for (int i = 0; i < Screen->FormCount(); ++i)
        if (TCustomForm* f = Screen->Forms(i); f->Color() == static_cast<TColor>(255) && f->Visible())
          frame = IntToStr(f->Width()) + u"x" + IntToStr(f->Height());
      Pauses().push_back(IntToStr(ms) + u" " + frame);
    });
    Pauses().clear();
  }
  void TearDown() override {
    CloseAll();
    app::SetPause(nullptr);
    for (const char* table : kKept)
      Demo().db.Exec(std::string("DELETE FROM ") + table + "; INSERT INTO " + table + " SELECT * FROM kept_" + table);
    MU = nullptr;
    messages_.reset();
    SaveFixture::TearDown();
  }

  static std::vector<String>& Pauses() {
    static std::vector<String> pauses;
    return pauses;
  }

  // The editor of that trigger opened from the list of triggers, as the record browser opens it.
  TfrmSystemTrigger* OpenTrigger(double id) {
    Open(Request(kTriggersTable, id));
    Application->ProcessMessages();
    return NewestDocked<TfrmSystemTrigger>([&](const TfrmSystemTrigger& f) { return f.TriggerId == id; });
  }
  int OpenEditors() const { return DockedCount<TfrmSystemTrigger>(); }
  static double LookupValueOf(const TcxCustomEdit* edit) {
    return edit->IsEditValueNull() ? 0 : edit->EditValue().AsDouble();
  }
  static TWinControl* Focused(TControl* f) { return GetParentForm(f)->ActiveControl(); }

  // The values of one column of a table, in row order, as text.
  static std::vector<String> Column(TDataSet* rows, const char16_t* field) {
    std::vector<String> out;
    if (!rows->Active()) return out;
    for (rows->First(); !rows->Eof(); rows->Next()) out.push_back(rows->FieldByName(field)->AsString());
    return out;
  }

  double FieldIdOf(double table, const std::string& name) const {
    return std::stod(*Stored("SELECT TABLE_FIELD_ID FROM TABLES_FIELDS WHERE TABLE_ID = " + std::to_string(int(table)) +
                             " AND FIELD_NAME = '" + name + "'"));
  }

  std::filesystem::path TempFile(const std::string& name) const { return folder_ / name; }
  static AnsiString ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return AnsiString(std::istreambuf_iterator<char>(in), {});
  }

  // Writes the window's trigger to a file of that name, as the user chooses it.
  AnsiString WriteFile(TfrmSystemTrigger& f, const std::string& name) {
    const std::filesystem::path path = TempFile(name);
    ui_.ChooseFile(rtl::Utf8ToString(path.string()));
    f.btnSaveTrigger->Click();
    return ReadBytes(path);
  }
  void ReadFile(TfrmSystemTrigger& f, const std::string& name, const AnsiString& bytes) {
    const std::filesystem::path path = TempFile(name);
    std::ofstream(path, std::ios::binary) << bytes;
    ui_.ChooseFile(rtl::Utf8ToString(path.string()));
    f.btnLoadTrigger->Click();
  }
  static std::vector<String> WatchedNames(TfrmSystemTrigger& f) {
    std::vector<String> out;
    for (const String& id : Column(f.mdInputCheckingFields, u"Table_Field_ID")) out.push_back(GetFieldName(StrToFloat(id)));
    return out;
  }

  // A new value trigger on the contracts as the administrator writes it: one watched field and one
  // parameter, added while the type still showed the parameters.
  static constexpr const char16_t* kCheckRateBody =
      u"BEGIN\r\n  IF :NEW.INSURED_AMOUNT < 0 THEN\r\n    raise_application_error(-20001, 'Сумма');\r\n  END IF;\r\nEND;";
  static void FillValueTrigger(TfrmSystemTrigger& f) {
    f.dleTABLE_ID->UserSetEditValue(Variant(GetTableId(u"CONTRACTS")));
    f.dleSYSTEM_TRIGGER_TYPE_ID->UserSetEditValue(Variant(12.0));
    f.btnAddParameter->Click();
    f.mdParameters->Edit();
    f.mdParameters->FieldByName(u"Parameter_Name")->SetAsString(u"P_RATE");
    f.mdParameters->FieldByName(u"Parameter_Caption")->SetAsString(u"Тариф, %");
    f.mdParameters->FieldByName(u"Data_Type_ID")->SetAsFloat(6);
    f.mdParameters->Post();
    f.dleSYSTEM_TRIGGER_TYPE_ID->UserSetEditValue(Variant(8.0));
    ASSERT_TRUE(f.mdTableFields->Locate(u"Field_Name", Variant(String(u"INSURED_AMOUNT")), {}));
    f.btnAdd->Click();
    f.edtSYSTEM_TRIGGER->UserSetEditValue(Variant(String(u"Проверка тарифа")));
    f.edtSYSTEM_TRIGGER_NAME->UserSetEditValue(Variant(String(u"check_rate")));
    f.memSYSTEM_TRIGGER_BODY->SetText(kCheckRateBody);
  }

  std::unique_ptr<TMessageUtils> messages_;
};

// Compares bytes with their golden file in the administration's fixtures; VESK_UPDATE_DUMPS rewrites it.
inline void ExpectTriggerGolden(const std::string& actual, const std::string& name) {
  const std::filesystem::path path = AdminFixturePath(name);
  if (std::getenv("VESK_UPDATE_DUMPS") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden " << path << "; run with VESK_UPDATE_DUMPS=1 to write it";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), actual) << name;
}

}  // namespace admin_test
