#include "Utils/Download/HttpFtpGrabber.h"

#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>

#include <curl/curl.h>

namespace utils {

TGrabberAddress SplitGrabberUrl(const String& url) {
  TGrabberAddress address;
  const String upper = UpperCase(url);
  String rest = url;
  if (Pos(u"FTP://", upper) > 0) {
    rest = Copy(url, 7, INT_MAX);
    address.IsFtp = true;
  } else if (upper.starts_with(u"HTTPS://")) {
    rest = Copy(url, 9, INT_MAX);
    address.IsHttps = true;
  } else if (Pos(u"HTTP://", upper) > 0) {
    rest = Copy(url, 8, INT_MAX);
  }
  const std::ptrdiff_t slash = Pos(u"/", rest);
  if (slash > 0) {
    address.Host = Copy(rest, 1, slash - 1);
    address.Path = Copy(rest, slash, INT_MAX);
  } else {
    address.Host = rest;
  }
  const std::ptrdiff_t colon = Pos(u":", address.Host);
  if (colon > 0) {
    address.Port = StrToInt(Copy(address.Host, colon + 1, INT_MAX));
    address.Host = Copy(address.Host, 1, colon - 1);
  }
  if (address.Port == 0) address.Port = address.IsFtp ? 21 : address.IsHttps ? 443 : 80;
  return address;
}

AnsiString GrabberTransferUrl(const TGrabberAddress& address) {
  static const char* digits = "0123456789ABCDEF";
  AnsiString url = address.IsFtp ? "ftp://" : address.IsHttps ? "https://" : "http://";
  url += rtl::StringToUtf8(address.Host) + ":" + std::to_string(address.Port);
  std::string path = rtl::StringToUtf8(address.Path);
  if (address.IsFtp) {
    // "%2F" keeps the leading "/" as part of the file's path instead of the address's separator.
    url += "/";
    if (!path.empty() && path.front() == '/') path.replace(0, 1, "%2F");
  }
  for (unsigned char c : path) {
    if (c > 0x20 && c < 0x7F) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(digits[c >> 4]);
      url.push_back(digits[c & 15]);
    }
  }
  return url;
}

namespace {
std::mutex g_caFileMutex;
String g_caFile;
}  // namespace

void SetGrabberCAFile(const String& fileName) {
  std::lock_guard lock(g_caFileMutex);
  g_caFile = fileName;
}

String GrabberCAFile() {
  std::lock_guard lock(g_caFileMutex);
  return g_caFile;
}

}  // namespace utils

namespace {

constexpr std::size_t kBlockSize = 1025;

// A failed step of the transfer; its text is what the error event carries.
class ETransfer : public Exception {
 public:
  using Exception::Exception;
  String ClassName() const override { return u"ETransfer"; }
};

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

// What reaches the grabber; Abort keeps the closing event and the end notification.
enum : unsigned {
  kRelayError = 1,
  kRelayDone = 2,
  kRelayProgress = 4,
  kRelayClosed = 8,
  kRelayFinished = 16,
  kRelayAll = 31,
};

}  // namespace

class THttpFtpThread : public TThread {
 public:
  THttpFtpThread(THttpFtpGrabber* grabber, const THttpFtpGrabber& settings)
      : url_(settings.Url),
        referer_(settings.Referer),
        userName_(settings.UserName),
        fileName_(settings.FileName),
        password_(settings.Password),
        outputMode_(settings.OutputMode),
        agent_(settings.Agent),
        downloadMode_(settings.DownloadMode),
        passive_(settings.Passive),
        maxSize_(settings.MaxSize),
        caFile_(utils::GrabberCAFile()),
        grabber_(grabber) {}

  String ClassName() const override { return u"THttpFtpThread"; }

  // Main thread only, like every relay call, so that an event is raised whole or not at all.
  void Detach(unsigned relays) { relays_ &= ~relays; }
  void Stop(bool keepContinue) {
    if (!keepContinue) continue_ = false;
    Terminate();
  }
  bool Ended() const { return ended_; }

 protected:
  void Execute() override;
  void DoTerminate() override {
    Synchronize([this] {
      if (THttpFtpGrabber* grabber = Relay(kRelayFinished)) grabber->ThreadFinished(this);
    });
    ended_ = true;
  }

 private:
  THttpFtpGrabber* Relay(unsigned which) const { return (relays_ & which) != 0 ? grabber_ : nullptr; }

  void Transfer();
  void Deliver(const char* data, std::size_t size);
  bool StatusIsSuccess();
  void DeterminedSize();
  void Finish();

  void RaiseProgress();
  void RaiseError();
  void RaiseClosed();

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static int OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  const String url_;
  const String referer_;
  const String userName_;
  const String fileName_;
  const String password_;
  const TJvOutputMode outputMode_;
  const String agent_;
  const TJvDownloadMode downloadMode_;
  const bool passive_;
  const std::int64_t maxSize_;
  const String caFile_;
  THttpFtpGrabber* const grabber_;
  std::atomic<unsigned> relays_{kRelayAll};
  std::atomic<bool> continue_{true};
  std::atomic<bool> ended_{false};

