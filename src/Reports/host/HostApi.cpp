#include "HostApi.h"

#include "Channel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace reports::host {

struct TCell {
  VeskHandleHeader Header{VESK_HANDLE_MAGIC, nullptr};
};

// The three handles of a call. Each call gets new ones, never freed: a handle kept from an earlier
// call is known as such and refused.
struct THandles {
  VeskHandleHeader *DataModule = nullptr, *Dynoforms = nullptr, *Reports = nullptr;
  std::uint64_t Session = 0;
};

namespace {

extern const VeskFunctions kFunctions;

// What the library is handed (its handles, its result sets) lives in one region at the same
// address in every process of the program, each header in it readable and leading to the
// functions: a handle or set a library kept from an earlier call, made in another process, is
// read and refused as expired instead of crashing the library in the header's own check. A call
// hands out places from the one the client names on, and the client names each call's first past
// what the calls before took: a kept place is not handed out again until all 65,536 have been, by
// the calls of one run of the client (a new run starts at a random place).
class THeaderArena {
 public:
  static THeaderArena& Instance() {
    static auto* arena = new THeaderArena;
    return *arena;
  }
  // Where the places of this process start, before it hands out any.
  void StartAt(std::uint32_t place) {
    if (taken_ == 0) start_ = place % kSlots;
  }
  // A header of its own, for good; from the heap once the region is used up or missing.
  VeskHandleHeader* Take() {
    if (slots_ != nullptr && taken_ < kSlots) return &slots_[(start_ + taken_++) % kSlots];
    VeskHandleHeader* header = &(new TCell)->Header;
    header->functions = &kFunctions;
    return header;
  }
  bool Holds(const void* p) const {
    const auto* h = static_cast<const VeskHandleHeader*>(p);
    return slots_ != nullptr && h >= slots_ && h < slots_ + kSlots;
  }

 private:
  static constexpr std::uintptr_t kAddress = 0x3e5600000000u;
  static constexpr std::size_t kSlots = (1u << 20) / sizeof(VeskHandleHeader);

  THeaderArena() {
    void* at = ::mmap(reinterpret_cast<void*>(kAddress), kSlots * sizeof(VeskHandleHeader), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at != reinterpret_cast<void*>(kAddress)) {
      if (at != MAP_FAILED) ::munmap(at, kSlots * sizeof(VeskHandleHeader));
      return;
    }
    slots_ = static_cast<VeskHandleHeader*>(at);
    for (std::size_t i = 0; i < kSlots; ++i) slots_[i] = VeskHandleHeader{VESK_HANDLE_MAGIC, &kFunctions};
  }

  VeskHandleHeader* slots_ = nullptr;
  std::size_t start_ = 0;
  std::size_t taken_ = 0;
};

// ---- state ----------------------------------------------------------------------------------------


struct TValue {
  std::uint8_t Flags = 0;
  std::string Text;
  double Number = 0;
  double Days = 0;
};

// "2024-12-11", or with the time when it has one, from days since 30.12.1899 (the time of a
// negative date counts forward from the date), as the client writes it.
std::string IsoDate(double value) {
  const double day = std::trunc(value);
  const auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - day) * 86400000.0));
  const std::int64_t total = static_cast<std::int64_t>(day) * 86400000LL + (value < 0 ? -ms : ms);
  const std::int64_t days = total / 86400000LL;
  std::int64_t time = total % 86400000LL;
  if (time < 0) time = -time;
  const int hh = static_cast<int>(time / 3600000), mm = static_cast<int>(time / 60000 % 60),
            ss = static_cast<int>(time / 1000 % 60);
  std::int64_t t = days + 693594 - 1;  // days since 01.01.0001
  int y = 0, m = 0, d = 0;
  if (t >= 0) {
    y = 1;
    y += static_cast<int>(t / 146097) * 400;
    t %= 146097;
    std::int64_t c = t / 36524;
    if (c == 4) c = 3;
    y += static_cast<int>(c) * 100;
    t -= c * 36524;
    y += static_cast<int>(t / 1461) * 4;
    t %= 1461;
    std::int64_t yy = t / 365;
    if (yy == 4) yy = 3;
    y += static_cast<int>(yy);
    t -= yy * 365;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    m = 1;
    while (m < 12 && t >= lengths[m - 1]) t -= lengths[m++ - 1];
    d = static_cast<int>(t) + 1;
  }
  char text[48];
  if (hh == 0 && mm == 0 && ss == 0)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, hh, mm, ss);
  return text;
}

