#include "Platform/Vcl/AppEvnts.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/ImgList.h"
#include "Platform/Vcl/TypInfo.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct FilterGuard {
  ~FilterGuard() { Application->OnMessage = nullptr; }
};

}  // namespace

TEST(Vcl, ApplicationMessagesReachTheFilterThenEveryEventsComponent) {
  FilterGuard guard;
  TComponent owner(nullptr);
  std::vector<String> seen;
  auto* first = new TApplicationEvents(&owner);
  auto* second = new TApplicationEvents(&owner);
  const std::uint32_t handOff = RegisterWindowMessage("QuelmMutex");
  EXPECT_EQ(handOff, RegisterWindowMessage("quelmmutex"));
  EXPECT_NE(handOff, RegisterWindowMessage("Other"));
  EXPECT_GE(handOff, 0xC000u);

  bool filterTakes = false;
  Application->OnMessage = TMessageEvent([&](TMsg&, bool& handled) {
    seen.push_back(u"filter");
    handled = filterTakes;
  });
  first->OnMessage = TMessageEvent([&](TMsg& msg, bool& handled) {
    seen.push_back(u"first");
    handled = msg.message == handOff;
  });
  second->OnMessage = TMessageEvent([&](TMsg&, bool&) { seen.push_back(u"second"); });

  PostAppMessage(TMsg{1, 0, 0});
  PostAppMessage(TMsg{handOff, 7, -3});
  Application->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<String>{u"filter", u"first", u"second", u"filter", u"first"}));

  seen.clear();
  filterTakes = true;
  TMsg msg{handOff, 0, 0};
  EXPECT_TRUE(DispatchAppMessage(msg));
  EXPECT_EQ(seen, std::vector<String>{u"filter"});

  // A handler that frees a later component: that one is skipped, nothing dangles.
  seen.clear();
  filterTakes = false;
  first->OnMessage = TMessageEvent([&](TMsg&, bool&) {
    seen.push_back(u"first");
    delete second;
  });
  TMsg plain{2, 0, 0};
  EXPECT_FALSE(DispatchAppMessage(plain));
  EXPECT_EQ(seen, (std::vector<String>{u"filter", u"first"}));

  int activations = 0;
  first->OnActivate = TNotifyEvent([&](TObject* sender) {
    EXPECT_EQ(sender, first);
    ++activations;
  });
  ApplicationActivated();
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(IsPublishedProp(first, u"OnMessage"));
  EXPECT_TRUE(IsPublishedProp(first, u"OnActivate"));
}

TEST(Vcl, ImageListDrawsItsImagesLeavingMaskedPixels) {
  TImageList list(nullptr);
  list.SetSize(4, 4);
  TBitmap picture;
  picture.SetSize(4, 4);
  picture.Fill(clFuchsia);
  picture.SetPixel(1, 1, clRed);
  picture.SetPixel(2, 2, clBlue);
  EXPECT_EQ(list.AddMasked(&picture, clFuchsia), 0);
  TBitmap mask;
  mask.SetSize(4, 4);
  mask.Fill(clWhite);
  mask.SetPixel(0, 0, clBlack);
  EXPECT_EQ(list.Add(&picture, &mask), 1);
  EXPECT_EQ(list.Count(), 2);

  TBitmap target;
  target.SetSize(16, 16);
  target.Fill(clFuchsia);
  target.SetPixel(6, 6, clGreen);
  list.Draw(&target, 5, 5, 0);
  EXPECT_EQ(target.Pixel(6, 6), clRed);
  EXPECT_EQ(target.Pixel(7, 7), clBlue);
  EXPECT_EQ(target.Pixel(5, 5), clFuchsia);  // masked: left as it was

  target.Fill(clWhite);
  list.Draw(&target, 0, 0, 1);
  EXPECT_EQ(target.Pixel(0, 0), clFuchsia);  // the only pixel the mask lets through
  EXPECT_EQ(target.Pixel(1, 1), clWhite);

  TBitmap out;
  EXPECT_TRUE(list.GetBitmap(0, &out));
  EXPECT_EQ(out.Width(), 4);
  EXPECT_EQ(out.Pixel(1, 1), clRed);
  EXPECT_FALSE(list.GetBitmap(2, &out));
  list.Draw(&target, 0, 0, 9);  // out of range draws nothing and does not throw

  list.SetSize(24, 24);  // a new size empties the list
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(GetPropValue(&list, u"Width").AsInteger(), 24);
}

TEST(Vcl, GaugeKeepsItsProgressInsideTheRange) {
  TGauge gauge(nullptr);
  struct Case {
    int min, max, set, progress, percent;
  } cases[] = {{0, 100, 40, 40, 40}, {0, 100, 140, 100, 100}, {0, 100, -5, 0, 0}, {10, 20, 15, 15, 50}, {0, 3, 1, 1, 33}};
  for (const Case& c : cases) {
    gauge.SetMinValue(0);
    gauge.SetMaxValue(1000);
    gauge.SetMinValue(c.min);
    gauge.SetMaxValue(c.max);
    gauge.SetProgress(c.set);
    EXPECT_EQ(gauge.Progress(), c.progress) << c.set;
    EXPECT_EQ(gauge.PercentDone(), c.percent) << c.set;
  }
  gauge.SetMinValue(0);
  gauge.SetMaxValue(10);
  gauge.SetProgress(8);
  gauge.AddProgress(5);
  EXPECT_EQ(gauge.Progress(), 10);
  EXPECT_THROW(gauge.SetMaxValue(-1), EInvalidOperation);
  gauge.SetMaxValue(4);  // a smaller range pulls the progress in
  EXPECT_EQ(gauge.Progress(), 4);
  EXPECT_EQ(GetPropValue(&gauge, u"Progress").AsInteger(), 4);
}

TEST(Vcl, DataModuleRunsCreateOnceAndDestroyWhileItsComponentsExist) {
  std::vector<String> log;
  {
    auto module = std::make_unique<TDataModule>(nullptr);
    module->SetName(u"ReportEnvironment");
    auto* child = new TComponent(module.get());
    child->SetName(u"frxReport");
    module->OnCreate = TNotifyEvent([&](TObject*) { log.push_back(u"create"); });
    module->OnDestroy = TNotifyEvent([&](TObject* sender) {
      auto* self = static_cast<TDataModule*>(sender);
      log.push_back(self->FindComponent(u"frxReport") != nullptr ? u"destroy with child" : u"destroy alone");
    });
    module->DoCreate();
    module->DoCreate();
  }
  EXPECT_EQ(log, (std::vector<String>{u"create", u"destroy with child"}));
}
