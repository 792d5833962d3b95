#include "Platform/Rtl/Events.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Recorder : public TObject {
 public:
  explicit Recorder(String name) : name_(std::move(name)) {}
  String ClassName() const override { return u"Recorder"; }
  void Click(TObject*) { calls.push_back(name_ + u".Click"); }
  void Other(TObject*) { calls.push_back(name_ + u".Other"); }
  int Twice(int v) const { return 2 * v; }

  static inline std::vector<String> calls;

 private:
  String name_;
};

class Derived : public Recorder {
 public:
  using Recorder::Recorder;
};

void FreeHandler(TObject*) { Recorder::calls.push_back(u"free"); }

TEST(Rtl, EventHandlerSavedReplacedRestoredAndCompared) {
  Recorder::calls.clear();
  Recorder a(u"a"), b(u"b");
  TNotifyEvent onClick(&a, &Recorder::Click);

  // Someone takes the event over and later puts the original back.
  const TNotifyEvent saved = onClick;
  onClick = TNotifyEvent(&b, &Recorder::Click);
  EXPECT_FALSE(onClick == saved);
  onClick(&a);
  onClick = saved;
  onClick(&a);
  EXPECT_EQ(Recorder::calls, (std::vector<String>{u"b.Click", u"a.Click"}));

  // "Is this already my handler?" holds for a freshly made pair, not for another method or object.
  EXPECT_TRUE(onClick == TNotifyEvent(&a, &Recorder::Click));
  EXPECT_FALSE(onClick == TNotifyEvent(&a, &Recorder::Other));
  EXPECT_FALSE(onClick == TNotifyEvent(&b, &Recorder::Click));
  EXPECT_EQ(onClick.Object(), &a);
  Derived d(u"d");
  EXPECT_TRUE(TNotifyEvent(&d, &Recorder::Click) == TNotifyEvent(static_cast<Recorder*>(&d), &Recorder::Click));
  EXPECT_TRUE(TNotifyEvent(&FreeHandler) == TNotifyEvent(&FreeHandler));
  EXPECT_FALSE(TNotifyEvent(&FreeHandler) == onClick);
}

TEST(Rtl, EventEmptinessAndCallables) {
  TNotifyEvent none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none == TNotifyEvent(nullptr));
  EXPECT_THROW(none(nullptr), EInvalidOperation);
  Recorder* nobody = nullptr;
  EXPECT_FALSE(TNotifyEvent(nobody, &Recorder::Click));

  // A callable without identity equals only its own copies; with an identity, every event of it.
  int hits = 0;
  TNotifyEvent lambda = [&](TObject*) { ++hits; };
  const TNotifyEvent copy = lambda;
  EXPECT_TRUE(copy == lambda);
  EXPECT_FALSE(lambda == TNotifyEvent([&](TObject*) { ++hits; }));
  copy(nullptr);
  EXPECT_EQ(hits, 1);
  int key = 0;
  EXPECT_TRUE(TNotifyEvent([](TObject*) {}, &key) == TNotifyEvent([&](TObject*) { ++hits; }, &key));
  EXPECT_FALSE(TNotifyEvent([](TObject*) {}, &key) == none);

  // Arguments by reference reach the handler as such; results come back; const methods work.
  Event<void(TObject*, char16_t&)> onKey = [](TObject*, char16_t& k) { k = 0; };
  char16_t pressed = u'\r';
  onKey(nullptr, pressed);
  EXPECT_EQ(pressed, 0);
  const Recorder r(u"r");
  Event<int(int)> twice(&r, &Recorder::Twice);
  EXPECT_EQ(twice(21), 42);
}

}  // namespace

namespace {

TEST(Rtl, HandlerMayFreeTheEventsOwner) {
  struct Owner {
    TNotifyEvent OnClick;
  };
  auto* owner = new Owner;
  bool ran = false;
  owner->OnClick = TNotifyEvent([&owner, &ran](TObject*) {
    delete owner;  // the handler outlives its owner's destruction
    owner = nullptr;
    ran = true;
  });
  owner->OnClick(nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(owner, nullptr);
}

}  // namespace
