#pragma once
// Files and folders. Names are String and reach the system as UTF-8; the path delimiter is "/".
//
// Files that the original kept next to the program (log/, Directories/, Pictures/, Dup/, the layout
// ini, servers.xml) live in one per-user folder instead: rtl::UserDataDir().

#include "Platform/Rtl/SysUtils.h"

#include <string>
#include <string_view>

#include <sys/types.h>

inline constexpr char16_t PathDelim = u'/';

bool FileExists(const String& fileName);       // a file, not a folder
bool DirectoryExists(const String& directory);
// Creates the folder with every missing parent; true when it exists afterwards. Raises EInOutError
// for an empty name.
bool ForceDirectories(const String& directory);
bool DeleteFile(const String& fileName);       // files only
// Refuses (false) when the new name exists already, as the original did.
bool RenameFile(const String& oldName, const String& newName);
// Writes the bytes beside the file under a temporary name and renames it into place, so that a
// failed write leaves neither a partial file nor the temporary one. Only a new name or a regular
// file is written (a symbolic link is followed when it ends at a regular file, or with Replace
// replaced itself: for names in a folder others may write): a device, a pipe or a folder at the
// name is left alone. A file written over keeps its permissions. Raises EInOutError with message and the reason on failure. Unflushed, the new contents may be lost in a crash that follows (the name then
// shows the old file, an empty one or none): only for copies that are checked when read and made again.
enum class TFileFlush { Flushed, Unflushed };
enum class TFileLinks { Follow, Replace };
void WriteFileAtomically(const String& fileName, std::string_view bytes, const String& message,
                         TFileFlush flush = TFileFlush::Flushed, TFileLinks links = TFileLinks::Follow);

// The last component, the folder with its trailing delimiter, the extension with its dot (from the
// last "." of the last component; empty without one).
String ExtractFileName(const String& fileName);
String ExtractFilePath(const String& fileName);
String ExtractFileExt(const String& fileName);
String ChangeFileExt(const String& fileName, const String& extension);
String IncludeTrailingPathDelimiter(const String& path);

namespace rtl {

// The reason of a failed file operation (errno) in words for the user.
String FileErrorReason(int error);
// Why the name cannot be read as a document: empty for a regular file (a symbolic link followed),
// else "не найден", a folder, or a device or pipe, which a reader must not open (a pipe would
// wait for a writer forever).
String InputFileProblem(const String& fileName);
// Where a file written whole goes: the name itself when nothing or a regular file stands there,
// the file a symbolic link ends at when that is a regular one (without followLinks, the link's own
// name: it is replaced). A link is followed only when it is the user's own or its folder is written
// by no other user. Raises EInOutError (message and the reason) for a folder, a device, a pipe, a
// followed link that ends at none of a regular file, or another user's link in a shared folder.
std::string OutputFileTarget(const String& fileName, const String& message, bool followLinks = true);
class TPartOnSignal;

// Creates a new file beside the target (a name of its own, within the longest name its folder
// holds, made with the umask's mode, or with the target's permissions when it replaces one) for writing; its name goes to part,
// and to named for the handlers RemovePartsOnSignals installs from before the file exists. -1 with
// errno set when none could be made.
int OpenTemporaryBeside(const std::string& target, std::string& part, TPartOnSignal& named);

// A part file being written, named for the handlers RemovePartsOnSignals installs from the moment
// it is made until this object goes (after the part is renamed into place or removed).
class TPartOnSignal {
 public:
  TPartOnSignal() = default;
  ~TPartOnSignal();
  TPartOnSignal(const TPartOnSignal&) = delete;
  TPartOnSignal& operator=(const TPartOnSignal&) = delete;

  // Creates part exclusively (open's flags and mode), its name known to the handlers before the
  // file is there: a signal that comes at any moment of it finds the file named or not made.
  // -1 with errno set when it could not be made.
  int Create(const std::string& part, int flags, mode_t mode);

 private:
  int slot_ = -1;
};
// Once a program: SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, a closed terminal), where not
// ignored, remove the part files being written before the program ends by the same signal (or goes
// on to the handler it had).
void RemovePartsOnSignals();

// The running program's file (/proc/self/exe) and its folder with a trailing delimiter.
String ProgramFileName();
String ProgramFolder();

// The per-user folder, with a trailing delimiter: what SetUserDataDir installed, else
// DefaultUserDataDir(). Created with its parents when first asked for.
String UserDataDir();
// Installs a folder (tests point it at a temporary one); empty restores the default.
void SetUserDataDir(const String& directory);
// $VESK_USER_DIR when set, else $XDG_DATA_HOME/vesk-client when that is an absolute path, else
// ~/.local/share/vesk-client; with a trailing delimiter.
String DefaultUserDataDir();

// The office's configuration folder that an installation lays down for every user (the server
// list and default settings), with a trailing delimiter: what SetSystemConfigDir installed, else
// $VESK_SYSTEM_CONFIG_DIR when set, else /etc/vesk-client/. Only read, never created.
String SystemConfigDir();
// Installs a folder (tests point it at a temporary one); empty restores the default.
void SetSystemConfigDir(const String& directory);

// A file name that came from outside (the server, a record, a packet) reduced to its last
// component, "/" and "\" both counting as delimiters. Raises EInOutError when nothing usable is
// left: empty, ".", "..", or a name holding a NUL character.
String LastPathComponent(const String& name);

}  // namespace rtl
