#include "Transport/SecurityStatus.h"

#include "Platform/Vcl/Dialogs.h"
#include "Transport/ReLogonDeferral.h"
#include "Transport/RetryBounds.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Log/Termination.h"

#include <atomic>

int SecurityRetryCount = 0;

namespace {

// Read by a store call on another thread (a library's read waits there for the server).
std::atomic<int> g_deferrals{0};

int Terminate() {
  utils::TerminateApplication(kExitSecurityAnswer);
  return kSecurityTerminating;
}

int ReLogon(bool retrying, const TReLogonEvent& reLogon) {
  if (reLogon && reLogon(retrying)) return kSecurityRepeat;
  return Terminate();
}

}  // namespace

int HandleSecurityStatus(int code, bool retrying, const String& extraText, const TReLogonEvent& reLogon) {
  // Inside an external library's call nothing asks the user to log on: the call gives up.
  if (transport::TReLogonDeferral::Active() &&
      (code == kSecurityConnectionLost || code == 102 || code == 103 || code == 117))
    return kSecurityGiveUp;
  if (code != kSecurityConnectionLost) {
    // Before the message table is loaded every id shows as its number.
    TMessageUtils fallback(nullptr);
    TMessageUtils& mu = MU ? *MU : fallback;
    mu.ShowCodedMessage(extraText, MB_ICONERROR, code, 0, utils::kMessageSecurityCaption);
  }
  switch (code) {
    case 102:
    case 117:
      if (SecurityRetryCount >= transport::kSecurityReLogonLimit) return Terminate();
      if (!retrying) ++SecurityRetryCount;
      return ReLogon(retrying, reLogon);
    case 103:
    case kSecurityConnectionLost:
      return ReLogon(retrying, reLogon);
    case 105:
    // A paused server: the call is given up, the session and what the windows show stay.
    case 107:
      return kSecurityGiveUp;
    case 106:
    case 116:
      return Terminate();
    default:
      return kSecurityRepeat;
  }
}

namespace transport {

TReLogonDeferral::TReLogonDeferral() { ++g_deferrals; }
TReLogonDeferral::~TReLogonDeferral() { --g_deferrals; }
bool TReLogonDeferral::Active() { return g_deferrals > 0; }

}  // namespace transport