  // The transfer's own state, touched by this thread only (and by handlers while it waits).
  CURL* curl_ = nullptr;
  utils::TGrabberAddress address_;
  std::unique_ptr<TMemoryStream> stream_;
  std::int64_t received_ = 0;
  std::int64_t totalSize_ = 0;
  bool sizeKnown_ = false;
  bool sizeDetermined_ = false;
  bool refused_ = false;  // the answer is not data: an HTTP status other than 2xx
  String statusLine_;
  std::exception_ptr callbackError_;
  std::int64_t position_ = 0;
  String errorText_;
};

void THttpFtpThread::Execute() {
  if (url_.empty()) {
    errorText_ = u"URL is empty";
    RaiseError();
    return;
  }
  try {
    address_ = utils::SplitGrabberUrl(url_);
    errorText_.clear();
    Transfer();
    if (continue_ && !Terminated()) Finish();
  } catch (const std::exception& e) {
    errorText_ = ExceptionMessage(e);
    if (errorText_.empty()) errorText_ = u"Download failed";
    RaiseError();
  } catch (...) {
    errorText_ = u"Unknown error";
    RaiseError();
  }
  stream_.reset();
  RaiseClosed();
}

void THttpFtpThread::Transfer() {
  if (address_.IsFtp && (address_.Path.empty() || address_.Path.back() == u'/'))
    throw ETransfer(u"The address names no file: " + url_);
  InitCurl();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw ETransfer(u"The transfer library cannot start a transfer");
  curl_ = handle.get();
  struct ForgetHandle {
    CURL*& handle;
    ~ForgetHandle() { handle = nullptr; }
  } forgetHandle{curl_};
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const AnsiString url = utils::GrabberTransferUrl(address_);
  const AnsiString agent = rtl::StringToUtf8(agent_);
  const AnsiString user = rtl::StringToUtf8(userName_);
  const AnsiString password = rtl::StringToUtf8(password_);
  const AnsiString referer = rtl::StringToUtf8(referer_);
  const AnsiString caFile = rtl::StringToUtf8(caFile_);
  std::unique_ptr<curl_slist, SlistDeleter> headers;

  CURL* h = curl_;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &THttpFtpThread::OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &THttpFtpThread::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &THttpFtpThread::OnTransferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (!agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  if (!user.empty()) curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
  if (!password.empty()) curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  if (address_.IsFtp) {
    // The whole path in one command, from the server's root, as the address gives it.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (!passive_) curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    if (downloadMode_ == hmAscii) curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    if (!referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
    // Fetched from the origin, never from a cache on the way.
    headers.reset(curl_slist_append(nullptr, "Pragma: no-cache"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // An https address never falls back to plain http on a redirect.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, address_.IsHttps ? "https" : "http");
    if (address_.IsHttps) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    }
  }

  stream_ = std::make_unique<TMemoryStream>();
  received_ = 0;
  const CURLcode result = curl_easy_perform(h);
  if (callbackError_) std::rethrow_exception(callbackError_);
  if (Terminated() || !continue_) return;
  if (refused_ || (result == CURLE_OK && !StatusIsSuccess())) throw ETransfer(statusLine_);
  if (result != CURLE_OK) {
    const char* text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
    throw ETransfer(rtl::Utf8ToString(text));
  }
  if (!sizeDetermined_) DeterminedSize();
  if (sizeKnown_ && received_ < totalSize_)
    throw ETransfer(Format(u"The transfer ended after %d of %d bytes", {received_, totalSize_}));
  // The read that finds the end of a file of known size reports once more.
  if (sizeKnown_) {
    position_ = received_;
    RaiseProgress();
  }
}

bool THttpFtpThread::StatusIsSuccess() {
  if (address_.IsFtp) return true;
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  if (IsSuccessStatus(status)) return true;
  if (statusLine_.empty()) statusLine_ = u"HTTP status " + IntToStr(status);
  return false;
}

void THttpFtpThread::DeterminedSize() {
  sizeDetermined_ = true;
  curl_off_t length = -1;
  curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // FTP: a size of 0 counts as unknown; HTTP: any announced length is known.
  sizeKnown_ = address_.IsFtp ? length > 0 : length >= 0;
  totalSize_ = sizeKnown_ ? static_cast<std::int64_t>(length) : 0;
}

void THttpFtpThread::Deliver(const char* data, std::size_t size) {
  if (!sizeDetermined_) DeterminedSize();
  if (maxSize_ > 0 && ((sizeKnown_ && totalSize_ > maxSize_) || received_ + static_cast<std::int64_t>(size) > maxSize_))
    throw ETransfer(AnswerTooLargeMessage(maxSize_));
  while (size > 0 && !Terminated() && continue_) {
    const std::size_t block = std::min(size, kBlockSize);
    stream_->WriteBuffer(data, static_cast<std::int64_t>(block));
    received_ += static_cast<std::int64_t>(block);
    position_ = sizeKnown_ ? received_ : 0;
    RaiseProgress();
    data += block;
    size -= block;
  }
}

std::size_t THttpFtpThread::OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
  auto* thread = static_cast<THttpFtpThread*>(self);
  const std::size_t bytes = size * count;
  if (thread->Terminated()) return 0;
  try {
    if (!thread->StatusIsSuccess()) {
      thread->refused_ = true;
      return 0;
    }
    thread->Deliver(data, bytes);
  } catch (...) {
    thread->callbackError_ = std::current_exception();
    return 0;
  }
  // A handler's stop ends the transfer here: nothing more is read.
  return thread->Terminated() || !thread->continue_ ? 0 : bytes;
}

std::size_t THttpFtpThread::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* thread = static_cast<THttpFtpThread*>(self);
  const std::size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (!thread->address_.IsFtp && line.rfind("HTTP/", 0) == 0) {
    thread->statusLine_ = rtl::Utf8ToString(line);
    thread->sizeDetermined_ = false;  // a new answer after a redirect announces its own length
  }
  return bytes;
}