// A result set. Never freed nor reused while the process lives: an address kept after its set was
// freed names that freed set for good, never a later one.
struct TRowsCell {
  std::uint64_t Session = 0;
  bool Live = false;
  std::vector<std::pair<std::string, int>> Columns;
  std::vector<TValue> Values;  // row by row
  std::size_t Rows = 0;
  std::size_t Current = 0;
  std::string Text;  // the last text handed out
};

std::deque<THandles>& AllHandles() {
  static auto* handles = new std::deque<THandles>;
  return *handles;
}

struct TSession {
  THandles* Handles = nullptr;
  int Fd = -1;
  std::uint64_t Number = 0;
  TCallInfo Info;
  TInbox Inbox;
  bool Cancelled = false;
  unsigned LocalCalls = 0;
  // The last text each handle handed out: it stays until the next such call on that handle.
  std::unordered_map<const void*, std::string> Texts;
};

std::atomic<TSession*> g_session{nullptr};
std::atomic<std::thread::id> g_thread{};
std::uint64_t g_sessions = 0;

// Cells and their index; kept for the life of the process.
std::deque<TRowsCell>& Cells() {
  static auto* cells = new std::deque<TRowsCell>;
  return *cells;
}
// Each cell by the header the library was handed for it.
std::unordered_map<const void*, TRowsCell*>& CellIndex() {
  static auto* index = new std::unordered_map<const void*, TRowsCell*>;
  return *index;
}

// Error texts: each distinct text is kept for the life of the process, so a text the library holds
// stays readable after any later call, on any handle.
const char* Intern(const std::string& text) {
  static std::mutex mutex;
  static auto* texts = new std::unordered_set<std::string>;
  std::lock_guard lock(mutex);
  return texts->insert(text).first->c_str();
}

thread_local const char* t_lastError = "";

VeskStatus Fail(VeskStatus status, const std::string& text) {
  t_lastError = Intern(text);
  return status;
}

VeskStatus Ok() {
  t_lastError = "";
  return VESK_OK;
}

// Takes in what the client sent unasked: only a cancellation.
void Take(TSession& s, const std::string& body) {
  if (!body.empty() && static_cast<TMessage>(body[0]) == TMessage::Cancel) s.Cancelled = true;
}

