#include "ConnectionsManager/ClientRemoteObjectStore.h"

#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Transport/ReLogonDeferral.h"
#include "Transport/RetryBounds.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Log/Log.h"
#include "Utils/Log/Trace.h"

#include <atomic>
#include <mutex>

namespace clients {

namespace {

// The repeat budget a call hands to the same call made again through Instance, so that the bounds
// hold across the stores a reconnect replaces.
thread_local transport::TRepeatBudget* inheritedBudget = nullptr;
// Re-logons that a store call started on this thread and that still run.
thread_local int reLogonDepth = 0;

// The cursor the calls last asked for, and whether an apply of it waits in the main thread's queue.
std::atomic<TCursor> wantedCursor{crDefault};
std::atomic<bool> cursorApplyQueued{false};

// The screen belongs to the main thread. Another thread's changes reach it through one queued apply
// at a time, which shows the latest asked for: the two changes of each call need not each wake the
// main thread. While the main thread polls its queue (the loading), the apply waits for its next look.
void SetScreenCursor(TCursor cursor) {
  wantedCursor.store(cursor);
  if (rtl::IsMainThread()) {
    Screen->SetCursor(cursor);
    return;
  }
  if (cursorApplyQueued.exchange(true)) return;
  TThread::QueueUnhurried([] {
    // Cleared before reading: a change made after the read queues an apply of its own.
    cursorApplyQueued.store(false);
    Screen->SetCursor(wantedCursor.load());
  });
}

// The hourglass where the operation shows it; the default cursor on every way out.
class CursorScope {
 public:
  explicit CursorScope(bool hourglass) {
    if (hourglass) SetScreenCursor(crHourGlass);
  }
  ~CursorScope() { SetScreenCursor(crDefault); }
  CursorScope(const CursorScope&) = delete;
  CursorScope& operator=(const CursorScope&) = delete;
};

TMessageUtils& Messages() {
  // Before the message table is loaded every id shows as its number.
  static thread_local TMessageUtils fallback(nullptr);
  return MU ? *MU : fallback;
}

void ShowText(const String& text, double captionId) { Messages().ShowTextWithCaptionId(text, MB_ICONERROR, captionId); }

bool IsLostConnection(const AnsiString& iceName) {
  return iceName == "Ice::ConnectionRefusedException" || iceName == "Ice::ConnectionLostException";
}

bool IsReLogonCode(int code) { return code == 102 || code == 103 || code == 117 || code == kSecurityConnectionLost; }

// The re-logon callback, marked as running on this thread.
TReLogonEvent Marked(const TReLogonEvent& reLogon) {
  if (!reLogon) return reLogon;
  return TReLogonEvent([reLogon](bool retrying) {
    ++reLogonDepth;
    struct Leave {
      ~Leave() { --reLogonDepth; }
    } leave;
    return reLogon(retrying);
  });
}

void CheckReplyFlags(const TRemoteMessage& reply, const TStoreCall& call, bool sealedRequest) {
  // A protected session's encrypted request has its answer encrypted too: a plain one was not
  // written by the server holding the key.
  if (sealedRequest && call.DecryptReply && !reply.Encrypted)
    throw Errors::UnknownException(kDecryptionFailedCode, u"Ответ сервера не зашифрован, а запрос был зашифрован");
  if (reply.Encrypted && !call.DecryptReply)
    throw EBadReply(u"Ответ сервера зашифрован, а операция ждёт открытый ответ");
  if (reply.Compressed && !call.DecompressReply) throw EBadReply(u"Ответ сервера сжат, а операция ждёт несжатый ответ");
}

// The message of the failure, as the trace stop names it.
String ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (...) {
    return u" unknown error";
  }
}

// A refusal of the server (rights, a check of the data) is a warning; anything else that failed is an
// error. Either names the operation, so that a refused call can be found in the log.
void LogCallFailure(const String& operation, const std::exception_ptr& error) {
  int level = llError;
  String text;
  try {
    std::rethrow_exception(error);
  } catch (const SecurityException& e) {
    level = llWarning;
    text = u"SecurityException " + IntToStr(e.Code) + u": " + e.Text;
  } catch (const UnknownException& e) {
    level = llWarning;
    text = u"UnknownException " + IntToStr(e.Code) + u": " + e.Text;
  } catch (const DatabaseException& e) {
    if (e.Code == kSilentDatabaseCode) level = llWarning;
    text = u"DatabaseException " + IntToStr(e.Code) + u"/" + IntToStr(e.DatabaseCode) + u": " + e.Text;
  } catch (const Exception& e) {
    text = e.ClassName() + u": " + e.Message();
  } catch (...) {
    text = u"unknown error";
  }
  WriteLog(operation, text, level);
}

std::mutex noteMutex;
String failureNote;
thread_local bool rightsRefused = false;
thread_local bool answeredRefusal = false;

}  // namespace

