#pragma once
// The frame of every client store: the lifecycle over the store's client, the process-wide instance
// of each store class, and the per-call protocol (trace, cursor, session header, transforms, the
// client call, the reply, and the catching of every failure with its message and repetition).
//
// A store derives from TClientStore<Self, Client, Factory>, names itself in kClassName, and writes
// each operation as one Exchange: the request data, the client slot, what to read from the reply and
// how to make the same call again through Instance. Stores are made by Create, which makes the new
// one the process-wide instance; a store replaced while one of its calls runs lives until it returns.

#include "ConnectionsManager/ClientRemoteObject.h"
#include "Platform/Rtl/Events.h"
#include "Transport/ClientExceptions.h"
#include "Transport/ConnectionInformation.h"
#include "Transport/CryptoOperator.h"
#include "Transport/SecurityStatus.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TPacker;

// Writes the current session id into its argument.
using TSessionHeaderEvent = Event<void(AnsiString& SessionId)>;

class TClientRemoteObjectStore {
 public:
  virtual void attach(TClientRemoteManager* manager) = 0;
  virtual void detach(TClientRemoteManager* manager) = 0;
  virtual void activate(TClientRemoteManager* manager) = 0;
  virtual void deactivate(TClientRemoteManager* manager) = 0;
  virtual TClientRemoteObject* GetClient() = 0;

 protected:
  // Each store is destroyed through its own class.
  ~TClientRemoteObjectStore() = default;
};

namespace clients {

// What a store does with the server's UnknownException: A — 202 silent, 206 repeated, other codes
// shown with the code as caption; B — 206 repeated, others shown as under A; C — always shown
// under the server's caption (999999).
enum class TUnknownRule { A, B, C };

// Database code that the save and the triggers operations do not show.
inline constexpr int kSilentDatabaseCode = 20999;

// The choices one operation makes in the per-call protocol.
struct TStoreCall {
  explicit TStoreCall(const char16_t* operation = u"") : Operation(operation) {}

  const char16_t* Operation;
  bool Hourglass = true;
  // The session id goes into the request header.
  bool SessionHeader = true;
  // Compression always comes before encryption.
  bool Compress = false;
  // A compressed request's text, read where it lies in place of request's copy of it (a save's
  // runs to megabytes); it must outlive the call.
  const AnsiString* CompressedRequest = nullptr;
  bool Encrypt = true;
  // Whether the reply is looked at, and which of its transforms are undone. A reply flag that the
  // operation does not undo fails the call.
  bool ReadReply = true;
  bool DecryptReply = true;
  bool DecompressReply = true;
  TUnknownRule Rule = TUnknownRule::A;
  // Made again after a re-logon, a reconnect or the checksum answer; the template and
  // administration stores never repeat.
  bool Repeats = true;
  bool SilentDatabaseCode = false;
  // Given the Ice name of a run-time failure that is not a lost connection, raises the operation's
  // time-out Exception where the operation asks for one; otherwise returns.
  std::function<void(const AnsiString& iceName)> TimeoutRule;
  // An operation's own handling of a failure, asked before the clauses above (after the trace stop
  // and with the default cursor back); a value ends the call with that result.
  std::function<std::optional<bool>(const std::exception_ptr& error)> Catch;
  // The server's text of a refusal as the user reads it (the fields it names by their captions).
  std::function<String(const String& text)> Explain;
  // The title of the box of a refusal, where the operation's own words fit better than the
  // message table's.
  String FailureCaption;
};

// The four things every store receives, not owned.
struct TStoreLinks {
  TConnectionInformation* Session = nullptr;
  TCryptoOperator* Crypto = nullptr;
  TReLogonEvent ReLogon;
  TSessionHeaderEvent SessionHeader;
};

// The reply could not be read: shown as rule C shows a message.
VESK_DECLARE_EXCEPTION(EBadReply, Exception)

// A packet on the reply's data; raises EBadReply when the data is not a packet.
std::unique_ptr<TPacker> ReplyPacket(AnsiString& data);
// The same, the packet taking the text for its own (see TPacker's constructor).
std::unique_ptr<TPacker> ReplyPacket(AnsiString&& data);
// The text of a request packet that fill puts its keys into.
AnsiString RequestPacket(const std::function<void(TPacker&)>& fill);

// The per-call protocol, for one store of class className. request builds the request data,
// send calls the client, read takes the reply, repeat makes the call again through the store's
// Instance. True when the exchange succeeded and the reply was read.
bool Exchange(const char16_t* className, const TStoreCall& call, const TStoreLinks& links,
              const std::function<AnsiString()>& request, const std::function<TRemoteMessage(TRemoteMessage)>& send,
              const std::function<void(TRemoteMessage& reply)>& read, const std::function<bool()>& repeat);

// Whether a re-logon started by a store call runs on this thread.
bool InsideReLogon();

// Why the last call that failed without a word to the user failed, in words a user reads ("соединение
// с сервером потеряно"); a start-up that stops on such a failure says it before the program ends.
void NoteFailure(const String& why);
// A failure of Ice by its name, in a user's words for the note.
String FailureWords(const AnsiString& iceName);
// The note, cleared; empty when none was made since the last take.
String TakeFailureNote();
// Whether a call of this thread was refused for the user's rights (security answer 105) since the
// last take: what it would have fetched is no longer the user's to see, unlike after a paused server
// or a lost connection.
bool TakeRightsRefusal();
// Whether the server answered a call of this thread with a refusal (the user's rights, the database's
// checks) since the last take: nothing of it was applied, unlike a call lost with the connection,
// which may yet be repeated.
bool TakeAnsweredRefusal();
// A failure of the connection or of the client itself: the user reads text under the program's own
// caption, the technical text goes to the log.
void ShowClientFailure(const String& text, const String& technical);
// The program's title, or "Ошибка" before it has one.
String ClientFailureCaption();

// Whether the server is known to keep a save's "Save_Request_Key" with its reply (the reply of a save
// says so with "Save_Request_Key_Kept" 1), so that a save sent again after a lost reply is answered,
// not applied twice. Unknown counts as not kept.
void NoteSaveKeysKept(bool kept);
bool SaveKeysKept();
// The failure handling of a save (TStoreCall::Catch): when the connection was lost after the save
// went out and the server is not known to keep the keys, the save may have been stored, so it is not
// sent again on its own; the user chooses between sending it again and looking first.
std::optional<bool> AskBeforeRepeatingSave(const std::exception_ptr& error);

inline constexpr const char16_t* kSaveReplyLostText =
    u"Связь с сервером прервалась до ответа на сохранение: запись могла быть сохранена.\n\n"
    u"Сохранить её ещё раз? Выберите «Нет», чтобы сначала проверить, сохранена ли она.";
inline constexpr const char16_t* kConnectionLostText = u"Соединение с сервером потеряно. Операция не выполнена.";
inline constexpr const char16_t* kBadReplyText = u"Ответ сервера не удалось прочитать. Операция не выполнена.";

}  // namespace clients

