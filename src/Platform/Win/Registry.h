#pragma once
// The registry, kept in files of our own: one file per root under the per-user configuration folder.
// Key paths and value names are matched without regard to letter case and keep the case they were
// created with. Every read goes to the file; every write replaces it atomically under a file lock,
// so two running copies of the program never lose each other's values. The local machine's root is
// read-only: it holds what an installer put there.
//
// Beneath each root lies the office's file of the same root in the system configuration folder
// (rtl::SystemConfigDir()): a value or key missing from the user's file is read from there, so an
// installation lays defaults down once and the user's own values override them. That file is only
// read; deleting a user's value brings the office's default back.

#include "Platform/Rtl/Events.h"
#include "Platform/Rtl/SysUtils.h"

#include <cstdint>

VESK_DECLARE_EXCEPTION(ERegistryException, Exception)

enum class HKEY { CurrentUser, LocalMachine };
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::CurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::LocalMachine;

// Access asked for when the accessor is made.
inline constexpr unsigned KEY_READ = 0x20019;
inline constexpr unsigned KEY_WRITE = 0x20006;
inline constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

enum class TRegDataType { rdUnknown, rdString, rdInteger };

class TRegistry : public TObject {
 public:
  explicit TRegistry(unsigned access = KEY_ALL_ACCESS);
  ~TRegistry() override;
  String ClassName() const override { return u"TRegistry"; }

  HKEY RootKey() const { return root_; }
  // Closes the open key.
  void SetRootKey(HKEY root);

  // Opens a key ("SoftWare\vesk\Client"). A missing key is created when asked, on a writable root
  // only; it is written out with its first value. False when the key cannot be opened.
  bool OpenKey(const String& key, bool canCreate);
  void CloseKey();
  bool HasCurrentKey() const { return open_; }
  String CurrentPath() const { return path_; }
  bool KeyExists(const String& key) const;

  bool ValueExists(const String& name) const;
  TRegDataType GetDataType(const String& name) const;
  // A missing value (or no open key) reads as empty text / 0; a value of another type raises
  // ERegistryException.
  String ReadString(const String& name) const;
  std::int32_t ReadInteger(const String& name) const;
  // Raise ERegistryException when the root is read-only, no key is open, the accessor was made
  // without write access or the file cannot be replaced.
  void WriteString(const String& name, const String& value);
  void WriteInteger(const String& name, std::int32_t value);
  bool DeleteValue(const String& name);

 private:
  void CheckWritable(const String& name) const;

  unsigned access_;
  HKEY root_ = HKEY_CURRENT_USER;
  bool open_ = false;
  String path_;
};

namespace win {

// The folder of the registry files: what SetRegistryFolder installed, else
// $XDG_CONFIG_HOME/vesk-client when that is an absolute path, else ~/.config/vesk-client.
String RegistryFolder();
// Installs a folder (tests point it at a temporary one); empty restores the default.
void SetRegistryFolder(const String& folder);
// The file that holds a root.
String RegistryFileName(HKEY root);
// The office's file beneath a root: "settings.reg" (the current user's defaults) or "machine.reg"
// in the system configuration folder.
String SystemRegistryFileName(HKEY root);

// A damaged file reads as the values it still holds in a form that reads, and is left as it is
// until the next write, which keeps it beside the new one as "<file>.damaged". It is reported
// through this procedure (the log, installed by the layer above) once for each damaged content it
// is found with. nullptr: not reported. A file that is there but cannot be read at all (no
// permission, a folder in its place) raises ERegistryException naming it, on reads and writes.
using RegistryReport = void (*)(const String& text);
void SetRegistryReport(RegistryReport report);

}  // namespace win