String FailureWords(const AnsiString& iceName) {
  if (iceName == "Ice::ConnectionRefusedException" || iceName == "Ice::ConnectTimeoutException")
    return u"сервер недоступен";
  if (iceName == "Ice::ConnectionLostException") return u"соединение с сервером потеряно";
  if (iceName == "Ice::TimeoutException") return u"сервер не ответил вовремя";
  return u"связь с сервером нарушена";
}

bool InsideReLogon() { return reLogonDepth > 0; }

void NoteFailure(const String& why) {
  std::lock_guard lock(noteMutex);
  failureNote = why;
}

String TakeFailureNote() {
  std::lock_guard lock(noteMutex);
  return std::exchange(failureNote, String());
}

bool TakeRightsRefusal() { return std::exchange(rightsRefused, false); }

bool TakeAnsweredRefusal() { return std::exchange(answeredRefusal, false); }

void ShowClientFailure(const String& text, const String& technical) {
  WriteLog(text, technical, llError);
  Application->MessageBox(text, ClientFailureCaption(), MB_OK | MB_ICONERROR);
}

namespace {
std::atomic<bool> saveKeysKept{false};
}  // namespace

void NoteSaveKeysKept(bool kept) { saveKeysKept = kept; }
bool SaveKeysKept() { return saveKeysKept; }

std::optional<bool> AskBeforeRepeatingSave(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const InternalException& e) {
    // A refused connection never took the save; inside a re-logon the outer call decides.
    if (e.IceName != "Ice::ConnectionLostException" || InsideReLogon() || SaveKeysKept()) return std::nullopt;
    WriteLog(u"Ответ на сохранение потерян", e.Message(), 0);
    NoteFailure(FailureWords(e.IceName));
    const int answer = Application->MessageBox(kSaveReplyLostText, ClientFailureCaption(),
                                               MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDYES) return std::nullopt;
    return false;
  } catch (...) {
    return std::nullopt;
  }
}

String ClientFailureCaption() {
  const String title = Application->Title();
  return title.empty() ? String(u"Ошибка") : title;
}

std::unique_ptr<TPacker> ReplyPacket(AnsiString& data) {
  auto packer = std::make_unique<TPacker>(&data);
  if (!packer->ErrorText().empty()) throw EBadReply(packer->ErrorText());
  return packer;
}

std::unique_ptr<TPacker> ReplyPacket(AnsiString&& data) {
  auto packer = std::make_unique<TPacker>(std::move(data));
  if (!packer->ErrorText().empty()) throw EBadReply(packer->ErrorText());
  return packer;
}

AnsiString RequestPacket(const std::function<void(TPacker&)>& fill) {
  AnsiString text;
  TPacker packet(&text);
  fill(packet);
  return packet.GetPacket();
}

