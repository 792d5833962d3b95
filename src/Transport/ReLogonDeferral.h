#pragma once
// While a deferral lives (a call of an external report library), a lost connection or a session the
// server no longer knows gives the server call up instead of asking the user to log on again inside
// the library's call: the failure goes to the library as its status, and the reconnect and the
// logon come with the program's next server call, after the library has returned.

namespace transport {

class TReLogonDeferral {
 public:
  TReLogonDeferral();
  ~TReLogonDeferral();
  TReLogonDeferral(const TReLogonDeferral&) = delete;
  TReLogonDeferral& operator=(const TReLogonDeferral&) = delete;

  // Whether one lives now (on any thread).
  static bool Active();
};

}  // namespace transport
