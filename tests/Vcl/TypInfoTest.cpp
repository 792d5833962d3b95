#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/TypInfo.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Stands for a tracer: replaces a control's handler by name, calls the saved one after its own.
class TTracer : public TObject {
 public:
  explicit TTracer(std::vector<String>& log) : log_(log) {}
  void ControlChanged(TObject* sender) {
    log_.push_back(u"tracer");
    if (saved_) saved_(sender);
  }
  void Hook(TPersistent* control, const String& event) {
    saved_ = GetEventProp<TNotifyEvent>(control, event);
    SetEventProp(control, event, TNotifyEvent(this, &TTracer::ControlChanged));
  }
  void Restore(TPersistent* control, const String& event) { SetEventProp(control, event, saved_); }
  const TNotifyEvent& Saved() const { return saved_; }

 private:
  std::vector<String>& log_;
  TNotifyEvent saved_;
};

}  // namespace

TEST(Vcl, PublishedMembersAreThoseOfTheOriginalClasses) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  auto* button = new TButton(form.get());
  auto* panel = new TPanel(form.get());
  auto* label = new TLabel(form.get());

  struct Case {
    TPersistent* object;
    const char16_t* member;
    bool published;
  };
  for (const Case& c : {
           Case{edit, u"OnChange", true},   Case{edit, u"ReadOnly", true},     Case{edit, u"OnKeyPress", true},
           Case{edit, u"Properties", false}, Case{button, u"OnChange", false}, Case{button, u"OnClick", true},
           Case{button, u"ReadOnly", false}, Case{panel, u"OnKeyDown", false}, Case{panel, u"OnEnter", true},
           Case{panel, u"OnResize", true},  Case{label, u"OnEnter", false},    Case{label, u"OnClick", true},
           Case{label, u"visible", true},   Case{form.get(), u"OnClose", true}, Case{edit, u"Font.Color", true},
           Case{edit, u"Font.Nothing", false}, Case{edit, u"Nothing.Color", false},
       }) {
    EXPECT_EQ(IsPublishedProp(c.object, c.member), c.published)
        << rtl::StringToUtf8(c.object->ClassName()) << "." << rtl::StringToUtf8(c.member);
  }
}

TEST(Vcl, ValuesAreReadAndWrittenByName) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  int changes = 0;
  edit->OnChange = TNotifyEvent([&](TObject*) { ++changes; });

  SetPropValue(edit, u"Text", Variant(String(u"Сумма")));
  EXPECT_EQ(edit->Text(), u"Сумма");
  EXPECT_EQ(changes, 1);  // through the setter, so the change event fires
  SetPropValue(edit, u"Visible", Variant(0));
  EXPECT_FALSE(edit->Visible());
  EXPECT_EQ(GetPropValue(edit, u"visible"), Variant(false));
  SetPropValue(edit, u"Font.Color", Variant(255));
  EXPECT_EQ(edit->Font()->Color(), 255);
  SetPropValue(edit, u"Constraints.MaxWidth", Variant(50));
  EXPECT_EQ(edit->Width(), 50);
  EXPECT_EQ(GetObjectProp(edit, u"Font"), edit->Font());

  EXPECT_THROW(GetPropValue(edit, u"NoSuchMember"), EPropertyError);
  EXPECT_THROW(GetPropValue(edit, u"OnChange"), EPropertyError);  // an event is no value
  EXPECT_THROW(GetMethodProp(edit, u"Text"), EPropertyError);
}

TEST(Vcl, AHandlerIsSavedReplacedAndRestoredByName) {
  std::vector<String> log;
  auto form = std::make_unique<TForm>(nullptr);
  auto* edit = new TEdit(form.get());
  TNotifyEvent own([&log](TObject*) { log.push_back(u"own"); });
  edit->OnChange = own;

  TTracer tracer(log);
  tracer.Hook(edit, u"OnChange");
  EXPECT_TRUE(tracer.Saved() == own);
  EXPECT_TRUE(GetEventProp<TNotifyEvent>(edit, u"OnChange") == TNotifyEvent(&tracer, &TTracer::ControlChanged));
  // Values read by name compare as their events do.
  EXPECT_TRUE(GetMethodProp(edit, u"OnChange") ==
              vcl::TMethodValue::From(TNotifyEvent(&tracer, &TTracer::ControlChanged)));
  EXPECT_FALSE(GetMethodProp(edit, u"OnChange") == vcl::TMethodValue::From(own));
  EXPECT_FALSE(GetMethodProp(edit, u"OnChange") == vcl::TMethodValue::From(TNotifyEvent()));

  edit->SetText(u"x");
  EXPECT_EQ(log, (std::vector<String>{u"tracer", u"own"}));

  tracer.Restore(edit, u"OnChange");
  EXPECT_TRUE(edit->OnChange == own);
  log.clear();
  edit->SetText(u"y");
  EXPECT_EQ(log, (std::vector<String>{u"own"}));

  // Event types must match; untyped values carry any event through.
  EXPECT_THROW(GetEventProp<TKeyEvent>(edit, u"OnChange"), EPropertyError);
  vcl::TMethodValue keyDown = GetMethodProp(edit, u"OnKeyDown");
  EXPECT_FALSE(keyDown.Assigned());
  SetMethodProp(edit, u"OnKeyDown", vcl::TMethodValue::From(TKeyEvent([](TObject*, WORD& key, TShiftState) { key = 0; })));
  EXPECT_EQ(edit->KeyDown(VK_RETURN, {}), 0);
  SetMethodProp(edit, u"OnKeyDown", keyDown);
  EXPECT_FALSE(static_cast<bool>(edit->OnKeyDown));
}