bool Exchange(const char16_t* className, const TStoreCall& call, const TStoreLinks& links,
              const std::function<AnsiString()>& request, const std::function<TRemoteMessage(TRemoteMessage)>& send,
              const std::function<void(TRemoteMessage& reply)>& read, const std::function<bool()>& repeat) {
  transport::TRepeatBudget own;
  transport::TRepeatBudget* budget = inheritedBudget ? inheritedBudget : &own;
  inheritedBudget = nullptr;

  const String label = String(className) + u"::" + call.Operation + u": ";
  auto stop = [&label](const String& what) { TraceStop(label + what); };
  auto again = [&]() {
    if (!repeat) return false;
    inheritedBudget = budget;
    struct Clear {
      ~Clear() { inheritedBudget = nullptr; }
    } clear;
    return repeat();
  };

  TraceStart(label);
  std::exception_ptr error;
  try {
    {
      CursorScope cursor(call.Hourglass);
      TRemoteMessage message;
      if (call.SessionHeader && links.SessionHeader) links.SessionHeader(message.Header);
      if (call.Compress && call.CompressedRequest != nullptr) {
        message.CompressRemoteMessage(*call.CompressedRequest);
      } else {
        message.Data = request ? request() : AnsiString();
        if (call.Compress) message.CompressRemoteMessage();
      }
      if (call.Encrypt) message.CryptRemoteMessage(links.Crypto, links.Session);
      const bool sealedRequest = message.Encrypted && links.Session != nullptr && links.Session->ConnectType == 0;
      TRemoteMessage reply = send(std::move(message));
      if (call.ReadReply) {
        CheckReplyFlags(reply, call, sealedRequest);
        if (call.DecryptReply) reply.DecryptRemoteMessage(links.Crypto, links.Session);
        if (call.DecompressReply) {
          try {
            reply.DecompressRemoteMessage();
          } catch (const EZDecompressionError& e) {
            throw EBadReply(u"Сжатый ответ сервера не распакован: " + e.Message());
          }
        }
        if (read) {
          try {
            read(reply);
          } catch (const EBadReply&) {
            throw;
          } catch (const BaseException&) {
            throw;
          } catch (const Exception& e) {
            throw EBadReply(e.Message());
          }
        }
      }
    }
    TraceStop(label);
    return true;
  } catch (...) {
    error = std::current_exception();
  }
  if (call.Catch) {
    if (const std::optional<bool> result = call.Catch(error)) {
      stop(ErrorText(error));
      return *result;
    }
  }
  LogCallFailure(String(className) + u"::" + call.Operation, error);
  try {
    std::rethrow_exception(error);
  } catch (const SecurityException& e) {
    stop(e.Message());
    if (e.Code == 105) rightsRefused = answeredRefusal = true;
    if (InsideReLogon() && IsReLogonCode(e.Code)) {
      // No re-logon inside a re-logon: the outer one decides.
      Messages().ShowCodedMessage(String(), MB_ICONERROR, e.Code, 0, utils::kMessageSecurityCaption);
      return false;
    }
    // A refusal says why in its reply (a paused server, a missing right): the user reads that too.
    const int result =
        HandleSecurityStatus(e.Code, false, e.Code == 105 || e.Code == 107 ? e.Text : String(), Marked(links.ReLogon));
    if (result != kSecurityRepeat || !call.Repeats || !budget->TakeAfterSecurityStatus(e.Code)) return false;
    return again();
  } catch (const UnknownException& e) {
    stop(e.Message());
    const bool repeatable = call.Rule != TUnknownRule::C && e.Code == 206;
    if (call.Rule == TUnknownRule::A && e.Code == 202) return false;
    if (repeatable && call.Repeats && budget->TakePlain()) return again();
    const String text = call.Explain ? call.Explain(e.Text) : e.Text;
    if (!call.FailureCaption.empty())
      Application->MessageBox(text, call.FailureCaption, MB_ICONERROR);
    else  // under A and B the code names the message that captions the text (a check's "Проверка данных")
      ShowText(text, call.Rule != TUnknownRule::C ? e.Code : utils::kMessageServerErrorCaption);
    return false;
  } catch (const DatabaseException& e) {
    stop(e.Message());
    answeredRefusal = true;
    const String text = call.Explain ? call.Explain(e.Text) : e.Text;
    const bool silent = call.SilentDatabaseCode && e.Code == kSilentDatabaseCode;
    if (!silent && !call.FailureCaption.empty())
      Application->MessageBox(Messages().CodedMessageText(text, e.Code, e.DatabaseCode), call.FailureCaption,
                              MB_ICONERROR);
    else if (!silent)
      Messages().ShowCodedMessage(text, MB_ICONERROR, e.Code, e.DatabaseCode, utils::kMessageDatabaseCaption);
    return false;
  } catch (const InternalException& e) {
    stop(e.Message());
    NoteFailure(FailureWords(e.IceName));
    if (IsLostConnection(e.IceName)) {
      if (InsideReLogon()) return false;
      if (transport::TReLogonDeferral::Active()) {
        // Inside an external library's call: it gets the failure; the logon comes after it returned.
        ShowClientFailure(kConnectionLostText, e.Message());
        return false;
      }
      if (call.Repeats && !budget->ReLogonLeft()) {
        // The server keeps going away after each reconnect: give the call up, saying why, before
        // asking the user to log on once more for nothing.
        ShowClientFailure(kConnectionLostText, e.Message());
        return false;
      }
      const int result = HandleSecurityStatus(kSecurityConnectionLost, false, String(), Marked(links.ReLogon));
      if (result != kSecurityRepeat || !call.Repeats) return false;
      budget->TakeReLogon();
      return again();
    }
    if (call.TimeoutRule) call.TimeoutRule(e.IceName);
    return false;
  } catch (const OtherException& e) {
    stop(e.Message());
    Messages().ShowMessageById(MB_ICONERROR, utils::kMessageOtherError, utils::kMessageCaption);
    return false;
  } catch (const EBadReply& e) {
    stop(e.Message());
    ShowClientFailure(kBadReplyText, String(className) + u"::" + call.Operation + u": " + e.Message());
    return false;
  } catch (const Exception& e) {
    stop(e.Message());
    Messages().ShowMessageById(MB_ICONERROR, utils::kMessageOtherError, utils::kMessageCaption);
    return false;
  } catch (...) {
    stop(u" unknown error");
    Messages().ShowMessageById(MB_ICONERROR, utils::kMessageOtherError, utils::kMessageCaption);
    return false;
  }
}

}  // namespace clients
