#pragma once
// The form controller as the program runs it: a demo user's session over real Ice with the start-up's
// loads, the main window's strip and its docking panel, and the controller installed.

#include "../Forms/FormsFixture.h"

#include "App/FormController.h"
#include "App/MainWindow.h"
#include "App/WindowsPanelManager.h"
#include "DynoForms/DataModuleLinks.h"
#include "Forms/ChangesTracer.h"
#include "Minder/FormController.h"
#include "Minder/Minder.h"
#include "App/TableForm.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <algorithm>

namespace minder_test {

using namespace forms_test;

class MinderFixture : public FormsFixture {
 protected:
  void SetUp() override {
    FormsFixture::SetUp();
    LoadDelimiters();
    MakeStrip();
    // The session the rights checks read, as the program connects it.
    dynoforms::ConnectDataModule();
  }

  // What the logon loads beside the directories: the accounting delimiters.
  void LoadDelimiters() {
    TdxMemData* d = dm_->mddirSYSTEM_DELIMITER;
    if (d->FindField(u"SYSTEM_DELIMITER") != nullptr) return;
    d->Close();
    for (const auto& [name, type] : {std::pair{u"SYSTEM_DELIMITER_ID", ftFloat}, std::pair{u"SYSTEM_DELIMITER", ftString}}) {
      TField* f = db::CreateField(type, d);
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(255);
      f->SetDataSet(d);
    }
    d->Open();
    d->Append();
    d->FieldByName(u"SYSTEM_DELIMITER_ID")->SetAsFloat(1);
    d->FieldByName(u"SYSTEM_DELIMITER")->SetAsString(u"Головной офис");
    d->Post();
  }
  void TearDown() override {
    dynoforms::DisconnectDataModule();
    CloseAll();
    strip_.reset();
    delete WindowsMan;
    WindowsMan = nullptr;
    main_.reset();
    FormsFixture::TearDown();
  }

  void LogOnAs(const String& user, const std::filesystem::path& home = {}) {
    CloseAll();
    FormsFixture::LogOnAs(user, home);  // tears the strip down with the old session
    LoadDelimiters();
    if (WindowsMan == nullptr) MakeStrip();
    dynoforms::ConnectDataModule();
  }

  void MakeStrip() {
    main_ = std::make_unique<TForm>(nullptr);
    main_->SetBounds(0, 0, 1200, 800);
    auto* sb = new TScrollBox(main_.get());
    sb->SetParent(main_.get());
    sb->SetBounds(0, 0, 1100, 25);
    // It grows with its tabs, as the main window's does, so that none is cut short; as high as its
    // box, even while empty, so that its tabs are as high as the program's.
    auto* forms = new TPanel(main_.get());
    forms->SetParent(sb);
    forms->SetAutoSize(true);
    forms->Constraints()->SetMinHeight(sb->Height());
    forms->SetHeight(sb->Height());
    auto* arrows = new TPanel(main_.get());
    arrows->SetParent(main_.get());
    auto* back = new TImage(main_.get());
    back->SetParent(arrows);
    auto* forward = new TImage(main_.get());
    forward->SetParent(arrows);
    auto* title = new TLabel(main_.get());
    title->SetParent(main_.get());
    auto* header = new TImage(main_.get());
    header->SetParent(main_.get());
    pnlFrms = new TPanel(main_.get());
    pnlFrms->SetName(u"pnlFrms");
    pnlFrms->SetParent(main_.get());
    pnlFrms->SetBounds(0, 30, main_->ClientWidth(), main_->ClientHeight() - 30);
    main_->Show();
    app::UseRussianGridTexts();  // as the main window does when it is made
    WindowsMan = new TWindowsPanelManager(forms, sb, back, forward, title, header, arrows);
  }

  // Frees every window the controller docked, with its controller.
  void CloseAll() {
    if (WindowsMan == nullptr) return;
    while (WindowsMan->Count() > 0) {
      TCustomForm* form = WindowsMan->Items(0)->Form;
      WindowsMan->RemoveForm(form);
      delete form;
    }
    Application->ProcessMessages();
  }

  app::TFormRequest Request(double tableId, double recordId, int viewMode = 0) {
    app::TFormRequest r;
    r.TableId = tableId;
    r.RecordId = recordId;
    r.ViewMode = viewMode;
    r.Parent = pnlFrms;
    return r;
  }

  // Opens through the controller the program installs.
  void Open(const app::TFormRequest& request) { controller_.OpenForm(request); }
  // The list window of the table, opened as its menu item opens it (named "frm" and the table's
  // name); null when none opened.
  TCustomForm* ShowList(double tableId, const String& tableName) {
    controller_.ShowTable(Request(tableId, -1));
    Application->ProcessMessages();
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (Docked(i)->Name() == u"frm" + tableName) return Docked(i);
    return nullptr;
  }

  TCustomForm* Docked(int index = 0) const {
    return WindowsMan->Count() > index ? WindowsMan->Items(index)->Form : nullptr;
  }
  bool IsOpen(const TCustomForm* form) const {
    for (int i = 0; i < WindowsMan->Count(); ++i)
      if (Docked(i) == form) return true;
    return false;
  }
  // The newest docked window of the class that the test accepts.
  template <class F, class Accept>
  F* NewestDocked(Accept accept) const {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (auto* form = dynamic_cast<F*>(Docked(i)); form != nullptr && accept(*form)) return form;
    return nullptr;
  }
  template <class F>
  int DockedCount() const {
    int n = 0;
    for (int i = 0; i < WindowsMan->Count(); ++i) n += dynamic_cast<F*>(Docked(i)) != nullptr;
    return n;
  }
  static TMinder* MinderOf(TComponent* form) {
    return form != nullptr ? dynamic_cast<TMinder*>(form->FindComponent(u"Minder")) : nullptr;
  }

  int Calls(const std::string& operation) const {
    const auto requests = Demo().double_->Requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const server::Request& r) { return r.operation == operation; }));
  }
  void ForgetCalls() { Demo().double_->ClearRequests(); }

  minder::TFormController controller_;
  std::unique_ptr<TForm> main_;
  std::unique_ptr<TComponent> strip_;
  TPanel* pnlFrms = nullptr;
};

}  // namespace minder_test
