#pragma once
// The guarded section of a client store's operation: the hourglass, the trace pair, and what each
// kind of failure leads to — a message, a re-logon or reconnect, the same call made again through
// the store's current instance, or a plain failure. The stores differ only in the policy they pass.

#include "Platform/Rtl/Strings.h"
#include "Transport/ClientExceptions.h"
#include "Transport/RetryBounds.h"
#include "Transport/SecurityStatus.h"

#include <functional>

class TPacker;
class TdxCustomMemData;

namespace stores {

// What a server's UnknownException leads to. A: 202 silent, 206 made again, else its text under its
// code's caption. B: 206 made again, else its text under caption 999999. C: always the text under
// caption 999999.
enum class TUnknownRule { A, B, C };

inline constexpr double kServerTextCaption = 999999;
inline constexpr double kDatabaseCaption = 10000;
inline constexpr int kSilentRefusal = 20999;
inline constexpr int kErrorOk = 16;  // error icon, OK button

struct TCallPolicy {
  // "TClientStoreDynoforms::GetTableData: "; the trace stop of an error adds the error's text.
  String Label;
  // The trace stop after success; the label when empty.
  String DoneLabel;
  bool Hourglass = true;
  TUnknownRule Unknown = TUnknownRule::C;
  // DatabaseException 20999 is a refusal the caller reads without a message.
  bool Silent20999 = false;
  // Made again after a re-logon or reconnect that succeeded (directories, dynamic forms); the other
  // stores only fail and leave the next call to the new store.
  bool Repeats = true;
  // Called for every InternalException that is not a refused or lost connection, and for one whose
  // reconnect did not lead to a repeat; may raise the operation's time-out exception to the caller.
  std::function<void(const InternalException&)> OnInternal;
  // Called for every failure, before its message, with whether a message box follows (the report
  // store keeps a flag of it).
  std::function<void(bool shown)> OnFailure;
};

// Runs body in the guarded section. A failure that asks for the call to be made again runs repeat
// (which reaches the store through its current instance, a reconnect having replaced it) while the
// budget allows, and returns what it returns. Raises only what OnInternal raises.
bool RunStoreCall(const TCallPolicy& policy, const TReLogonEvent& reLogon, transport::TRepeatBudget& budget,
                  const std::function<void()>& body, const std::function<bool()>& repeat);

// A reconnect replaces stores while an operation of one of them is still on the stack (it started
// the reconnect). Such a store is freed only once no store operation runs any more: at once when
// none runs, else when the outermost one returns.
void RetireWhenIdle(std::function<void()> free);

// Marks a store operation as running, for RetireWhenIdle. RunStoreCall opens one itself.
class TStoreOperationScope {
 public:
  TStoreOperationScope();
  ~TStoreOperationScope();
  TStoreOperationScope(const TStoreOperationScope&) = delete;
  TStoreOperationScope& operator=(const TStoreOperationScope&) = delete;
  static bool Running();
};

// Reads table n of a reply into the data set. The reply is read into a scratch table first, so a
// damaged structure or stream raises and leaves the data set as it was.
void ReadReplyTable(TPacker* reply, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);
void ReadReplyTableText(AnsiString* replyText, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);

// Is this Ice failure a refused or lost connection, which a reconnect mends?
bool IsConnectionLoss(const InternalException& e);

}  // namespace stores
