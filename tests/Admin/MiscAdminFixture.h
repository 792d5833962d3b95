#pragma once
// The menu designer, the settlements tree and the directories list over real Ice against the
// double on the demo database, logged on as the demo's administrator, with the administration's
// window classes in the register and the message texts of the server.

#include "../Minder/SaveFixture.h"

#include "Admin/AdminForms.h"
#include "Admin/AdminWindowParts.h"
#include "Admin/DirectoriesList.h"
#include "Admin/MenuDesigner.h"
#include "Admin/Settlements.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Utils/Metadata/MessageUtils.h"
#include "server/Message.h"

#include <memory>

namespace admin_test {

using namespace minder_test;

class MiscAdminFixture : public SaveFixture {
 protected:
  void SetUp() override {
    SaveFixture::SetUp();
    admin::HoldFormClasses();
    RegisterFormClasses();
    UseMessages();
  }
  void TearDown() override {
    CloseAll();
    Demo().double_->ClearScripts();
    MU = nullptr;
    mu_.reset();
    SaveFixture::TearDown();
  }
  void LogOnAs(const String& user, const std::filesystem::path& home = {}) {
    MU = nullptr;
    SaveFixture::LogOnAs(user, home);
    UseMessages();
  }
  void UseMessages() {
    mu_ = std::make_unique<TMessageUtils>(dm_->mdMESSAGES);
    MU = mu_.get();
  }

  // A window of that class opened as the program opens it: made by class name, docked in the
  // main window's panel, its entry operation called.
  template <class W>
  W* OpenWindow(const String& className) {
    TCustomForm* form = CreateFormByClassName(className, nullptr);
    EXPECT_NE(form, nullptr);
    form->SetParent(pnlFrms);
    form->SetAlign(alClient);
    form->SetBorderStyle(bsNone);
    auto* window = dynamic_cast<W*>(form);
    EXPECT_NE(window, nullptr);
    if (auto* table = dynamic_cast<TTableForm*>(form)) table->OpenForm();
    Application->ProcessMessages();
    return window;
  }

  // The next call of the operation is refused as the server refuses a statement.
  void RefuseNext(server::Service service, const std::string& operation, const std::string& text = "Отказ сервера") {
    server::RemoteError e;
    e.kind = server::RemoteError::Kind::Database;
    e.Code = 20006;
    e.DatabaseCode = 20006;
    e.Text = text;
    Demo().double_->ScriptNext(service, operation, server::Answer::Raise(e));
  }

  // The packets the double received for the operation, each as a map of upper-cased names.
  std::vector<std::map<String, String>> Packets(const std::string& operation) const {
    std::vector<std::map<String, String>> out;
    for (const std::string& text : Sent(operation)) {
      AnsiString copy = text;
      TPacker p(&copy);
      std::map<String, String> values;
      for (int i = 0; i < p.Count(); ++i) {
        TPackerParameter* param = p.ParameterAt(i);
        if (param->Type != utils::kPackerBlob) values[UpperCase(param->Name)] = p.GetString(param->Name);
      }
      out.push_back(std::move(values));
    }
    return out;
  }

  static void Click(TComponent* form, const String& name) {
    auto* control = dynamic_cast<TControl*>(form->FindComponent(name));
    ASSERT_NE(control, nullptr) << rtl::StringToUtf8(name);
    control->Click();
  }

  std::unique_ptr<TMessageUtils> mu_;
};

inline String Text(const Variant& v) { return v.IsNull() ? String(u"null") : v.AsString(); }

}  // namespace admin_test
