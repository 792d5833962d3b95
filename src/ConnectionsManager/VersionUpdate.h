#pragma once
// The version check at logon and the program-file update at connection time, as the logon session
// runs them. The session hands over its two remote operations through IVersionUpdateSession; the
// settings are read straight from the registry on every use; what the user is asked goes through
// Application's message boxes.

#include "Platform/Rtl/Strings.h"

#include <cstdint>

class TSystemSettings;

namespace connections {

// Names of the settings read here, anew on every use.
inline constexpr const char16_t* kAutomaticGetNewVersion = u"AutomaticGetNewVersion";
inline constexpr const char16_t* kNetworkUpdatePath = u"NetworkUpdatePath";
// "1" lets the installer come over plain http or ftp; anything else allows https only.
inline constexpr const char16_t* kAllowInsecureUpdateDownload = u"AllowInsecureUpdateDownload";
// The largest installer taken, in bytes; empty or not a positive number: kDefaultMaxUpdateSize.
inline constexpr const char16_t* kMaxUpdateDownloadSize = u"MaxUpdateDownloadSize";
inline constexpr std::int64_t kDefaultMaxUpdateSize = std::int64_t{1} << 30;

class IVersionUpdateSession {
 public:
  virtual ~IVersionUpdateSession() = default;
  // The remote operations, request data in, answer data out, with the session's header and its
  // handling of security answers. A failure raises.
  virtual AnsiString GetVersionInformation(const AnsiString& requestData) = 0;
  virtual AnsiString GetNewVersion(const AnsiString& requestData) = 0;
  // The session's own logon, run again after a security answer; true when logged on again.
  virtual bool ReLogon(bool retrying) = 0;
};

// The process-wide version-compared flag: the version check runs once per process, even across
// reconnects.
bool VersionCompared();
void SetVersionCompared(bool value);

class TVersionUpdate {
 public:
  // The program is the running one, with its build's version.
  TVersionUpdate(IVersionUpdateSession& session, TSystemSettings& settings);

  // True once the installer of a new version was handed to the desktop.
  bool UpdateStarted = false;
  int DownloadResult = 0;  // 1 downloaded, 2 failed or cancelled
  String UpdateUrl;
  String UpdateFilePath;
  String UpdateLogin;
  String UpdatePassword;

  String ProgramPath;    // the program file
  String ClientVersion;  // its version, "a.b.c.d"

  // Sets the version-compared flag and asks the server for the current client version; when it is
  // newer, asks the user and, on Yes, downloads the installer (on the main thread, through the
  // download dialog) and hands it to the desktop's opener. True when the installer was started.
  // A failure of the remote call raises; every other failure ends with a message and false.
  bool CheckClientVersion();
  // The logon's call: CheckClientVersion unless the version was compared already in this process.
  bool CheckClientVersionOnce() { return !VersionCompared() && CheckClientVersion(); }
  // Fetches a newer program file from the server or the network folder, as the settings say.
  void CheckForNewVersion();
  // True when a new program file was saved. A security answer goes to HandleSecurityStatus and the
  // call is made again when that allows (a bounded number of times); other failures of the call
  // show their message; a refused file is logged.
  bool DownloadNewVersion(const String& programPath);
  bool CopyNewVersionFromNetwork(const String& programPath);

 private:
  // Ends the installer path with a message to the user.
  bool Refuse(const String& logText, const String& userText);

  String ReadSetting(const String& name);
  bool FetchNewVersion(const String& programPath);
  bool CopyFromNetwork(const String& programPath);

  IVersionUpdateSession& session_;
  TSystemSettings& settings_;
};

// The server's installer file name, accepted only as a plain base name: no separators, not "." or
// "..", not hidden, not empty, no control characters. Raises EInOutError otherwise.
String ServerFileBaseName(const String& name);

// Dotted decimal numbers: "10.2.0.15".
bool IsVersionText(const String& text);

}  // namespace connections