// Looks, now and then, whether the client cancelled meanwhile: a library that only reads rows it
// already has learns of it too.
void LookForCancel(TSession& s) {
  if (s.Cancelled || (++s.LocalCalls & 255u) != 0) return;
  pollfd p{s.Fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  s.Inbox.Fill(s.Fd, false);
  for (std::string body; s.Inbox.Next(body);) Take(s, body);
}

VeskStatus Enter(TSession*& s) {
  s = g_session.load();
  if (s == nullptr) return Fail(VESK_ERROR_EXPIRED, "Вызов библиотеки отчета уже завершен: объекты программы больше не действуют");
  if (g_thread.load() != std::this_thread::get_id())
    return Fail(VESK_ERROR_THREAD, "Объекты программы доступны только в потоке, вызвавшем библиотеку отчета");
  return VESK_OK;
}

bool IsHandleOf(const THandles& h, const void* handle) {
  return handle == h.DataModule || handle == h.Dynoforms || handle == h.Reports;
}

VeskStatus EnterHandle(const void* handle, TSession*& s) {
  if (const VeskStatus st = Enter(s); st != VESK_OK) {
    if (st == VESK_ERROR_EXPIRED || s == nullptr || IsHandleOf(*s->Handles, handle)) return st;
  } else if (IsHandleOf(*s->Handles, handle)) {
    return VESK_OK;
  }
  for (const THandles& h : AllHandles())
    if (IsHandleOf(h, handle)) return Fail(VESK_ERROR_EXPIRED, "Объект программы от прошлого вызова библиотеки отчета больше не действует");
  // Handed out by another process, for an earlier call.
  if (THeaderArena::Instance().Holds(handle))
    return Fail(VESK_ERROR_EXPIRED, "Объект программы от прошлого вызова библиотеки отчета больше не действует");
  return Fail(VESK_ERROR_ARGUMENT, "Передан не объект программы");
}

VeskStatus EnterRows(VeskResultSet* rows, TRowsCell*& out) {
  if (rows == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан набор строк");
  TSession* s = nullptr;
  if (const VeskStatus st = Enter(s); st != VESK_OK) return st;
  LookForCancel(*s);
  const auto found = CellIndex().find(rows);
  if (found == CellIndex().end())
    return THeaderArena::Instance().Holds(rows) ? Fail(VESK_ERROR_EXPIRED, "Набор строк от прошлого вызова библиотеки отчета больше не действует")
                                                : Fail(VESK_ERROR_ARGUMENT, "Передан не набор строк программы");
  if (!found->second->Live || found->second->Session != s->Number)
    return Fail(VESK_ERROR_EXPIRED, "Набор строк уже освобожден");
  out = found->second;
  return VESK_OK;
}

VeskStatus EnterColumn(VeskResultSet* rows, int column, TRowsCell*& out, const TValue*& value) {
  if (const VeskStatus s = EnterRows(rows, out); s != VESK_OK) return s;
  if (column < 0 || static_cast<std::size_t>(column) >= out->Columns.size())
    return Fail(VESK_ERROR_ARGUMENT, "Нет колонки с номером " + std::to_string(column));
  if (out->Current >= out->Rows) return Fail(VESK_ERROR_NO_ROW, "Нет текущей строки");
  value = &out->Values[out->Current * out->Columns.size() + static_cast<std::size_t>(column)];
  return VESK_OK;
}

// ---- the channel ----------------------------------------------------------------------------------

// Sends a request and waits for its answer; the answer's payload is left in body for the reader.
VeskStatus Forward(TSession& s, TWriter& request, std::string& body, TReader*& reply, std::optional<TReader>& holder) {
  if (s.Cancelled) return Fail(VESK_ERROR_CANCELLED, "Отчет отменен пользователем");
  if (request.Size() > kMaxRequest)
    return Fail(VESK_ERROR_ARGUMENT, "Запрос библиотеки отчета длиннее " + std::to_string(kMaxRequest / (1024 * 1024)) +
                                         " МБ: такой программа не принимает");
  if (!Send(s.Fd, request)) return Fail(VESK_ERROR_FAILED, "Связь с программой прервана");
  for (;;) {
    while (!s.Inbox.Next(body)) {
      if (s.Inbox.Bad() || !s.Inbox.Fill(s.Fd, true)) return Fail(VESK_ERROR_FAILED, "Связь с программой прервана");
    }
    if (body.empty()) continue;
    if (static_cast<TMessage>(body[0]) != TMessage::Reply) {
      Take(s, body);
      continue;
    }
    holder.emplace(std::string_view(body).substr(1));
    reply = &*holder;
    const auto status = static_cast<VeskStatus>(reply->U32());
    const std::string text = reply->Text();
    if (!reply->Good()) return Fail(VESK_ERROR_FAILED, "Программа прислала неверный ответ");
    if (status == VESK_ERROR_CANCELLED) s.Cancelled = true;
    return status == VESK_OK ? Ok() : Fail(status, text);
  }
}

TWriter RequestOf(TOperation op) {
  TWriter w(TMessage::Request);
  w.U8(static_cast<std::uint8_t>(op));
  return w;
}

// A result set from the answer.
VeskStatus TakeRows(TSession& s, TReader& r, VeskResultSet** out) {
  TRowsCell& cell = Cells().emplace_back();
  const std::uint32_t columns = r.U32();
  for (std::uint32_t i = 0; i < columns && r.Good(); ++i) {
    std::string name = r.Text();
    const int type = r.I32();
    cell.Columns.emplace_back(std::move(name), type);
  }
  cell.Rows = r.U32();
  if (columns > 0 && r.Good()) cell.Values.reserve(cell.Rows * columns);
  for (std::size_t i = 0; i < cell.Rows * columns && r.Good(); ++i) {
    TValue& v = cell.Values.emplace_back();
    v.Flags = r.U8();
    if (v.Flags & kValueText) v.Text = r.Text();
    if (v.Flags & kValueNumber) v.Number = r.F64();
    if (v.Flags & kValueDate) v.Days = r.F64();
  }
  if (!r.Good() || cell.Values.size() != cell.Rows * columns) {
    cell.Columns.clear();
    cell.Values.clear();
    return Fail(VESK_ERROR_FAILED, "Программа прислала неверный набор строк");
  }
  cell.Session = s.Number;
  cell.Live = true;
  VeskHandleHeader* header = THeaderArena::Instance().Take();
  CellIndex().emplace(header, &cell);
  *out = reinterpret_cast<VeskResultSet*>(header);
  return Ok();
}

VeskStatus ForwardRows(TSession& s, TWriter& request, VeskResultSet** out) {
  std::string body;
  std::optional<TReader> holder;
  TReader* reply = nullptr;
  if (const VeskStatus st = Forward(s, request, body, reply, holder); st != VESK_OK) return st;
  return TakeRows(s, *reply, out);
}

VeskStatus ForwardPlain(TSession& s, TWriter& request) {
  std::string body;
  std::optional<TReader> holder;
  TReader* reply = nullptr;
  return Forward(s, request, body, reply, holder);
}

// ---- the functions --------------------------------------------------------------------------------

int Api() { return VESK_EXTERNAL_REPORT_API; }

VeskStatus LastErrorText(const char** text) {
  if (text != nullptr) *text = t_lastError;
  return VESK_OK;
}

VeskStatus RequireApi(const void* handle, int version) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (version > VESK_EXTERNAL_REPORT_API)
    return Fail(VESK_ERROR_VERSION, "Библиотеке отчета нужен интерфейс программы версии " + std::to_string(version) +
                                        ", а программа предоставляет версию " + std::to_string(VESK_EXTERNAL_REPORT_API) +
                                        ". Обновите программу.");
  return Ok();
}

VeskStatus ReportId(const void* handle, double* id) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (id == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для номера отчета");
  *id = s->Info.ReportId;
  return Ok();
}

VeskStatus ParameterCount(const void* handle, int* count) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (count == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для числа параметров");
  *count = static_cast<int>(s->Info.Fields.size());
  return Ok();
}

VeskStatus Parameter(const void* handle, int index, const char** name, const char** value) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (index < 0 || static_cast<std::size_t>(index) >= s->Info.Fields.size())
    return Fail(VESK_ERROR_ARGUMENT, "Нет параметра с номером " + std::to_string(index));
  if (name != nullptr) *name = s->Info.Fields[static_cast<std::size_t>(index)].first.c_str();
  if (value != nullptr) *value = s->Info.Fields[static_cast<std::size_t>(index)].second.c_str();
  return Ok();
}

