#include "ConnectionsManager/StoreCall.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Graphics.h"
#include "Transport/RemoteMessage.h"
#include "Utils/DataSetPacket.h"
#include "Utils/Log.h"
#include "Utils/MemDataFast.h"
#include "Utils/Packer.h"
#include "Utils/MessageUtils.h"
#include "Utils/Trace.h"

#include <mutex>
#include <vector>

namespace stores {

namespace {

// The default cursor comes back on every way out, before any message.
class THourglass {
 public:
  explicit THourglass(bool on) : on_(on) {
    if (on_) Screen->SetCursor(crHourGlass);
  }
  ~THourglass() { Restore(); }
  void Restore() {
    if (on_) Screen->SetCursor(crDefault);
    on_ = false;
  }

 private:
  bool on_;
};

void ShowText(const String& text, double caption) {
  if (MU != nullptr) MU->ShowTextWithCaptionId(text, kErrorOk, caption);
}

void ShowGeneralError() {
  if (MU != nullptr) MU->ShowMessageById(kErrorOk, -100, -1);
}

// A repeat that the budget refuses ends the call as a failure, with a record of why.
bool RepeatIfAllowed(const TCallPolicy& policy, bool allowed, const std::function<bool()>& repeat) {
  if (allowed) return repeat();
  WriteLog(policy.Label + u"повтор", u"Вызов повторялся слишком часто и завершен с ошибкой", llError);
  return false;
}

std::mutex& RetiredLock() {
  static std::mutex lock;
  return lock;
}
int runningOperations = 0;
std::vector<std::function<void()>>& Retired() {
  static std::vector<std::function<void()>> retired;
  return retired;
}

}  // namespace

void RetireWhenIdle(std::function<void()> free) {
  {
    std::lock_guard<std::mutex> guard(RetiredLock());
    if (runningOperations > 0) {
      Retired().push_back(std::move(free));
      return;
    }
  }
  free();
}

TStoreOperationScope::TStoreOperationScope() {
  std::lock_guard<std::mutex> guard(RetiredLock());
  ++runningOperations;
}

TStoreOperationScope::~TStoreOperationScope() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> guard(RetiredLock());
    if (--runningOperations == 0) due.swap(Retired());
  }
  for (auto& free : due) {
    try {
      free();
    } catch (...) {
      // A store's destructor that fails must not end the call that freed it.
    }
  }
}

bool TStoreOperationScope::Running() {
  std::lock_guard<std::mutex> guard(RetiredLock());
  return runningOperations > 0;
}

void ReadReplyTable(TPacker* reply, TdxCustomMemData* dataSet, int tableNumber, bool disableControls) {
  {
    TdxMemDataFast scratch(nullptr);
    GetDataSetFromPacket(reply, &scratch, tableNumber, false);
  }
  GetDataSetFromPacket(reply, dataSet, tableNumber, disableControls);
}

void ReadReplyTableText(AnsiString* replyText, TdxCustomMemData* dataSet, int tableNumber, bool disableControls) {
  TPacker reply(replyText);
  reply.AutoUpdate = false;
  ReadReplyTable(&reply, dataSet, tableNumber, disableControls);
}

bool IsConnectionLoss(const InternalException& e) {
  return e.IceName == "Ice::ConnectionRefusedException" || e.IceName == "Ice::ConnectionLostException";
}

bool RunStoreCall(const TCallPolicy& policy, const TReLogonEvent& reLogon, transport::TRepeatBudget& budget,
                  const std::function<void()>& body, const std::function<bool()>& repeat) {
  TStoreOperationScope running;
  TraceStart(policy.Label);
  auto failed = [&](bool shown) {
    if (policy.OnFailure) policy.OnFailure(shown);
  };
  try {
    {
      THourglass hourglass(policy.Hourglass);
      body();
    }
    TraceStop(policy.DoneLabel.empty() ? policy.Label : policy.DoneLabel);
    return true;
  } catch (const SecurityException& e) {
    TraceStop(policy.Label + e.Message());
    failed(e.Code != kSecurityConnectionLost);
    const int result = HandleSecurityStatus(e.Code, false, String(), reLogon);
    if (result == kSecurityRepeat && policy.Repeats)
      return RepeatIfAllowed(policy, budget.TakeAfterSecurityStatus(e.Code), repeat);
    return false;
  } catch (const UnknownException& e) {
    TraceStop(policy.Label + e.Message());
    if (policy.Unknown != TUnknownRule::C && e.Code == kChecksumErrorCode)
      return RepeatIfAllowed(policy, budget.TakePlain(), repeat);
    if (policy.Unknown == TUnknownRule::A && e.Code == kCyclicEncryptionCode) {
      failed(false);
      return false;
    }
    failed(true);
    ShowText(e.Text, policy.Unknown == TUnknownRule::A ? static_cast<double>(e.Code) : kServerTextCaption);
    return false;
  } catch (const DatabaseException& e) {
    TraceStop(policy.Label + e.Message());
    const bool silent = policy.Silent20999 && e.Code == kSilentRefusal;
    failed(!silent);
    if (!silent && MU != nullptr) MU->ShowCodedMessage(e.Text, kErrorOk, e.Code, e.DatabaseCode, kDatabaseCaption);
    return false;
  } catch (const InternalException& e) {
    TraceStop(policy.Label + e.Message());
    if (IsConnectionLoss(e)) {
      failed(true);
      const int result = HandleSecurityStatus(kSecurityConnectionLost, false, String(), reLogon);
      if (result == kSecurityRepeat && policy.Repeats) return RepeatIfAllowed(policy, budget.TakeReLogon(), repeat);
      if (result != kSecurityRepeat && policy.Repeats) return false;
    }
    if (policy.OnInternal) policy.OnInternal(e);
    if (!IsConnectionLoss(e)) failed(false);
    return false;
  } catch (const OtherException& e) {
    TraceStop(policy.Label + e.Message());
    failed(true);
    ShowGeneralError();
    return false;
  } catch (...) {
    TraceStop(policy.Label + u" unknown error");
    failed(true);
    ShowGeneralError();
    return false;
  }
}

}  // namespace stores