template <class Self, class Client, std::unique_ptr<Client> (*Factory)(int)>
class TClientStore : public TClientRemoteObjectStore, public std::enable_shared_from_this<Self> {
 public:
  TClientStore(TConnectionInformation* session, TCryptoOperator* crypto, TReLogonEvent reLogon,
               TSessionHeaderEvent sessionHeader)
      : links_{session, crypto, std::move(reLogon), std::move(sessionHeader)} {}
  TClientStore(const TClientStore&) = delete;
  TClientStore& operator=(const TClientStore&) = delete;

  // A new store that becomes the process-wide instance of its class.
  template <class... Args>
  static std::shared_ptr<Self> Create(Args&&... args) {
    auto store = std::make_shared<Self>(std::forward<Args>(args)...);
    std::lock_guard lock(InstanceMutex());
    InstanceVariable().swap(store);
    return InstanceVariable();
  }
  // The current instance; null when none was made or it was released.
  static Self* Instance() {
    std::lock_guard lock(InstanceMutex());
    return InstanceVariable().get();
  }
  static std::shared_ptr<Self> Current() {
    std::lock_guard lock(InstanceMutex());
    return InstanceVariable();
  }
  // Lets go of the process-wide instance, at shut-down; it goes when its last call returns.
  static void ReleaseInstance() {
    std::shared_ptr<Self> old;
    std::lock_guard lock(InstanceMutex());
    old.swap(InstanceVariable());
  }

  void attach(TClientRemoteManager* manager) override {
    client_ = Factory(manager ? manager->GetUseIce() : 0);
    if (client_) client_->attach(manager);
  }
  void detach(TClientRemoteManager* manager) override {
    if (client_) client_->detach(manager);
    client_.reset();
  }
  void activate(TClientRemoteManager* manager) override {
    if (client_) client_->activate(manager);
  }
  void deactivate(TClientRemoteManager* manager) override {
    if (client_) client_->deactivate(manager);
  }
  Client* GetClient() override { return client_.get(); }

  const clients::TStoreLinks& Links() const { return links_; }

 protected:
  ~TClientStore() = default;

  // One operation of the store: see clients::Exchange. The store stays alive until it returns, even
  // when a reconnect replaces it meanwhile.
  bool Exchange(const clients::TStoreCall& call, const std::function<AnsiString()>& request,
                TRemoteMessage (Client::*slot)(TRemoteMessage), const std::function<void(TRemoteMessage&)>& read,
                const std::function<bool()>& repeat) {
    const std::shared_ptr<Self> keep = this->weak_from_this().lock();
    return clients::Exchange(
        Self::kClassName, call, links_, request,
        [this, slot](TRemoteMessage message) {
          if (!client_) throw OtherException(kOtherExceptionText);
          return (client_.get()->*slot)(std::move(message));
        },
        read, repeat);
  }

 private:
  static std::shared_ptr<Self>& InstanceVariable() {
    static std::shared_ptr<Self> instance;
    return instance;
  }
  static std::mutex& InstanceMutex() {
    static std::mutex mutex;
    return mutex;
  }

  clients::TStoreLinks links_;
  std::unique_ptr<Client> client_;
};