VeskStatus UserName(const void* handle, const char** name) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (name == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для текста");
  std::string& text = s->Texts[handle];
  text = s->Info.UserName;
  *name = text.c_str();
  return Ok();
}

VeskStatus TempFolder(const void* handle, const char** folder) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (folder == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для текста");
  TWriter request = RequestOf(TOperation::TempFolder);
  std::string body;
  std::optional<TReader> holder;
  TReader* reply = nullptr;
  if (const VeskStatus st = Forward(*s, request, body, reply, holder); st != VESK_OK) return st;
  std::string& text = s->Texts[handle];
  text = reply->Text();
  *folder = text.c_str();
  return Ok();
}

VeskStatus TableRows(VeskDynoformsStore* forms, const char* table, double tableId, const char* filter,
                     VeskResultSet** out) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(forms, s); st != VESK_OK) return st;
  if (forms != reinterpret_cast<VeskDynoformsStore*>(s->Handles->Dynoforms) || out == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, "Таблицы читаются через объект форм, с адресом для результата");
  *out = nullptr;
  TWriter request = RequestOf(TOperation::TableRows);
  request.Optional(table).F64(tableId).Optional(filter);
  return ForwardRows(*s, request, out);
}

VeskStatus TableRecord(VeskDynoformsStore* forms, const char* table, double id, VeskResultSet** out) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(forms, s); st != VESK_OK) return st;
  if (forms != reinterpret_cast<VeskDynoformsStore*>(s->Handles->Dynoforms) || out == nullptr || table == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, "Запись читается через объект форм по имени таблицы, с адресом для результата");
  *out = nullptr;
  TWriter request = RequestOf(TOperation::TableRecord);
  request.Text(table).F64(id);
  return ForwardRows(*s, request, out);
}

