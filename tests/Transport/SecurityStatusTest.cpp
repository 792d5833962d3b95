// Security answers: the message, the re-logon, giving up and ending the application, over the whole
// code table, with a scripted user and a fake re-logon.

#include "Transport/RetryBounds.h"
#include "Transport/SecurityStatus.h"

#include "Platform/Vcl/UiScript.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Log/Termination.h"
#include "MessageTable.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A message table, a scripted user, a recorded termination and a fake re-logon.
struct SecurityScope {
  SecurityScope()
      : messages(testing_support::MakeMessages({{100, u"Безопасность"},
                                                {102, u"Сеанс устарел"},
                                                {105, u"Нет прав на операцию"},
                                                {106, u"Пользователь заблокирован"}})),
        mu(messages.get()) {
    MU = &mu;
    SecurityRetryCount = 0;
    utils::SetTerminateProc([this](int status) { terminations.push_back(status); });
  }
  ~SecurityScope() {
    utils::SetTerminateProc({});
    MU = nullptr;
    SecurityRetryCount = 0;
  }

  int Handle(int code, bool retrying = false, const String& extra = String()) {
    return HandleSecurityStatus(code, retrying, extra, TReLogonEvent([this](bool r) {
                                  reLogons.push_back(r);
                                  return reLogonSucceeds;
                                }));
  }

  std::unique_ptr<TdxMemData> messages;
  TMessageUtils mu;
  vcl::TUiScript ui;
  std::vector<int> terminations;
  std::vector<bool> reLogons;
  bool reLogonSucceeds = true;
};

}  // namespace

TEST(Transport, SecurityStatusOverTheWholeCodeTable) {
  SecurityScope s;
  struct Case {
    int code;
    int result;
    bool message;
    int reLogons;
    bool terminates;
  };
  std::vector<Case> cases = {{102, 0, true, 1, false}, {103, 0, true, 1, false}, {104, 0, false, 1, false},
                             {105, 2, true, 0, false}, {106, 1, true, 0, true},  {116, 1, true, 0, true},
                             {117, 0, true, 1, false},
                             // A paused server: said, and the call given up rather than made again.
                             {107, 2, true, 0, false}};
  // Every other code shows its message and asks for nothing.
  for (int code : {-1, 0, 100, 101, 108, 109, 110, 111, 112, 113, 114, 115, 118, 206, 20999})
    cases.push_back({code, 0, true, 0, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SecurityRetryCount = 0;
    s.reLogons.clear();
    s.terminations.clear();
    const std::size_t shownBefore = s.ui.Shown().size();
    EXPECT_EQ(s.Handle(c.code), c.result);
    ASSERT_EQ(s.ui.Shown().size() - shownBefore, c.message ? 1u : 0u);
    if (c.message) {
      const vcl::TDialogRequest& box = s.ui.Shown().back().Request;
      EXPECT_EQ(box.Caption, u"Безопасность");
      EXPECT_EQ(box.Flags, MB_ICONERROR);
    }
    EXPECT_EQ(s.reLogons, std::vector<bool>(c.reLogons, false));
    EXPECT_EQ(s.terminations, c.terminates ? std::vector<int>{kExitSecurityAnswer} : std::vector<int>{});
  }
}

TEST(Transport, SecurityStatusMessageIsTheCatalogueTextWithTheExtraTextBelow) {
  SecurityScope s;
  s.Handle(105, false, u"Таблица «Клиенты»");
  s.Handle(113);
  ASSERT_EQ(s.ui.Shown().size(), 2u);
  EXPECT_EQ(s.ui.Shown()[0].Request.Text, u"Нет прав на операцию    \nТаблица «Клиенты»");
  // No text in the table: the id itself.
  EXPECT_EQ(s.ui.Shown()[1].Request.Text, u"113");
}

TEST(Transport, SecurityStatusCountsThreeReLogonsForTheLifeOfTheProcess) {
  SecurityScope s;
  EXPECT_EQ(s.Handle(102), 0);
  EXPECT_EQ(s.Handle(117), 0);
  // Answers inside a re-logon are not counted, however many.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Handle(117, true), 0);
  EXPECT_EQ(SecurityRetryCount, 2);
  EXPECT_EQ(s.Handle(102), 0);
  EXPECT_EQ(s.reLogons, (std::vector<bool>{false, false, true, true, true, true, true, false}));
  EXPECT_TRUE(s.terminations.empty());

  // The fourth counted answer ends the application without asking to log on; so does any later one.
  s.reLogons.clear();
  EXPECT_EQ(s.Handle(117), 1);
  EXPECT_EQ(s.Handle(102, true), 1);
  EXPECT_TRUE(s.reLogons.empty());
  EXPECT_EQ(s.terminations, (std::vector<int>{kExitSecurityAnswer, kExitSecurityAnswer}));
  // 103 is not counted: it still logs on again.
  EXPECT_EQ(s.Handle(103), 0);
  EXPECT_EQ(s.reLogons.size(), 1u);
}

TEST(Transport, SecurityStatusFailedReLogonEndsTheApplication) {
  SecurityScope s;
  s.reLogonSucceeds = false;
  for (int code : {102, 103, 104, 117}) {
    SCOPED_TRACE(code);
    s.terminations.clear();
    EXPECT_EQ(s.Handle(code), 1);
    EXPECT_EQ(s.terminations, std::vector<int>{kExitSecurityAnswer});
  }
  EXPECT_EQ(s.reLogons.size(), 4u);
  // Without a message table every id shows as its number.
  MU = nullptr;
  s.Handle(105);
  EXPECT_EQ(s.ui.Shown().back().Request.Text, u"105");
  EXPECT_EQ(s.ui.Shown().back().Request.Caption, u"100");
}

TEST(Transport, RepeatBudgetBoundsEachKindOfRepeat) {
  transport::TRepeatBudget budget;
  // One repeat after an answer that asks for nothing: the second such answer fails the call.
  EXPECT_TRUE(budget.TakeAfterSecurityStatus(110));
  EXPECT_FALSE(budget.TakePlain());
  // Re-logons and reconnects have their own, larger allowance.
  for (int i = 0; i < transport::kReLogonRepeatLimit; ++i)
    EXPECT_TRUE(budget.TakeAfterSecurityStatus(i % 2 ? 104 : 103)) << i;
  EXPECT_FALSE(budget.TakeReLogon());
  EXPECT_FALSE(budget.TakeAfterSecurityStatus(117));

  transport::TRepeatBudget fresh;
  EXPECT_TRUE(fresh.TakeAfterSecurityStatus(102));
  EXPECT_TRUE(fresh.TakePlain());
}
