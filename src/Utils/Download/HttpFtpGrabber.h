#pragma once
// Downloads one http://, https:// or ftp:// address into memory on a thread of its own and reports through
// events, all raised on the main thread (the download thread waits for each handler): progress
// for every block of at most 1025 bytes, then either the error event or the done event, then the
// closing event. A failure never ends in the done event: an HTTP status other than 2xx, a transfer
// shorter than its announced length and a failed read are errors like any other.
//
// The main thread must serve its queue (CheckSynchronize) while a download runs. Do not free a
// grabber inside one of its own event handlers: freeing waits for the download thread.

#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Events.h"
#include "Platform/Rtl/Threads.h"

#include <cstdint>
#include <memory>
#include <vector>

enum TJvOutputMode { omFile, omStream };
enum TJvDownloadMode { hmBinary, hmAscii };

using TJvErrorEvent = Event<void(TObject* Sender, const String& ErrorMsg)>;
// Sizes and positions are 64-bit: a download may pass 2 GB.
using TJvDoneFileEvent = Event<void(TObject* Sender, const String& FileName, std::int64_t FileSize, const String& Url)>;
using TJvDoneStreamEvent = Event<void(TObject* Sender, TStream* Stream, std::int64_t StreamSize, const String& Url)>;
// Continue set to false ends the transfer at once: no more data is read, and neither the done nor
// the error event comes; the closing event does.
using TJvHTTPProgressEvent = Event<void(TObject* Sender, std::int32_t UserData, std::int64_t Position,
                                        std::int64_t TotalSize, const String& Url, bool& Continue)>;

class THttpFtpThread;

// The error text of a download that passed its MaxSize.
String AnswerTooLargeMessage(std::int64_t maxSize);

class THttpFtpGrabber : public TObject {
 public:
  THttpFtpGrabber();
  // Detaches the events of a running download, stops it and waits for its thread.
  ~THttpFtpGrabber() override;

  String ClassName() const override { return u"THttpFtpGrabber"; }

  // Starts the download of Url, unless one is running.
  void Execute();
  // True while a download is under way.
  bool GetWorking() const { return thread_ != nullptr; }
  // Detaches every event of the running download and stops it; the grabber is idle at once and
  // hears nothing more of it.
  void Terminate();
  // As Terminate, except that the closing event still comes.
  void Abort();

  String Url;
  String Referer;
  String UserName;  // empty: none (anonymous FTP)
  String FileName;  // written before the done event when OutputMode is omFile
  String Password;  // empty: none
  TJvOutputMode OutputMode = omStream;
  TJvErrorEvent OnError;
  TJvDoneFileEvent OnDoneFile;
  // The stream belongs to the download and goes right after the event: copy or save it there.
  TJvDoneStreamEvent OnDoneStream;
  TJvHTTPProgressEvent OnProgress;
  TJvDownloadMode DownloadMode = hmBinary;  // FTP transfer type
  String Agent = u"THttpFtpGrabber";        // the HTTP user agent
  TNotifyEvent OnClosed;
  bool Passive = false;  // passive FTP
  // More bytes than this, announced or received, end the download with an error; 0: no bound.
  std::int64_t MaxSize = 0;

 private:
  friend class THttpFtpThread;

  // Relays, called on the main thread by the download thread.
  void Error(const String& errorMsg);
  void DoneFile(THttpFtpThread* thread, const String& fileName, std::int64_t fileSize, const String& url);
  void DoneStream(THttpFtpThread* thread, TStream* stream, std::int64_t streamSize, const String& url);
  void Progress(std::int32_t userData, std::int64_t position, std::int64_t totalSize, const String& url,
                bool& continueDownload);
  void Closed();
  void ThreadFinished(THttpFtpThread* thread);

  void Forget(THttpFtpThread* thread);
  // Releases the threads that have ended.
  void Reap();

  THttpFtpThread* thread_ = nullptr;  // the running download
  std::vector<std::unique_ptr<THttpFtpThread>> threads_;  // every thread not yet released
};

namespace utils {

// An address as the grabber reads it: "ftp://" anywhere (any case) marks FTP and its first six
// characters are dropped, else a leading "https://" marks HTTPS and is dropped, else "http://"
// anywhere drops the first seven; the host runs to the first "/", which begins the path; a ":" in
// the host gives the port (21, 443 or 80 when none).
struct TGrabberAddress {
  String Host;
  int Port = 0;
  String Path;
  bool IsFtp = false;
  bool IsHttps = false;
};

// Raises EConvertError when the port is not a number.
TGrabberAddress SplitGrabberUrl(const String& url);

// The address handed to the transfer library: the scheme, host and port, then the path with the
// characters that an address cannot hold percent-encoded. An FTP path stays absolute (from the
// server's root), as the path with its leading "/" names it.
AnsiString GrabberTransferUrl(const TGrabberAddress& address);

// The certificates that HTTPS servers are checked against, as a PEM file; empty: the system's.
// Read when a download starts.
void SetGrabberCAFile(const String& fileName);
String GrabberCAFile();

}  // namespace utils