VeskStatus DirectoryRows(VeskDataModule* module, const char* directory, VeskResultSet** out) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(module, s); st != VESK_OK) return st;
  if (module != reinterpret_cast<VeskDataModule*>(s->Handles->DataModule) || out == nullptr || directory == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, "Справочник читается через модуль данных по имени, с адресом для результата");
  *out = nullptr;
  TWriter request = RequestOf(TOperation::DirectoryRows);
  request.Text(directory);
  return ForwardRows(*s, request, out);
}

VeskStatus ReportQuery(VeskReportsStore* reports, double templateId, double queryId, const char* sql,
                       const VeskParameter* parameters, std::size_t count, VeskResultSet** out) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(reports, s); st != VESK_OK) return st;
  if (reports != reinterpret_cast<VeskReportsStore*>(s->Handles->Reports) || out == nullptr || (count > 0 && parameters == nullptr))
    return Fail(VESK_ERROR_ARGUMENT, "Запрос отчета выполняется через объект отчетов, с адресом для результата");
  *out = nullptr;
  TWriter request = RequestOf(TOperation::ReportQuery);
  request.F64(templateId).F64(queryId).Optional(sql).U32(static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    const VeskParameter& p = parameters[i];
    request.Optional(p.name).I32(p.type).Optional(p.text).F64(p.number);
  }
  return ForwardRows(*s, request, out);
}

VeskStatus ColumnCount(VeskResultSet* rs, int* count) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (count == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для числа колонок");
  *count = static_cast<int>(rows->Columns.size());
  return Ok();
}

VeskStatus ColumnName(VeskResultSet* rs, int column, const char** name) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (column < 0 || static_cast<std::size_t>(column) >= rows->Columns.size() || name == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, "Нет колонки с номером " + std::to_string(column));
  *name = rows->Columns[static_cast<std::size_t>(column)].first.c_str();
  return Ok();
}

VeskStatus ColumnTypeOf(VeskResultSet* rs, int column, int* type) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (column < 0 || static_cast<std::size_t>(column) >= rows->Columns.size() || type == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, "Нет колонки с номером " + std::to_string(column));
  *type = rows->Columns[static_cast<std::size_t>(column)].second;
  return Ok();
}

// Upper case of Latin and Cyrillic letters in UTF-8, for names matched without regard to case.
std::string Upper(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(std::toupper(c));
    } else if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
      unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (code >= 0x430 && code <= 0x44F) code -= 0x20;
      else if (code >= 0x450 && code <= 0x45F) code -= 0x50;
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

