#include "Platform/Vcl/ComponentDump.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

struct FakeBackend : vcl::IWidgetBackend {
  std::vector<String> log;

  struct Peer : vcl::IControlPeer {
    FakeBackend& backend;
    String name;
    Peer(FakeBackend& b, String n) : backend(b), name(std::move(n)) { backend.log.push_back(u"create " + name); }
    ~Peer() override { backend.log.push_back(u"destroy " + name); }
    void SetParent(vcl::IControlPeer* parent) override {
      backend.log.push_back(u"parent " + name + u" " + (parent ? static_cast<Peer*>(parent)->name : String(u"-")));
    }
    void SetBounds(const vcl::TRectI& r) override {
      backend.log.push_back(u"bounds " + name + u" " + IntToStr(r.Left) + u"," + IntToStr(r.Top) + u"," +
                            IntToStr(r.Width) + u"," + IntToStr(r.Height));
    }
    void SetVisible(bool v) override { backend.log.push_back(u"visible " + name + (v ? u" 1" : u" 0")); }
    void SetEnabled(bool) override {}
    void SetText(const String& t) override { backend.log.push_back(u"text " + name + u" " + t); }
    void SetFocus() override { backend.log.push_back(u"focus " + name); }
    void Changed(vcl::TPeerChange what) override {
      if (what == vcl::TPeerChange::Value) backend.log.push_back(u"value " + name);
    }
  };

  std::unique_ptr<vcl::IControlPeer> CreatePeer(TControl& control) override {
    return std::make_unique<Peer>(*this, control.Name());
  }
  bool WaitForEvents() override { return false; }
  void Popup(TPopupMenu&, int, int) override {}

  bool Has(const String& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

String Fixture(const char* name) {
  const char* dir = std::getenv("VESK_TEST_FIXTURES");
  std::ifstream in(std::string(dir ? dir : "tests/fixtures") + "/Vcl/" + name, std::ios::binary);
  return rtl::Utf8ToString(std::string(std::istreambuf_iterator<char>(in), {}));
}

template <class T>
T* Add(TComponent* owner, TWinControl* parent, const char16_t* name) {
  auto* c = new T(owner);
  c->SetName(name);
  if constexpr (std::is_base_of_v<TControl, T>) c->SetParent(parent);
  return c;
}

}  // namespace

TEST(Vcl, PeersFollowTheModelWhenABackendIsInstalled) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetName(u"frm");
  auto* panel = Add<TPanel>(form.get(), form.get(), u"pnl");
  auto* edit = Add<TEdit>(form.get(), panel, u"edt");
  EXPECT_EQ(edit->Peer(), nullptr);  // headless: no peers at all

  FakeBackend backend;
  vcl::SetWidgetBackend(&backend);
  form->Show();
  EXPECT_NE(edit->Peer(), nullptr);
  EXPECT_TRUE(backend.Has(u"create frm"));
  EXPECT_TRUE(backend.Has(u"parent pnl frm"));
  EXPECT_TRUE(backend.Has(u"parent edt pnl"));

  // Changes by code reach the peer; the user's input comes back through the same setter and fires
  // the change event exactly once.
  int changes = 0;
  edit->OnChange = TNotifyEvent([&](TObject*) { ++changes; });
  backend.log.clear();
  edit->SetBounds(5, 6, 70, 21);
  edit->SetText(u"abc");  // as the backend would on the user's typing
  EXPECT_EQ(backend.log, (std::vector<String>{u"bounds edt 5,6,70,21", u"text edt abc"}));
  EXPECT_EQ(changes, 1);

  // A control added to a shown parent gets its peer at once; a destroyed one loses it.
  backend.log.clear();
  auto* label = Add<TLabel>(form.get(), panel, u"lbl");
  EXPECT_NE(label->Peer(), nullptr);
  delete label;
  EXPECT_TRUE(backend.Has(u"destroy lbl"));

  // A freed window's peer goes before its children's: the backend may free their widgets with its own.
  backend.log.clear();
  form.reset();
  EXPECT_EQ(backend.log, (std::vector<String>{u"destroy frm", u"destroy pnl", u"destroy edt"}));
  vcl::SetWidgetBackend(nullptr);
}

TEST(Vcl, ASmallFormMatchesItsExpectedTree) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetName(u"frmClient");
  form->SetCaption(u"Клиент");
  form->SetBounds(0, 0, 400, 300);
  auto* top = Add<TPanel>(form.get(), form.get(), u"pnlTop");
  top->SetCaption(u"");
  top->SetHeight(41);
  top->SetAlign(alTop);
  auto* label = Add<TLabel>(form.get(), top, u"lblName");
  label->SetBounds(8, 12, 0, 0);
  label->SetCaption(u"Фамилия");
  auto* edit = Add<TEdit>(form.get(), top, u"edtName");
  edit->SetBounds(80, 8, 200, 21);
  auto* buttons = Add<TPanel>(form.get(), form.get(), u"pnlButtons");
  buttons->SetCaption(u"");
  buttons->SetHeight(33);
  buttons->SetAlign(alBottom);
  auto* ok = Add<TButton>(form.get(), buttons, u"btnOk");
  ok->SetBounds(226, 4, 75, 25);
  ok->SetCaption(u"OK");
  ok->SetModalResult(mrOk);
  ok->SetTag(1);
  auto* cancel = Add<TButton>(form.get(), buttons, u"btnCancel");
  cancel->SetBounds(306, 4, 75, 25);
  cancel->SetCaption(u"Отмена");
  cancel->SetTabOrder(0);
  auto* body = Add<TPanel>(form.get(), form.get(), u"pnlBody");
  body->SetAlign(alClient);
  body->SetVisible(false);
  Add<TTimer>(form.get(), nullptr, u"tmrRefresh");

  EXPECT_EQ(rtl::StringToUtf8(vcl::DumpComponentTree(*form)), rtl::StringToUtf8(Fixture("SmallForm.txt")));
}
