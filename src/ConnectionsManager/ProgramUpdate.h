#pragma once
// A new program file fetched during this run and its installation once the program has ended.
//
// The new file is saved beside the program under the program's name plus ".new", and its SHA-256
// is remembered in this process as it is saved. Only a file this process saved and that still has
// those bytes is ever installed, and only after the user's Yes: it is renamed over the program in
// one step and the program is started again with the same argument vector through exec, never
// through a shell.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"

#include <string>
#include <string_view>
#include <vector>

namespace connections {

// The program's path plus ".new".
String NewProgramFileName(const String& programPath);

// The start of an ELF executable (or position-independent executable) for this machine's
// architecture, word size and byte order.
bool IsNativeExecutable(std::string_view bytes);

// Whether new files can be made in the program's folder (an installed package's cannot).
bool ProgramFolderWritable(const String& programPath);

// Saves the bytes as the new program file, replacing an older one, with the program's permissions,
// and remembers their hash. Refuses (false, and the log says why) bytes that are empty or no
// executable for this machine; nothing half-written is left behind.
bool SaveNewProgramFile(const String& programPath, const std::string& bytes);

// Whether this process saved a new program file that waits to be installed.
bool NewProgramFilePending();
// Forgets the saved file and deletes it.
void DiscardNewProgramFile();

// Called once the main loop has ended. When a new program file saved by this process waits, asks
// the user; on Yes checks its bytes against the remembered hash, renames it over the program and
// replaces this process with the new program, started with argv (argv[0] included) unchanged.
// Returns only when nothing was started: after No, a failed check (the file is then deleted) or a
// failed start.
bool InstallNewProgramFile(const std::vector<std::string>& argv);

// Last-write time of a file as local date and time; false when it cannot be read.
bool GetFileLastWriteTime(const String& fileName, TDateTime& time);
// Sets a file's last-write time (local date and time, to the millisecond).
bool SetFileLastWriteTime(const String& fileName, TDateTime time);

}  // namespace connections
