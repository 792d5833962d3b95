// The guarded section of the stores: each kind of failure against each policy, with a scripted
// user, a fake re-logon and a repeat that counts itself.

#include "ConnectionsManager/StoreCall.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Graphics.h"
#include "Platform/Vcl/UiScript.h"
#include "Transport/RemoteMessage.h"
#include "Utils/MessageUtils.h"
#include "Utils/Termination.h"
#include "MessageTable.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace stores;

namespace {

// Checks how RunStoreCall turns an exception raised inside a store call into a result, a message
// box, a reconnect or a repeat, as the policy passed with the call decides. A test builds a policy
// with Policy and hands Scope::Run an action that raises the failure. Run wraps that action in a
// closure that counts its attempts and gives the same closure to RunStoreCall as the repeat. Scope
// also points the process-wide message table and terminate procedure at its own members, so a test
// reads the outcome from the Scope and needs one alive while the call runs.
struct Scope {
  Scope()
      : messages(testing_support::MakeMessages({{-100, u"Общая ошибка"}, {-1, u"Ошибка"}, {100, u"Безопасность"},
                                                {10000, u"Ошибка базы"}, {999999, u"Сервер"}, {500, u"Заголовок 500"},
                                                {20001, u"Нарушение ключа"}})),
        mu(messages.get()) {
    MU = &mu;
    SecurityRetryCount = 0;
    utils::SetTerminateProc([this](int status) { terminations.push_back(status); });
  }
  // The terminate procedure captures this Scope and MU points at its member, so both are cleared
  // before the members go; a later call through either would reach a dead object.
  ~Scope() {
    utils::SetTerminateProc({});
    MU = nullptr;
    SecurityRetryCount = 0;
  }

  // Runs a call that raises the failure the first `failures` times, through the policy.
  bool Run(const TCallPolicy& policy, std::function<void()> raise, int failures = 1) {
    // One budget serves the first attempt and its repeats. Created inside the closure, it would
    // start full again on each repeat and the bound could not be reached.
    transport::TRepeatBudget budget;
    int left = failures;
    std::function<bool()> call;
    // The closure captures `call` itself by reference, which is why the std::function is declared
    // before it is assigned. Its captures are locals of Run, so the repeats have to happen before
    // Run returns.
    call = [&]() -> bool {
      return RunStoreCall(
          policy, TReLogonEvent([this](bool r) {
            reLogons.push_back(r);
            return reLogonSucceeds;
          }),
          budget,
          [&] {
            ++calls;
            // Sampled inside the attempt, because the cursor is back to its default once the call
            // is over.
            cursorInside = Screen->Cursor();
            // With failures = 1 the first attempt raises and a second one succeeds, so a repeated
            // call ends with calls == 2 and true.
            if (left-- > 0) raise();
          },
          call);
    };
    return call();
  }

