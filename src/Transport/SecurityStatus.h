#pragma once
// What the client does with a security answer of the server: show its message, log on again, give
// the call up or end the application.

#include "Platform/Rtl/Events.h"

// The re-logon routine: takes whether the failed call was itself part of a re-logon, returns
// whether the user is logged on again.
using TReLogonEvent = Event<bool(bool Retrying)>;

// Results of HandleSecurityStatus.
inline constexpr int kSecurityRepeat = 0;       // logged on again, or nothing to do: the call is made again
inline constexpr int kSecurityTerminating = 1;  // the application is ending: the call fails
inline constexpr int kSecurityGiveUp = 2;       // the call fails

// Security code of a refused or lost connection, which the stores hand over themselves.
inline constexpr int kSecurityConnectionLost = 104;

// Re-logons caused by codes 102 and 117 outside a re-logon, in the life of the process.
extern int SecurityRetryCount;

// Shows the server's message for the code (not for 104: flags 16, text id = the code, caption id
// 100, the extra text below), then by code: 102 and 117 log on again while fewer than three such
// re-logons have happened and end the application after that; 103 and 104 log on again; 105 gives
// up; 106 and 116 end the application; any other code asks for nothing. A re-logon that fails ends
// the application. Ending the application goes through utils::TerminateApplication and the routine
// returns normally.
int HandleSecurityStatus(int code, bool retrying, const String& extraText, const TReLogonEvent& reLogon);
