#include "Platform/Win/Registry.h"

#include "Platform/Rtl/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// File format, UTF-8, one record a line, fields separated by tabs:
//   vesk-registry 1
//   key<TAB>SoftWare<TAB>vesk<TAB>Client
//   sz<TAB>LogLevel<TAB>0
//   dword<TAB>Count<TAB>5
// A value belongs to the key line above it. Backslash, tab, line feed, carriage return and NUL
// inside names and values are written as \\ \t \n \r \0.
constexpr std::string_view kHeader = "vesk-registry 1";

struct Value {
  String name;
  TRegDataType type = TRegDataType::rdString;
  String text;
  std::int32_t number = 0;
};

struct Key {
  std::vector<String> parts;
  std::vector<Value> values;
};

struct Store {
  std::vector<Key> keys;
};

std::mutex g_stateMutex;  // the folder, the report and the set of damaged files
String g_folder;
win::RegistryReport g_report = nullptr;
// Damaged files already reported, with a hash of the content that was reported.
std::map<std::string, std::size_t> g_damaged;
// Writers of this process take turns before they take the file lock.
std::mutex g_writeMutex;

std::vector<String> SplitPath(const String& path) {
  std::vector<String> parts;
  String part;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

bool SamePrefix(const std::vector<String>& whole, const std::vector<String>& prefix) {
  if (prefix.size() > whole.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (!AnsiSameText(whole[i], prefix[i])) return false;
  return true;
}

Key* FindKey(Store& store, const std::vector<String>& parts) {
  for (Key& key : store.keys)
    if (key.parts.size() == parts.size() && SamePrefix(key.parts, parts)) return &key;
  return nullptr;
}

Value* FindValue(Key& key, const String& name) {
  for (Value& value : key.values)
    if (AnsiSameText(value.name, name)) return &value;
  return nullptr;
}

std::string Escape(const String& text) {
  std::string out;
  for (char c : rtl::StringToUtf8(text)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool Unescape(std::string_view field, String& text) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': out.push_back('\\'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      default: return false;
    }
  }
  text = rtl::Utf8ToString(out);
  return true;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

bool ParseNumber(std::string_view field, std::int32_t& number) {
  if (field.empty() || field.size() > 11) return false;
  const std::string text(field);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  number = static_cast<std::int32_t>(v);
  return true;
}

// Reads every record it can; false when any line did not read. A line that does not read is
// skipped; the values after a key line that does not read have no key and are skipped with it.
bool Parse(std::string_view bytes, Store& store) {
  bool clean = true;
  bool orphaned = false;  // the last key line did not read
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (first) {
      first = false;
      if (line == kHeader) continue;
      clean = false;
    }
    if (line.empty()) continue;
    const auto fields = SplitFields(line);
    const bool utf8 = rtl::IsValidUtf8(line);
    if (fields[0] == "key") {
      Key key;
      bool read = utf8 && fields.size() > 1;
      for (std::size_t i = 1; read && i < fields.size(); ++i) {
        String part;
        read = Unescape(fields[i], part) && !part.empty() && part.find(u'\\') == String::npos;
        key.parts.push_back(std::move(part));
      }
      orphaned = !read;
      if (read) store.keys.push_back(std::move(key));
      else clean = false;
      continue;
    }
    Value value;
    bool read = utf8 && fields.size() == 3 && !store.keys.empty() && !orphaned && Unescape(fields[1], value.name);
    if (read && fields[0] == "sz") {
      value.type = TRegDataType::rdString;
      read = Unescape(fields[2], value.text);
    } else if (read && fields[0] == "dword") {
      value.type = TRegDataType::rdInteger;
      read = ParseNumber(fields[2], value.number);
    } else {
      read = false;
    }
    if (read) store.keys.back().values.push_back(std::move(value));
    else clean = false;
  }
  return clean;
}

std::string Serialize(const Store& store) {
  std::string out(kHeader);
  out.push_back('\n');
  for (const Key& key : store.keys) {
    out += "key";
    for (const String& part : key.parts) out += "\t" + Escape(part);
    out.push_back('\n');
    for (const Value& value : key.values) {
      if (value.type == TRegDataType::rdInteger)
        out += "dword\t" + Escape(value.name) + "\t" + std::to_string(value.number) + "\n";
      else
        out += "sz\t" + Escape(value.name) + "\t" + Escape(value.text) + "\n";
    }
  }
  return out;
}

// Reports a damaged file once for each content it is found with; text replaces the usual report.
void Report(const std::string& file, bool damaged, std::string_view content = {}, const String* text = nullptr) {
  win::RegistryReport report = nullptr;
  {
    std::lock_guard lock(g_stateMutex);
    if (!damaged) {
      g_damaged.erase(file);
      return;
    }
    const std::size_t hash = std::hash<std::string_view>{}(content);
    const auto [it, added] = g_damaged.emplace(file, hash);
    if (!added && it->second == hash) return;
    it->second = hash;
    report = g_report;
  }
  if (report && text) report(*text);
  else if (report)
    report(U("Файл реестра ") + rtl::Utf8ToString(file) +
           U(" повреждён: читаются значения, которые удалось разобрать; при записи он сохраняется рядом как ") +
           rtl::Utf8ToString(file) + U(".damaged"));
}

String ErrnoText(int error) { return rtl::Utf8ToString(std::strerror(error)); }
String ErrnoText() { return ErrnoText(errno); }

// Closes a descriptor at scope end.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The store as the file holds it now; a missing file is an empty store. A damaged file gives what
// could be read, with its bytes in damagedBytes. A file that is there but cannot be read raises
// ERegistryException: read as empty, the next write would drop every value in it. A read-only file
// (the office's) is reported without the promise of a copy kept at the next write.
Store Load(const std::string& file, std::string* damagedBytes = nullptr, bool readOnly = false) {
  Store store;
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  auto refuse = [&file](int error) {
    throw ERegistryException(U("Файл реестра ") + rtl::Utf8ToString(file) + U(" не читается: ") + ErrnoText(error));
  };
  if (in.fd < 0) {
    if (errno == ENOENT) {
      Report(file, false);
      return store;
    }
    refuse(errno);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse(errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (!Parse(bytes, store)) {
    const String text = U("Файл реестра ") + rtl::Utf8ToString(file) +
                        U(" повреждён: читаются значения, которые удалось разобрать");
    Report(file, true, bytes, readOnly ? &text : nullptr);
    if (damagedBytes) *damagedBytes = std::move(bytes);
    return store;
  }
  Report(file, false);
  return store;
}

std::string FileOf(HKEY root) { return rtl::StringToUtf8(win::RegistryFileName(root)); }

// The office's defaults beneath a root. One that cannot be read is reported and reads as empty:
// nothing is ever written to it, so no value of it can be lost.
Store LoadOffice(HKEY root) {
  const std::string file = rtl::StringToUtf8(win::SystemRegistryFileName(root));
  try {
    return Load(file, nullptr, true);
  } catch (const ERegistryException& e) {
    const String text = e.Message();
    Report(file, true, rtl::StringToUtf8(text), &text);
    return Store{};
  }
}

[[noreturn]] void Refuse(const String& name, const std::string& file, const String& why) {
  throw ERegistryException(U("Не удалось записать значение «") + name + U("» в файл реестра ") +
                           rtl::Utf8ToString(file) + U(": ") + why);
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Puts bytes in the place of target through a temporary file beside it; the error text when it fails.
std::optional<String> Replace(const std::string& target, const std::string& bytes) {
  // A part known to the handler of a signal that ends the program meanwhile; the user's alone
  // before anything is written into it.
  std::string temp;
  rtl::TPartOnSignal named;
  Fd out{rtl::OpenTemporaryBeside(target, temp, named)};
  if (out.fd < 0 || ::fchmod(out.fd, 0600) != 0) {
    const String why = ErrnoText();
    if (out.fd >= 0) ::unlink(temp.c_str());
    return why;
  }
  const bool written = WriteAll(out.fd, bytes) && ::fsync(out.fd) == 0;
  const String why = ErrnoText();
  ::close(out.fd);
  out.fd = -1;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    const String reason = written ? ErrnoText() : why;
    ::unlink(temp.c_str());
    return reason;
  }
  return std::nullopt;
}

// Re-reads the file under the lock, changes it and puts the new content in its place. A damaged
// file is kept beside it first, since what did not read is not written back. change answers
// whether it changed the store: one left as it was is not written again (a start-up writes back
// settings it has just read, and each write is a flushed file and a rename).
void Update(HKEY root, const String& name, const std::function<bool(Store&)>& change) {
  std::lock_guard inProcess(g_writeMutex);
  const std::string file = FileOf(root);
  const fs::path folder = fs::path(file).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) Refuse(name, file, rtl::Utf8ToString(ec.message()));

  // A separate lock file: the data file itself is replaced by each write.
  Fd lock{::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  if (lock.fd < 0) Refuse(name, file, ErrnoText());
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) Refuse(name, file, ErrnoText());

  std::string damaged;
  Store store;
  try {
    store = Load(file, &damaged);
  } catch (const ERegistryException& e) {
    Refuse(name, file, e.Message());
  }
  if (!damaged.empty()) {
    if (auto failed = Replace(file + ".damaged", damaged)) Refuse(name, file, *failed);
  }
  if (!change(store) && damaged.empty()) return;
  if (auto failed = Replace(file, Serialize(store))) Refuse(name, file, *failed);
  // The rename itself survives a crash only once the folder is on disk.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  Report(file, false);
}

bool Writable(HKEY root) { return root == HKEY_CURRENT_USER; }

}  // namespace

TRegistry::TRegistry(unsigned access) : access_(access) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

bool TRegistry::KeyExists(const String& key) const {
  const auto parts = SplitPath(key);
  if (parts.empty()) return true;
  for (const Store& store : {Load(FileOf(root_)), LoadOffice(root_)})
    for (const Key& k : store.keys)
      if (SamePrefix(k.parts, parts)) return true;
  return false;
}

bool TRegistry::OpenKey(const String& key, bool canCreate) {
  CloseKey();
  const bool create = canCreate && Writable(root_) && (access_ & KEY_WRITE) == KEY_WRITE;
  if (!create && !KeyExists(key)) return false;
  open_ = true;
  path_ = key;
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  path_.clear();
}

namespace {

// The value as the user's file holds it now, else as the office's does; nullopt when neither has it.
std::optional<Value> Lookup(HKEY root, const String& path, const String& name) {
  const auto parts = SplitPath(path);
  auto find = [&](Store store) -> std::optional<Value> {
    Key* key = FindKey(store, parts);
    const Value* value = key ? FindValue(*key, name) : nullptr;
    return value ? std::optional<Value>(*value) : std::nullopt;
  };
  if (auto own = find(Load(FileOf(root)))) return own;
  return find(LoadOffice(root));
}

[[noreturn]] void WrongType(const String& name) {
  throw ERegistryException(U("Неверный тип данных значения «") + name + U("» в реестре"));
}

}  // namespace

TRegDataType TRegistry::GetDataType(const String& name) const {
  const auto value = open_ ? Lookup(root_, path_, name) : std::nullopt;
  return value ? value->type : TRegDataType::rdUnknown;
}

bool TRegistry::ValueExists(const String& name) const { return GetDataType(name) != TRegDataType::rdUnknown; }

String TRegistry::ReadString(const String& name) const {
  const auto value = open_ ? Lookup(root_, path_, name) : std::nullopt;
  if (!value) return String();
  if (value->type != TRegDataType::rdString) WrongType(name);
  return value->text;
}

std::int32_t TRegistry::ReadInteger(const String& name) const {
  const auto value = open_ ? Lookup(root_, path_, name) : std::nullopt;
  if (!value) return 0;
  if (value->type != TRegDataType::rdInteger) WrongType(name);
  return value->number;
}

void TRegistry::CheckWritable(const String& name) const {
  const std::string file = FileOf(root_);
  if (!Writable(root_)) Refuse(name, file, U("раздел только для чтения"));
  if ((access_ & KEY_WRITE) != KEY_WRITE) Refuse(name, file, U("нет права записи"));
  if (!open_) Refuse(name, file, U("ключ не открыт"));
}

namespace {

void Put(HKEY root, const String& path, const Value& given) {
  Update(root, given.name, [&](Store& store) {
    const auto parts = SplitPath(path);
    Key* key = FindKey(store, parts);
    if (!key) {
      store.keys.push_back(Key{parts, {}});
      key = &store.keys.back();
    }
    if (Value* value = FindValue(*key, given.name)) {
      if (value->type == given.type && value->text == given.text && value->number == given.number) return false;
      // The name keeps the spelling it was created with.
      const String kept = value->name;
      *value = given;
      value->name = kept;
    } else {
      key->values.push_back(given);
    }
    return true;
  });
}

}  // namespace

void TRegistry::WriteString(const String& name, const String& value) {
  CheckWritable(name);
  Put(root_, path_, Value{name, TRegDataType::rdString, value, 0});
}

void TRegistry::WriteInteger(const String& name, std::int32_t value) {
  CheckWritable(name);
  Put(root_, path_, Value{name, TRegDataType::rdInteger, String(), value});
}

bool TRegistry::DeleteValue(const String& name) {
  CheckWritable(name);
  bool found = false;
  Update(root_, name, [&](Store& store) {
    Key* key = FindKey(store, SplitPath(path_));
    if (!key) return false;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (AnsiSameText(it->name, name)) {
        key->values.erase(it);
        found = true;
        return true;
      }
    }
    return false;
  });
  return found;
}

namespace win {

String RegistryFolder() {
  {
    std::lock_guard lock(g_stateMutex);
    if (!g_folder.empty()) return g_folder;
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/tmp") / ".config";
  }
  return rtl::Utf8ToString((base / "vesk-client").string());
}

void SetRegistryFolder(const String& folder) {
  std::lock_guard lock(g_stateMutex);
  g_folder = folder;
  g_damaged.clear();
}

String RegistryFileName(HKEY root) {
  const fs::path folder(rtl::StringToUtf8(RegistryFolder()));
  return rtl::Utf8ToString(
      (folder / (root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE.reg" : "HKEY_CURRENT_USER.reg")).string());
}

String SystemRegistryFileName(HKEY root) {
  return rtl::SystemConfigDir() + (root == HKEY_LOCAL_MACHINE ? u"machine.reg" : u"settings.reg");
}

void SetRegistryReport(RegistryReport report) {
  std::lock_guard lock(g_stateMutex);
  g_report = report;
}

}  // namespace win