VeskStatus ColumnIndex(VeskResultSet* rs, const char* name, int* column) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (name == nullptr || column == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передано имя колонки");
  const std::string wanted = Upper(name);
  for (std::size_t i = 0; i < rows->Columns.size(); ++i) {
    if (Upper(rows->Columns[i].first) == wanted) {
      *column = static_cast<int>(i);
      return Ok();
    }
  }
  return Fail(VESK_ERROR_ARGUMENT, std::string("Нет колонки \"") + name + "\"");
}

VeskStatus RowCount(VeskResultSet* rs, int* count) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (count == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для числа строк");
  *count = static_cast<int>(rows->Rows);
  return Ok();
}

VeskStatus First(VeskResultSet* rs) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  rows->Current = 0;
  return rows->Rows == 0 ? Fail(VESK_ERROR_NO_ROW, "Набор строк пуст") : Ok();
}

VeskStatus Next(VeskResultSet* rs) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (rows->Current < rows->Rows) ++rows->Current;
  return rows->Current < rows->Rows ? Ok() : Fail(VESK_ERROR_NO_ROW, "Строки закончились");
}

VeskStatus Eof(VeskResultSet* rs, int* eof) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (eof == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для признака конца");
  *eof = rows->Current >= rows->Rows ? 1 : 0;
  return Ok();
}

VeskStatus IsNull(VeskResultSet* rs, int column, int* isNull) {
  TRowsCell* rows = nullptr;
  const TValue* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (isNull == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для признака");
  *isNull = (v->Flags & kValueNull) ? 1 : 0;
  return Ok();
}

VeskStatus Text(VeskResultSet* rs, int column, const char** text) {
  TRowsCell* rows = nullptr;
  const TValue* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (text == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для текста");
  if (!(v->Flags & (kValueNull | kValueText))) return Fail(VESK_ERROR_TYPE, "Значение нельзя прочитать как текст");
  *text = v->Text.c_str();
  return Ok();
}

std::string NotA(const TRowsCell& rows, int column, const char* what) {
  return "Значение колонки \"" + rows.Columns[static_cast<std::size_t>(column)].first + "\" - не " + what;
}

VeskStatus Number(VeskResultSet* rs, int column, double* value) {
  TRowsCell* rows = nullptr;
  const TValue* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (value == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для числа");
  if (v->Flags & kValueNull) return Fail(VESK_ERROR_NULL, "Значение пусто");
  if (!(v->Flags & kValueNumber)) return Fail(VESK_ERROR_TYPE, NotA(*rows, column, "число"));
  *value = v->Number;
  return Ok();
}

VeskStatus Date(VeskResultSet* rs, int column, const char** iso, double* days) {
  TRowsCell* rows = nullptr;
  const TValue* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (v->Flags & kValueNull) return Fail(VESK_ERROR_NULL, "Значение пусто");
  if (!(v->Flags & kValueDate)) return Fail(VESK_ERROR_TYPE, NotA(*rows, column, "дата"));
  if (days != nullptr) *days = v->Days;
  if (iso != nullptr) {
    rows->Text = IsoDate(v->Days);
    *iso = rows->Text.c_str();
  }
  return Ok();
}

VeskStatus Money(VeskResultSet* rs, int column, std::int64_t* value) {
  double number = 0;
  if (const VeskStatus s = Number(rs, column, &number); s != VESK_OK) return s;
  if (value == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан адрес для суммы");
  if (!(std::fabs(number) < 9.2e14)) return Fail(VESK_ERROR_TYPE, "Сумма вне допустимых пределов");
  *value = std::llround(number * 10000.0);
  return Ok();
}

VeskStatus FreeRows(VeskResultSet* rs) {
  TRowsCell* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  rows->Live = false;
  std::vector<TValue>().swap(rows->Values);
  rows->Rows = 0;
  return Ok();
}

VeskStatus OpenFile(const void* handle, const char* path) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  if (path == nullptr) return Fail(VESK_ERROR_ARGUMENT, "Не передан файл отчета");
  if (std::strlen(path) > kMaxPath) return Fail(VESK_ERROR_ARGUMENT, "Имя файла отчета длиннее " + std::to_string(kMaxPath) + " байт");
  TWriter request = RequestOf(TOperation::OpenFile);
  request.Text(path);
  return ForwardPlain(*s, request);
}

VeskStatus Message(const void* handle, const char* title, const char* text, int kind) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  // Texts to show go cut to what a window shows: the rest would only cross the channel.
  const std::string shownTitle = Cut(title != nullptr ? title : "", kMaxCaption);
  const std::string shownText = Cut(text != nullptr ? text : "", kMaxShownText);
  TWriter request = RequestOf(TOperation::Message);
  request.Optional(title != nullptr ? shownTitle.c_str() : nullptr).Optional(text != nullptr ? shownText.c_str() : nullptr).I32(kind);
  return ForwardPlain(*s, request);
}

VeskStatus Progress(const void* handle, const char* text, double fraction) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  const std::string shown = Cut(text != nullptr ? text : "", kMaxProgressText);
  TWriter request = RequestOf(TOperation::Progress);
  request.Optional(text != nullptr ? shown.c_str() : nullptr).F64(fraction);
  return ForwardPlain(*s, request);
}

VeskStatus ProgressEnd(const void* handle) {
  TSession* s = nullptr;
  if (const VeskStatus st = EnterHandle(handle, s); st != VESK_OK) return st;
  TWriter request = RequestOf(TOperation::ProgressEnd);
  return ForwardPlain(*s, request);
}

const VeskFunctions kFunctions = {
    .size = sizeof(VeskFunctions),
    .api = Api,
    .last_error_text = LastErrorText,
    .require_api = RequireApi,
    .report_id = ReportId,
    .parameter_count = ParameterCount,
    .parameter = Parameter,
    .user_name = UserName,
    .temp_folder = TempFolder,
    .table_rows = TableRows,
    .table_record = TableRecord,
    .directory_rows = DirectoryRows,
    .report_query = ReportQuery,
    .column_count = ColumnCount,
    .column_name = ColumnName,
    .column_type = ColumnTypeOf,
    .column_index = ColumnIndex,
    .row_count = RowCount,
    .first = First,
    .next = Next,
    .eof = Eof,
    .is_null = IsNull,
    .text = Text,
    .number = Number,
    .date = Date,
    .money = Money,
    .free_rows = FreeRows,
    .open_file = OpenFile,
    .message = Message,
    .progress = Progress,
    .progress_end = ProgressEnd,
};

}  // namespace