int THttpFtpThread::OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* thread = static_cast<THttpFtpThread*>(self);
  return thread->Terminated() || !thread->continue_ ? 1 : 0;
}

void THttpFtpThread::Finish() {
  stream_->SetPosition(0);
  const std::int64_t size = stream_->Size();
  if (outputMode_ == omFile) stream_->SaveToFile(fileName_);
  try {
    Synchronize([&] {
      THttpFtpGrabber* grabber = Relay(kRelayDone);
      if (grabber == nullptr) return;
      if (outputMode_ == omFile)
        grabber->DoneFile(this, fileName_, size, url_);
      else
        grabber->DoneStream(this, stream_.get(), size, url_);
    });
  } catch (...) {
    // The download is complete; a failing handler does not turn it into an error.
  }
}

void THttpFtpThread::RaiseProgress() {
  bool goOn = continue_;
  Synchronize([&] {
    if (THttpFtpGrabber* grabber = Relay(kRelayProgress)) grabber->Progress(0, position_, totalSize_, url_, goOn);
  });
  if (!goOn) continue_ = false;
}

void THttpFtpThread::RaiseError() {
  try {
    Synchronize([&] {
      if (THttpFtpGrabber* grabber = Relay(kRelayError)) grabber->Error(errorText_);
    });
  } catch (...) {
    // A failing handler has nothing left to tell.
  }
}

void THttpFtpThread::RaiseClosed() {
  try {
    Synchronize([&] {
      if (THttpFtpGrabber* grabber = Relay(kRelayClosed)) grabber->Closed();
    });
  } catch (...) {
  }
}

String AnswerTooLargeMessage(std::int64_t maxSize) {
  return Format(u"The answer is larger than %d bytes", {maxSize});
}

THttpFtpGrabber::THttpFtpGrabber() { InitCurl(); }

THttpFtpGrabber::~THttpFtpGrabber() {
  if (thread_ != nullptr) {
    thread_->Detach(kRelayAll);
    thread_->Stop(false);
    thread_ = nullptr;
  }
  for (auto& thread : threads_) thread->Detach(kRelayAll);
  threads_.clear();  // each waits for its thread, serving the main thread's queue meanwhile
}

void THttpFtpGrabber::Execute() {
  if (thread_ != nullptr) return;
  Reap();
  auto thread = std::make_unique<THttpFtpThread>(this, *this);
  thread_ = thread.get();
  threads_.push_back(std::move(thread));
  thread_->Start();
}

void THttpFtpGrabber::Terminate() {
  if (thread_ == nullptr) return;
  thread_->Detach(kRelayAll);
  thread_->Stop(true);
  thread_ = nullptr;
  Reap();
}

void THttpFtpGrabber::Abort() {
  if (thread_ == nullptr) return;
  thread_->Detach(kRelayError | kRelayDone | kRelayProgress);
  thread_->Stop(false);
  thread_ = nullptr;
  Reap();
}

void THttpFtpGrabber::Error(const String& errorMsg) {
  if (OnError) OnError(this, errorMsg);
}

void THttpFtpGrabber::DoneFile(THttpFtpThread* thread, const String& fileName, std::int64_t fileSize,
                               const String& url) {
  if (OnDoneFile) OnDoneFile(this, fileName, fileSize, url);
  Forget(thread);
}

void THttpFtpGrabber::DoneStream(THttpFtpThread* thread, TStream* stream, std::int64_t streamSize,
                                 const String& url) {
  if (OnDoneStream) OnDoneStream(this, stream, streamSize, url);
  Forget(thread);
}

void THttpFtpGrabber::Progress(std::int32_t userData, std::int64_t position, std::int64_t totalSize,
                               const String& url, bool& continueDownload) {
  if (OnProgress) OnProgress(this, userData, position, totalSize, url, continueDownload);
}

void THttpFtpGrabber::Closed() {
  if (OnClosed) OnClosed(this);
}

void THttpFtpGrabber::ThreadFinished(THttpFtpThread* thread) { Forget(thread); }

void THttpFtpGrabber::Forget(THttpFtpThread* thread) {
  if (thread_ == thread) thread_ = nullptr;
}

void THttpFtpGrabber::Reap() {
  std::erase_if(threads_, [](const std::unique_ptr<THttpFtpThread>& t) { return t->Ended(); });
}
