// Ending the application on a fatal answer: the message loop is asked to stop and main() gets a
// non-zero exit status; from another thread the request waits for the main thread.

#include "Utils/Log/Termination.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Forms.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Leaves the application able to run its loop again.
struct TerminationScope {
  ~TerminationScope() {
    Application->ResetTerminated();
    utils::ResetApplicationExitStatus();
  }
};

}  // namespace

TEST(Utils, TerminationStopsTheLoopAndKeepsTheFirstExitStatus) {
  TerminationScope scope;
  EXPECT_EQ(utils::ApplicationExitStatus(), 0);
  utils::TerminateApplication(kExitSecurityAnswer);
  EXPECT_TRUE(Application->Terminated());
  utils::TerminateApplication(9);
  EXPECT_EQ(utils::ApplicationExitStatus(), kExitSecurityAnswer);
}

TEST(Utils, TerminationFromAnotherThreadReachesTheMainThread) {
  TerminationScope scope;
  std::thread loading([] { utils::TerminateApplication(kExitSecurityAnswer); });
  loading.join();
  EXPECT_EQ(utils::ApplicationExitStatus(), kExitSecurityAnswer);
  EXPECT_FALSE(Application->Terminated());
  CheckSynchronize();
  EXPECT_TRUE(Application->Terminated());
}

TEST(Utils, TerminationProcedureCanBeReplaced) {
  TerminationScope scope;
  int asked = 0;
  utils::SetTerminateProc([&](int status) { asked = status; });
  utils::TerminateApplication(kExitSecurityAnswer);
  utils::SetTerminateProc({});
  EXPECT_EQ(asked, kExitSecurityAnswer);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_EQ(utils::ApplicationExitStatus(), 0);
}