THostSession::THostSession(int fd, TCallInfo info) {
  auto* session = new TSession;
  session->Fd = fd;
  session->Number = ++g_sessions;
  THeaderArena::Instance().StartAt(info.FirstPlace);
  THandles& handles = AllHandles().emplace_back();
  for (VeskHandleHeader** header : {&handles.DataModule, &handles.Dynoforms, &handles.Reports})
    *header = THeaderArena::Instance().Take();
  handles.Session = session->Number;
  session->Handles = &handles;
  session->Info = std::move(info);
  handles_ = &handles;
  g_thread.store(std::this_thread::get_id());
  g_session.store(session);
}

THostSession::~THostSession() {
  TSession* session = g_session.exchange(nullptr);
  g_thread.store(std::thread::id());
  for (TRowsCell& cell : Cells()) {
    if (!cell.Live) continue;
    cell.Live = false;
    std::vector<TValue>().swap(cell.Values);
  }
  delete session;
}

VeskDataModule* THostSession::DataModule() const { return reinterpret_cast<VeskDataModule*>(handles_->DataModule); }
VeskDynoformsStore* THostSession::Dynoforms() const { return reinterpret_cast<VeskDynoformsStore*>(handles_->Dynoforms); }
VeskReportsStore* THostSession::Reports() const { return reinterpret_cast<VeskReportsStore*>(handles_->Reports); }

bool THostSession::Cancelled() const {
  const TSession* s = g_session.load();
  return s != nullptr && s->Cancelled;
}

}  // namespace reports::host
