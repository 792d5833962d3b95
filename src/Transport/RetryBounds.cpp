/*
 * Charges a repeat to the re-logon allowance for codes that HandleSecurityStatus answers with a
 * logon, otherwise to the plain one.
 */
#include "Transport/RetryBounds.h"

#include "Transport/SecurityStatus.h"

namespace transport {

bool TRepeatBudget::TakeAfterSecurityStatus(int code) {
  switch (code) {
    case 102:
    case 103:
    case kSecurityConnectionLost:
    case 117:
      return TakeReLogon();
    default:
      return TakePlain();
  }
}

}  // namespace transport
