// The loading window: its shape after construction, the progress slot it serves, and renewals that
// come from the loading thread while the main thread serves its queue.

#include "App/Loading.h"

#include "Platform/Rtl/Threads.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Serves the main thread's queue until the worker has finished.
void RunOnLoadingThread(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread loader([&] {
    work();
    done = true;
  });
  while (!done) CheckSynchronize(5);
  loader.join();
  CheckSynchronize();
}

}  // namespace

TEST(App, LoadingWindowShowsOnlyTheTitleLineAndTheBar) {
  Application->SetTitle(u"Страхование");
  auto* form = new TfrmLoading(nullptr);
  EXPECT_EQ(form->Text->Caption(), u"Страхование");
  EXPECT_TRUE(form->Text->Visible());
  EXPECT_FALSE(form->Image1->Visible());
  EXPECT_EQ(form->gBar->Top(), 33);
  EXPECT_EQ(form->Height(), 33 + 25 + 2);
  EXPECT_EQ(form->BorderStyle(), bsNone);
  EXPECT_EQ(form->Color(), static_cast<TColor>(15527920));
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(utils::LoadingProgress(), form);
  delete form;
  EXPECT_EQ(utils::LoadingProgress(), nullptr);
}

TEST(App, LoadingThreadMovesTheBarThroughSynchronisedCalls) {
  TfrmLoading form(nullptr);
  std::vector<int> seenOnMain;
  std::atomic<bool> wrongThread{false};
  RunOnLoadingThread([&] {
    utils::ILoadingProgress* slot = utils::LoadingProgress();
    ASSERT_NE(slot, nullptr);
    slot->ShowForm();
    // Each renewal has run on the main thread when it returns.
    for (int step : {10, 25, 30, 40}) {
      slot->AddProgress(step);
      slot->Renew();
      seenOnMain.push_back(form.gBar->Progress());
    }
    slot->SetProgress(0);  // a new logon starts the bar again
    slot->Renew();
    seenOnMain.push_back(form.gBar->Progress());
    slot->SetProgress(250);
    slot->Renew();
    seenOnMain.push_back(form.gBar->Progress());
    slot->CloseForm();
    if (form.Visible()) wrongThread = true;
  });
  EXPECT_EQ(seenOnMain, (std::vector<int>{10, 35, 65, 100, 0, 100}));
  EXPECT_FALSE(wrongThread);
  EXPECT_FALSE(form.Visible());
  // From the main thread the calls run at once.
  form.ShowForm();
  EXPECT_TRUE(form.Visible());
  form.SetProgress(7);
  form.Renew();
  EXPECT_EQ(form.gBar->Progress(), 7);
}
