#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Rtl/SysUtils.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The undo runs however the block is left: at its end, by an early return, by an error; released,
// it does not run. A failing undo at a normal end is the block's error; while an error is leaving
// the block, that first error is the one the caller sees.
TEST(Rtl, ScopeExitUndoesOnEveryWayOut) {
  std::vector<String> log;
  auto block = [&](int way) {
    rtl::ScopeExit undo([&] { log.push_back(u"undo"); });
    if (way == 1) return;
    if (way == 2) throw Exception(u"сбой");
    if (way == 3) undo.Release();
    log.push_back(u"end");
  };
  block(0);
  block(1);
  EXPECT_THROW(block(2), Exception);
  block(3);
  EXPECT_EQ(log, (std::vector<String>{u"end", u"undo", u"undo", u"undo", u"end"}));

  auto failingUndo = [](bool fail) {
    rtl::ScopeExit undo([] { throw Exception(u"отмена не удалась"); });
    if (fail) throw Exception(u"работа не удалась");
  };
  for (const auto& [fail, expected] : {std::pair{false, u"отмена не удалась"}, std::pair{true, u"работа не удалась"}}) {
    try {
      failingUndo(fail);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
}

// The value holds inside the block, and the old one is back after it, an error or not.
TEST(Rtl, RestoreValueGivesTheOldValueBack) {
  String text = u"своё";
  for (const bool fail : {false, true}) {
    try {
      rtl::RestoreValue<String> hold(text, u"на время");
      EXPECT_EQ(text, u"на время");
      if (fail) throw Exception(u"сбой");
    } catch (const Exception&) {
    }
    EXPECT_EQ(text, u"своё");
  }
}

}  // namespace
