#pragma once
// Every bound on calls made again, in one place: the security answers, the client stores and the
// reconnect all read them here. A server that keeps answering the same way must not keep the client
// calling it forever.

namespace transport {

// Re-logons that security codes 102 and 117 may cause in the life of the process, counted outside a
// re-logon; the next such answer ends the application.
inline constexpr int kSecurityReLogonLimit = 3;
// Repeats of one call after an answer that asked for nothing else: the server's checksum answer
// (206) or a security code without an action of its own.
inline constexpr int kPlainRepeatLimit = 1;
// Repeats of one call after a re-logon or a reconnect that succeeded.
inline constexpr int kReLogonRepeatLimit = 3;

// The repeats one call of a store has made so far, and whether another is allowed. A store keeps
// one per call and passes it on to the call it makes again.
class TRepeatBudget {
 public:
  // After the server's checksum answer, or a security answer that HandleSecurityStatus let pass
  // without a re-logon.
  bool TakePlain() { return ++plain_ <= kPlainRepeatLimit; }
  // After a re-logon or a reconnect.
  bool TakeReLogon() { return ++reLogon_ <= kReLogonRepeatLimit; }
  // Whether one more reconnect may be followed by the call made again: asked before reconnecting.
  bool ReLogonLeft() const { return reLogon_ < kReLogonRepeatLimit; }
  // After HandleSecurityStatus answered 0 for this code: which of the two it was.
  bool TakeAfterSecurityStatus(int code);

 private:
  int plain_ = 0;
  int reLogon_ = 0;
};

}  // namespace transport