  // Declared before mu, which is built from messages.get(); members are initialised in this order.
  std::unique_ptr<TdxMemData> messages;
  TMessageUtils mu;
  vcl::TUiScript ui;
  std::vector<int> terminations;
  std::vector<bool> reLogons;
  // Read at the moment of the reconnect, so a test can change it between two runs on the same
  // Scope.
  bool reLogonSucceeds = true;
  int calls = 0;
  TCursor cursorInside = crDefault;
};

TCallPolicy Policy(TUnknownRule rule, bool repeats = true, bool silent20999 = false) {
  TCallPolicy p;
  p.Label = u"TClientStoreDynoforms::GetTableData: ";
  p.Unknown = rule;
  p.Repeats = repeats;
  p.Silent20999 = silent20999;
  return p;
}

// A failing row raises once, so result true with two calls means the policy repeated the call, and
// false with one call means it gave up. The number alone does not decide: 206 is repeated as a
// server UnknownException under A and B, but as Errors::UnknownException it gets the general error
// caption and no repeat. A lost connection under a policy without repeats still reconnects once.
TEST(StoreCall, FailuresByKindAndPolicy) {
  struct Case {
    const char* what;
    TCallPolicy policy;
    std::function<void()> raise;
    bool result;
    int calls;
    String caption;  // empty: no message
    int reLogons;
  } cases[] = {
      {"success", Policy(TUnknownRule::A), [] {}, true, 1, u"", 0},
      {"server 202 under A", Policy(TUnknownRule::A), [] { throw UnknownException(202, u"x"); }, false, 1, u"", 0},
      {"server 206 under A", Policy(TUnknownRule::A), [] { throw UnknownException(206, u"x"); }, true, 2, u"", 0},
      {"server 206 under B", Policy(TUnknownRule::B), [] { throw UnknownException(206, u"x"); }, true, 2, u"", 0},
      {"server 206 under C", Policy(TUnknownRule::C), [] { throw UnknownException(206, u"x"); }, false, 1, u"Сервер", 0},
      {"server 500 under A", Policy(TUnknownRule::A), [] { throw UnknownException(500, u"x"); }, false, 1, u"Заголовок 500", 0},
      {"server 500 under B", Policy(TUnknownRule::B), [] { throw UnknownException(500, u"x"); }, false, 1, u"Сервер", 0},
      {"database", Policy(TUnknownRule::A), [] { throw DatabaseException(20001, 1400, u"ORA"); }, false, 1, u"Ошибка базы", 0},
      {"silent refusal", Policy(TUnknownRule::B, true, true), [] { throw DatabaseException(20999, 0, u""); }, false, 1, u"", 0},
      {"20999 elsewhere", Policy(TUnknownRule::B), [] { throw DatabaseException(20999, 0, u""); }, false, 1, u"Ошибка базы", 0},
      {"lost connection", Policy(TUnknownRule::A),
       [] { throw InternalException("Ice::ConnectionLostException", u"lost"); }, true, 2, u"", 1},
      {"lost, never repeated", Policy(TUnknownRule::C, false),
       [] { throw InternalException("Ice::ConnectionRefusedException", u"refused"); }, false, 1, u"", 1},
      {"other Ice failure", Policy(TUnknownRule::A), [] { throw InternalException("Ice::TimeoutException", u"t"); },
       false, 1, u"", 0},
      {"security 102", Policy(TUnknownRule::A), [] { throw SecurityException(102, u"s"); }, true, 2, u"Безопасность", 1},
      {"security 105", Policy(TUnknownRule::A), [] { throw SecurityException(105, u"s"); }, false, 1, u"Безопасность", 0},
      {"other", Policy(TUnknownRule::A), [] { throw OtherException(kOtherExceptionText); }, false, 1, u"Ошибка", 0},
      {"checksum of the client", Policy(TUnknownRule::A), [] { throw Errors::UnknownException(206, u"crc"); }, false, 1,
       u"Ошибка", 0},
      {"packet error", Policy(TUnknownRule::A), [] { throw Exception(u"Ошибка обработки пакета - "); }, false, 1,
       u"Ошибка", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Scope per row starts the counters at zero and keeps message boxes of earlier rows
    // out of the count.
    Scope s;
    EXPECT_EQ(s.Run(c.policy, c.raise), c.result);
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_EQ(s.cursorInside, crHourGlass);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // Asserted, not just expected, because the next check reads element 0.
    ASSERT_EQ(s.ui.Shown().size(), c.caption.empty() ? 0u : 1u);
    if (!c.caption.empty()) {
      EXPECT_EQ(s.ui.Shown()[0].Request.Caption, c.caption);
    }
    EXPECT_EQ(static_cast<int>(s.reLogons.size()), c.reLogons);
  }
}

// The expected count is one first attempt plus the limit of that kind of failure. A security code
// without an action draws on the plain limit, a lost connection on the reconnect limit.
TEST(StoreCall, RepeatsAreBoundedWhenTheServerKeepsAnsweringTheSame) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    int calls;
  } cases[] = {
      {"checksum answer", [] { throw UnknownException(206, u"x"); }, 1 + transport::kPlainRepeatLimit},
      {"lost connection", [] { throw InternalException("Ice::ConnectionLostException", u"lost"); },
       1 + transport::kReLogonRepeatLimit},
      {"security code without an action", [] { throw SecurityException(110, u"s"); }, 1 + transport::kPlainRepeatLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scope s;
    // A thousand failures outlast the limits, so it is the budget that stops the repeats and not a
    // successful attempt.
    EXPECT_FALSE(s.Run(Policy(TUnknownRule::A), c.raise, 1000));
    EXPECT_EQ(s.calls, c.calls);
  }
}

TEST(StoreCall, TimeOutRuleAndFailedReconnect) {
  Scope s;
  TCallPolicy p = Policy(TUnknownRule::A);
  // The hook raises for the time-out and returns for other Ice failures, so the same policy can go
  // through the ordinary reconnect further down.
  p.OnInternal = [](const InternalException& e) {
    if (e.IceName == "Ice::TimeoutException") throw Exception(u"TimeoutException");
  };
  try {
    s.Run(p, [] { throw InternalException("Ice::TimeoutException", u"t"); });
    ADD_FAILURE() << "no time-out raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TimeoutException");
  }
  EXPECT_EQ(Screen->Cursor(), crDefault);
  // A reconnect that fails ends the application; the call is not made again.
  s.reLogonSucceeds = false;
  s.calls = 0;
  // The action raises once, so a repeat would have succeeded and returned true; false with one
  // call shows that none was made.
  EXPECT_FALSE(s.Run(p, [] { throw InternalException("Ice::ConnectionLostException", u"lost"); }));
  EXPECT_EQ(s.calls, 1);
  EXPECT_FALSE(s.terminations.empty());
}

}  // namespace

namespace {

TEST(StoreCall, StoreReplacedInsideItsOwnOperationIsFreedWhenTheOperationReturns) {
  Scope s;
  struct Store {
    explicit Store(std::vector<int>& log) : log(log) {}
    ~Store() { log.push_back(0); }
    std::vector<int>& log;
  };
  // Declared before the store and outliving it, because the store's destructor writes here.
  std::vector<int> log;
  auto* store = new Store(log);
  // The reconnect inside the call retires the store; it lives on until the call is over.
  EXPECT_TRUE(s.Run(Policy(TUnknownRule::A), [&] {
    // The closure takes over the raw pointer. It must wait for the operation to end: the write
    // through `store` two lines down would otherwise touch freed memory.
    RetireWhenIdle([store] { delete store; });
    EXPECT_TRUE(log.empty());
    store->log.push_back(1);
  }));
  // 1 comes from the body and 0 from the destructor, so the deletion came after the body had
  // finished.
  EXPECT_EQ(log, (std::vector<int>{1, 0}));
  EXPECT_FALSE(TStoreOperationScope::Running());
  // Outside any operation it goes at once.
  RetireWhenIdle([&log] { log.push_back(2); });
  EXPECT_EQ(log.back(), 2);
}

}  // namespace
