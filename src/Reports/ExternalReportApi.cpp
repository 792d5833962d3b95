#include "Reports/ExternalReportApi.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The functions live apart from the rest of the reports library: their short names (First, Text,
// Copy ...) must not hide the library's own.
namespace reports::xapi {

namespace {

// ---- the call's state -------------------------------------------------------------------------

// A handle or a result set: what the header's functions read first. Never freed, so that a library
// that keeps one past its call reads a refusal, not freed memory.
struct TCell {
  VeskHandleHeader Header{VESK_HANDLE_MAGIC, nullptr};
};

enum class THandleKind { DataModule, Dynoforms, Reports };

struct THandle : TCell {
  THandleKind Kind;
  explicit THandle(THandleKind kind);
};

extern const VeskFunctions kFunctions;

THandle g_dataModule(THandleKind::DataModule);
THandle g_dynoforms(THandleKind::Dynoforms);
THandle g_reports(THandleKind::Reports);

struct TColumn {
  std::string Name;
  int Type = VESK_TYPE_TEXT;
};

struct TRows {
  std::vector<TColumn> Columns;
  std::vector<std::vector<Variant>> Values;
  std::size_t Current = 0;
  std::string Text;  // the last text handed out
};

struct TRowsCell : TCell {
  std::uint64_t Call = 0;  // the call it belongs to; 0 when free
  std::unique_ptr<TRows> Rows;
};

class TProgressWindow;

struct TCallState {
  std::atomic<bool> Active{false};
  std::atomic<std::thread::id> Thread{};
  std::uint64_t Call = 0;
  TExternalReportEntry Entry;
  std::string Text;  // the last text a handle function handed out
  std::vector<std::pair<std::string, std::string>> Fields;
  std::unique_ptr<TProgressWindow> Progress;
  bool Cancelled = false;  // the user cancelled the call in a message of the library's
};

TCallState g_call;
// Stable addresses: cells are reused, never moved or freed.
std::deque<TRowsCell> g_rows;
std::uint64_t g_calls = 0;
thread_local std::string t_lastError;

bool IsText(const Variant& v) { return v.StringIf() != nullptr || v.VarType() == varString; }
bool Empty(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

VeskStatus Fail(VeskStatus status, const String& text) {
  t_lastError = rtl::StringToUtf8(text);
  return status;
}

VeskStatus Ok() {
  t_lastError.clear();
  return VESK_OK;
}

// The checks every function makes before it touches anything of the call.
VeskStatus Enter() {
  if (!g_call.Active.load()) return Fail(VESK_ERROR_EXPIRED, u"Вызов библиотеки отчета уже завершен: объекты программы больше не действуют");
  if (g_call.Thread.load() != std::this_thread::get_id())
    return Fail(VESK_ERROR_THREAD, u"Объекты программы доступны только в потоке, вызвавшем библиотеку отчета");
  return VESK_OK;
}

VeskStatus EnterHandle(const void* handle) {
  if (handle != &g_dataModule && handle != &g_dynoforms && handle != &g_reports)
    return Fail(VESK_ERROR_ARGUMENT, u"Передан не объект программы");
  return Enter();
}

VeskStatus EnterRows(VeskResultSet* rows, TRows*& out) {
  if (rows == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан набор строк");
  if (const VeskStatus s = Enter(); s != VESK_OK) return s;
  for (TRowsCell& cell : g_rows) {
    if (reinterpret_cast<VeskResultSet*>(&cell) != rows) continue;
    if (cell.Call != g_call.Call || cell.Rows == nullptr)
      return Fail(VESK_ERROR_EXPIRED, u"Набор строк уже освобожден");
    out = cell.Rows.get();
    return VESK_OK;
  }
  return Fail(VESK_ERROR_ARGUMENT, u"Передан не набор строк программы");
}

VeskStatus EnterColumn(VeskResultSet* rows, int column, TRows*& out, const Variant*& value) {
  if (const VeskStatus s = EnterRows(rows, out); s != VESK_OK) return s;
  if (column < 0 || static_cast<std::size_t>(column) >= out->Columns.size())
    return Fail(VESK_ERROR_ARGUMENT, u"Нет колонки с номером " + IntToStr(column));
  if (out->Current >= out->Values.size()) return Fail(VESK_ERROR_NO_ROW, u"Нет текущей строки");
  value = &out->Values[out->Current][static_cast<std::size_t>(column)];
  return VESK_OK;
}

VeskResultSet* Keep(std::unique_ptr<TRows> rows) {
  for (TRowsCell& cell : g_rows) {
    if (cell.Rows == nullptr) {
      cell.Call = g_call.Call;
      cell.Rows = std::move(rows);
      return reinterpret_cast<VeskResultSet*>(&cell);
    }
  }
  TRowsCell& cell = g_rows.emplace_back();
  cell.Header.functions = &ExternalFunctions();
  cell.Call = g_call.Call;
  cell.Rows = std::move(rows);
  return reinterpret_cast<VeskResultSet*>(&cell);
}

String Utf8(const char* text) { return text == nullptr ? String() : rtl::Utf8ToString(text); }

// ---- errors the stores show --------------------------------------------------------------------

// While a library reads through a store, an error the store would show goes to the library as its
// status and text instead: the library decides what the user sees. Questions still reach the user.
// On another thread than the main one (a read that waits for the server there) only that thread's
// boxes are taken.
class TErrorCapture : public vcl::IDialogHost {
 public:
  TErrorCapture()
      : main_(rtl::IsMainThread()), previous_(main_ ? vcl::DialogHost() : vcl::ThreadDialogHost()) {
    main_ ? vcl::SetDialogHost(this) : vcl::SetThreadDialogHost(this);
  }
  ~TErrorCapture() override { main_ ? vcl::SetDialogHost(previous_) : vcl::SetThreadDialogHost(previous_); }
  TErrorCapture(const TErrorCapture&) = delete;
  TErrorCapture& operator=(const TErrorCapture&) = delete;

  int ShowDialog(const vcl::TDialogRequest& request) override {
    const std::vector<int> buttons = vcl::MessageBoxButtons(request.Flags);
    const bool question = request.Kind == vcl::TDialogKind::MessageBox && buttons.size() > 1;
    if (question && previous_ != nullptr) return previous_->ShowDialog(request);
    if (question && !main_) {
      // The main thread's host asks the user.
      vcl::SetThreadDialogHost(nullptr);
      const int answer = Application->MessageBox(request.Text, request.Caption, request.Flags);
      vcl::SetThreadDialogHost(this);
      return answer;
    }
    if (text_.empty()) text_ = request.Text;
    return buttons.empty() ? IDOK : buttons.front();
  }
  bool Idle(TCustomForm* modal) override { return previous_ != nullptr && previous_->Idle(modal); }
  bool Popup(TPopupMenu& menu, int x, int y) override { return previous_ != nullptr && previous_->Popup(menu, x, y); }
  void Beep() override {
    if (previous_ != nullptr) previous_->Beep();
  }
  bool ShowFileDialog(vcl::TFileDialogRequest& request) override {
    return previous_ != nullptr && previous_->ShowFileDialog(request);
  }

  // The status of a store call that returned ok.
  VeskStatus Result(bool ok) const {
    if (ok) return Ok();
    String text = text_.empty() ? String(u"Сервер не выполнил запрос") : text_;
    const bool refused = StrFind(text, u"Нет прав", 0, true) >= 0 || StrFind(text, u"нет прав", 0, true) >= 0;
    return Fail(refused ? VESK_ERROR_REFUSED : VESK_ERROR_FAILED, text);
  }

 private:
  bool main_;
  vcl::IDialogHost* previous_;
  String text_;
};

// ---- reading data sets ---------------------------------------------------------------------------

int ColumnType(const TField* f) {
  switch (f->DataType()) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: return VESK_TYPE_INTEGER;
    case ftFloat: return VESK_TYPE_NUMBER;
    case ftCurrency: case ftBCD: case ftFMTBcd: return VESK_TYPE_MONEY;
    case ftDate: case ftTime: case ftDateTime: return VESK_TYPE_DATE;
    case ftBoolean: return VESK_TYPE_BOOLEAN;
    case ftBlob: case ftGraphic: case ftBytes: case ftVarBytes: case ftTypedBinary: return VESK_TYPE_BLOB;
    default: return VESK_TYPE_TEXT;
  }
}

// The rows of a data set, its own record number column left out.
std::unique_ptr<TRows> CopyRows(TDataSet& data, const std::function<bool(const std::vector<Variant>&)>& accept,
                            std::vector<String>& names) {
  auto rows = std::make_unique<TRows>();
  const TField* recId = nullptr;
  if (auto* mem = dynamic_cast<TdxMemData*>(&data)) recId = mem->RecIdField();
  std::vector<TField*> fields;
  for (int i = 0; i < data.FieldCount(); ++i) {
    TField* f = data.Fields()->Fields(i);
    if (f == recId) continue;
    fields.push_back(f);
    rows->Columns.push_back({rtl::StringToUtf8(f->FieldName()), ColumnType(f)});
    names.push_back(f->FieldName());
  }
  if (!data.Active()) return rows;
  data.First();
  while (!data.Eof()) {
    std::vector<Variant> values;
    values.reserve(fields.size());
    for (TField* f : fields) values.push_back(f->IsNull() ? Variant(Null) : f->AsVariant());
    if (!accept || accept(values)) rows->Values.push_back(std::move(values));
    data.Next();
  }
  return rows;
}

// ---- the filter text ----------------------------------------------------------------------------

// A condition of the client's filter text, evaluated on a row the server gave.
struct TFilterNode {
  enum Kind { Condition, And, Or };
  TFilterNode() = default;
  explicit TFilterNode(Kind k) : kind(k) {}
  Kind kind = Condition;
  std::vector<TFilterNode> items;
  std::size_t column = 0;
  String op;      // = <> < <= > >= LIKE NOT LIKE ISNULL NOTNULL
  Variant value;  // text, number or boolean
};

class TFilterParser {
 public:
  TFilterParser(const String& text, const std::vector<String>& columns) : s_(text), columns_(columns) {}
  // Takes any name, each new one as the next column (columns() after): for reading a filter before
  // the table's columns are known.
  explicit TFilterParser(const String& text) : s_(text), columns_(collected_), collect_(true) {}
  const std::vector<String>& Columns() const { return columns_; }

  TFilterNode Parse() {
    TFilterNode node = Group();
    Space();
    if (at_ < s_.size()) Error(u"лишний текст");
    return node;
  }

 private:
  TFilterNode Group(int depth = 0) {
    if (depth > 32) Error(u"слишком глубокие скобки");
    TFilterNode orNode{TFilterNode::Or};
    TFilterNode andNode{TFilterNode::And};
    andNode.items.push_back(Item(depth));
    for (;;) {
      if (Word(u"AND")) {
        andNode.items.push_back(Item(depth));
      } else if (Word(u"OR")) {
        orNode.items.push_back(std::move(andNode));
        andNode = TFilterNode{TFilterNode::And};
        andNode.items.push_back(Item(depth));
      } else {
        break;
      }
    }
    orNode.items.push_back(std::move(andNode));
    return orNode;
  }

  TFilterNode Item(int depth) {
    Space();
    if (Peek(u'(')) {
      ++at_;
      TFilterNode inner = Group(depth + 1);
      Space();
      if (!Peek(u')')) Error(u"нет закрывающей скобки");
      ++at_;
      return inner;
    }
    TFilterNode c;
    const String field = Name();
    // "%ALIAS%.NAME" as the role editor writes it: the name is what counts.
    const std::size_t dot = field.rfind(u'.');
    const String name = dot == String::npos ? field : field.substr(dot + 1);
    bool found = false;
    for (std::size_t i = 0; i < columns_.size() && !found; ++i) {
      if (SameText(columns_[i], name)) {
        c.column = i;
        found = true;
      }
    }
    if (!found && collect_) {
      collected_.push_back(name);
      c.column = collected_.size() - 1;
      found = true;
    }
    if (!found) Error(u"нет поля " + name);
    Space();
    if (Word(u"NOT")) {
      if (!Word(u"LIKE")) Error(u"ожидалось LIKE");
      c.op = u"NOT LIKE";
    } else if (Word(u"LIKE")) {
      c.op = u"LIKE";
    } else {
      static const char16_t* ops[] = {u"<>", u"<=", u">=", u"=", u"<", u">"};
      for (const char16_t* op : ops) {
        const String o(op);
        if (s_.compare(at_, o.size(), o) == 0) {
          c.op = o;
          at_ += o.size();
          break;
        }
      }
      if (c.op.empty()) Error(u"нет знака сравнения");
    }
    Space();
    if (Word(u"NULL")) {
      if (c.op != u"=" && c.op != u"<>") Error(u"NULL сравнивается только знаками = и <>");
      c.op = c.op == u"=" ? u"ISNULL" : u"NOTNULL";
    } else if (Word(u"TRUE")) {
      c.value = true;
    } else if (Word(u"FALSE")) {
      c.value = false;
    } else if (Peek(u'\'')) {
      c.value = Quoted();
    } else {
      const std::size_t start = at_;
      if (Peek(u'-')) ++at_;
      while (at_ < s_.size() && ((s_[at_] >= u'0' && s_[at_] <= u'9') || s_[at_] == u'.' || s_[at_] == u',')) ++at_;
      double number = 0;
      if (!TryStrToFloatAnySeparator(s_.substr(start, at_ - start), number)) Error(u"неверное значение");
      c.value = number;
    }
    return c;
  }

  String Name() {
    Space();
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] != u' ' && s_[at_] != u'=' && s_[at_] != u'<' && s_[at_] != u'>' &&
           s_[at_] != u'(' && s_[at_] != u')' && s_[at_] != u'\'')
      ++at_;
    if (at_ == start) Error(u"нет имени поля");
    return s_.substr(start, at_ - start);
  }
  String Quoted() {
    String out;
    ++at_;
    for (;;) {
      if (at_ >= s_.size()) Error(u"нет закрывающей кавычки");
      if (s_[at_] == u'\'') {
        if (at_ + 1 < s_.size() && s_[at_ + 1] == u'\'') {
          out += u'\'';
          at_ += 2;
          continue;
        }
        ++at_;
        return out;
      }
      out += s_[at_++];
    }
  }
  bool Word(const char16_t* word) {
    Space();
    const String w(word);
    if (at_ + w.size() > s_.size() || !SameText(s_.substr(at_, w.size()), w)) return false;
    const std::size_t end = at_ + w.size();
    if (end < s_.size() && (IsLetterOrDigit(s_[end]) || s_[end] == u'_')) return false;
    at_ = end;
    return true;
  }
  static bool IsLetterOrDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c >= 0x80;
  }
  bool Peek(char16_t c) const { return at_ < s_.size() && s_[at_] == c; }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == u' ' || s_[at_] == u'\t')) ++at_;
  }
  [[noreturn]] void Error(const String& what) {
    throw Exception(u"Неверное условие отбора (позиция " + IntToStr(static_cast<int>(at_) + 1) + u"): " + what);
  }

  const String& s_;
  std::vector<String> collected_;
  const std::vector<String>& columns_;
  bool collect_ = false;
  std::size_t at_ = 0;
};

bool Like(std::u16string_view text, std::u16string_view pattern) {
  // Iterative match with one back-track point for "%".
  std::size_t t = 0, p = 0, star = String::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'%') {
      star = p++;
      mark = t;
    } else if (star != String::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'%') ++p;
  return p == pattern.size();
}

std::optional<double> AsNumber(const Variant& v) {
  try {
    if (v.IsNull() || v.IsEmpty()) return std::nullopt;
    return v.AsDouble();
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// A date written as the filter writes it, or as a server sends one in text.
std::optional<double> AsDate(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  if (!IsText(v)) return AsNumber(v);
  const String text = Trim(v.AsString());
  TDateTime date = 0;
  if (TryStrToDateTime(text, date)) return date;
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  const std::string t = rtl::StringToUtf8(text);
  const int n = std::sscanf(t.c_str(), "%4d-%2d-%2d%*[ T]%2d:%2d:%2d", &y, &m, &d, &hh, &mm, &ss);
  if (n >= 3) {
    TDateTime out = 0;
    if (TryEncodeDate(y, m, d, out))
      return out + (hh * 3600 + mm * 60 + ss) / 86400.0;
  }
  return std::nullopt;
}

// A value as a number, as vesk_result_number reads it: a text by its digits with either separator.
std::optional<double> NumberOf(const Variant& v) {
  if (!IsText(v)) return AsNumber(v);
  double number = 0;
  if (!TryStrToFloatAnySeparator(Trim(v.AsString()), number)) return std::nullopt;
  return number;
}

// "2024-12-11", or with the time when it has one.
std::string IsoDate(double date) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0, ms = 0;
  DecodeDateTime(date, y, m, d, hh, mm, ss, ms);
  char text[40];
  if (hh == 0 && mm == 0 && ss == 0)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, hh, mm, ss);
  return text;
}

bool Compare(const String& op, int order) {
  if (op == u"=") return order == 0;
  if (op == u"<>") return order != 0;
  if (op == u"<") return order < 0;
  if (op == u"<=") return order <= 0;
  if (op == u">") return order > 0;
  return order >= 0;
}

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

bool Matches(const TFilterNode& node, const std::vector<TColumn>& columns, const std::vector<Variant>& row) {
  if (node.kind == TFilterNode::And) {
    for (const TFilterNode& item : node.items)
      if (!Matches(item, columns, row)) return false;
    return true;
  }
  if (node.kind == TFilterNode::Or) {
    for (const TFilterNode& item : node.items)
      if (Matches(item, columns, row)) return true;
    return false;
  }
  const Variant& v = row[node.column];
  const bool empty = v.IsNull() || v.IsEmpty() || (IsText(v) && v.AsString().empty());
  if (node.op == u"ISNULL") return empty;
  if (node.op == u"NOTNULL") return !empty;
  if (empty) return false;
  const int type = columns[node.column].Type;
  if (node.op == u"LIKE" || node.op == u"NOT LIKE") {
    const bool like = Like(UpperCase(v.AsString()), UpperCase(node.value.AsString()));
    return node.op == u"LIKE" ? like : !like;
  }
  if (node.value.VarType() == varBoolean) {
    const auto n = AsNumber(v);
    return n && Compare(node.op, Order(*n != 0, node.value.AsBoolean()));
  }
  if (type == VESK_TYPE_DATE || (IsText(node.value) && AsDate(node.value) && AsDate(v))) {
    const auto a = AsDate(v), b = AsDate(node.value);
    if (a && b) return Compare(node.op, Order(*a, *b));
  }
  if (type != VESK_TYPE_TEXT || !IsText(node.value)) {
    const auto a = AsNumber(v), b = AsNumber(node.value);
    if (a && b) return Compare(node.op, Order(*a, *b));
  }
  return Compare(node.op, Order(UpperCase(v.AsString()), UpperCase(node.value.AsString())));
}

// ---- the progress window -------------------------------------------------------------------------

class TProgressWindow {
 public:
  TProgressWindow() : form_(new TForm(nullptr)) {
    form_->SetName(u"frmExternalReportProgress");
    form_->SetCaption(u"Выдача отчета");
    form_->SetBorderStyle(bsDialog);
    form_->SetPosition(poScreenCenter);
    form_->SetFormStyle(fsStayOnTop);
    form_->SetClientWidth(460);
    form_->SetClientHeight(112);
    text_ = new TLabel(form_);
    text_->SetName(u"lblText");
    text_->SetParent(form_);
    text_->SetAutoSize(false);
    text_->SetWordWrap(true);
    text_->SetBounds(12, 10, 436, 36);
    gauge_ = new TGauge(form_);
    gauge_->SetName(u"gProgress");
    gauge_->SetParent(form_);
    gauge_->SetBounds(12, 50, 436, 18);
    cancel_ = new TButton(form_);
    cancel_->SetName(u"btnCancel");
    cancel_->SetParent(form_);
    cancel_->SetBounds(348, 76, 100, 28);
    cancel_->SetCaption(u"Отмена");
    cancel_->SetCancel(true);
    cancel_->OnClick = TNotifyEvent([this](TObject*) { cancelled_ = true; });
    form_->Show();
  }
  ~TProgressWindow() { delete form_; }
  TProgressWindow(const TProgressWindow&) = delete;
  TProgressWindow& operator=(const TProgressWindow&) = delete;

  // False once the user has cancelled.
  bool Step(const String& text, double fraction) {
    text_->SetCaption(text);
    gauge_->SetShowText(fraction >= 0);
    gauge_->SetProgress(fraction >= 0 ? static_cast<int>(std::lround(std::min(fraction, 1.0) * 100)) : 0);
    Application->ProcessMessages();
    return !cancelled_;
  }
  TForm* Form() const { return form_; }

 private:
  TForm* form_;
  TLabel* text_ = nullptr;
  TGauge* gauge_ = nullptr;
  TButton* cancel_ = nullptr;
  bool cancelled_ = false;
};

// ---- the functions ---------------------------------------------------------------------------------

int Api() { return VESK_EXTERNAL_REPORT_API; }

VeskStatus LastErrorText(const char** text) {
  if (text != nullptr) *text = t_lastError.c_str();
  return VESK_OK;
}

VeskStatus RequireApi(const void* handle, int version) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  if (version > VESK_EXTERNAL_REPORT_API)
    return Fail(VESK_ERROR_VERSION, u"Библиотеке отчета нужен интерфейс программы версии " + IntToStr(version) +
                                        u", а программа предоставляет версию " + IntToStr(VESK_EXTERNAL_REPORT_API) +
                                        u". Обновите программу.");
  return Ok();
}

VeskStatus ReportId(const void* handle, double* id) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  if (id == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для номера отчета");
  *id = g_call.Entry.ReportId;
  return Ok();
}

VeskStatus ParameterCount(const void* handle, int* count) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  if (count == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для числа параметров");
  *count = static_cast<int>(g_call.Fields.size());
  return Ok();
}

VeskStatus Parameter(const void* handle, int index, const char** name, const char** value) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  if (index < 0 || static_cast<std::size_t>(index) >= g_call.Fields.size())
    return Fail(VESK_ERROR_ARGUMENT, u"Нет параметра с номером " + IntToStr(index));
  if (name != nullptr) *name = g_call.Fields[static_cast<std::size_t>(index)].first.c_str();
  if (value != nullptr) *value = g_call.Fields[static_cast<std::size_t>(index)].second.c_str();
  return Ok();
}

// The report's folder for its files (vesk_temp_folder), with a trailing delimiter.
String ReportsFolder() { return rtl::UserDataDir() + u"Reports/"; }

VeskStatus HandText(const String& text, const char** out) {
  if (out == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для текста");
  g_call.Text = rtl::StringToUtf8(text);
  *out = g_call.Text.c_str();
  return Ok();
}

VeskStatus UserName(const void* handle, const char** name) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  const TConnectionInformation* info = store != nullptr ? store->GetConnectionInfo() : nullptr;
  return HandText(info != nullptr ? info->ConnectName : String(), name);
}

VeskStatus TempFolder(const void* handle, const char** folder) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  // The user's own folder, closed to others: a report may hold what the user may read. One that
  // was there before is closed too; one that is not this user's own folder is not handed out.
  const String path = ReportsFolder();
  const std::string utf8 = rtl::StringToUtf8(path);
  ::mkdir(utf8.c_str(), 0700);
  struct stat st {};
  if (::lstat(utf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 0777) != 0700 && ::chmod(utf8.c_str(), 0700) != 0))
    return Fail(VESK_ERROR_FAILED, u"Не удалось создать папку отчетов " + path + u", закрытую для других пользователей");
  return HandText(path, folder);
}

// The rows of a data set that the filter (when given) accepts. On any thread: it reads nothing but
// the data set.
VeskStatus RowsOf(TDataSet& data, const char* filter, std::unique_ptr<TRows>& rows) {
  std::vector<String> names;
  const String filterText = Trim(Utf8(filter));
  std::optional<TFilterNode> condition;
  std::vector<TColumn> columns;
  try {
    // The columns first, for the filter's names; then the rows it accepts.
    std::vector<String> columnNames;
    const TField* recId = nullptr;
    if (auto* mem = dynamic_cast<TdxMemData*>(&data)) recId = mem->RecIdField();
    for (int i = 0; i < data.FieldCount(); ++i) {
      TField* f = data.Fields()->Fields(i);
      if (f == recId) continue;
      columnNames.push_back(f->FieldName());
      columns.push_back({rtl::StringToUtf8(f->FieldName()), ColumnType(f)});
    }
    if (!filterText.empty()) condition = TFilterParser(filterText, columnNames).Parse();
    rows = CopyRows(data, condition ? std::function<bool(const std::vector<Variant>&)>(
                                      [&](const std::vector<Variant>& row) { return Matches(*condition, columns, row); })
                                : nullptr,
                names);
  } catch (const Exception& e) {
    return Fail(VESK_ERROR_ARGUMENT, e.Message());
  }
  return Ok();
}

VeskStatus Rows(TDataSet& data, const char* filter, VeskResultSet** out) {
  std::unique_ptr<TRows> rows;
  if (const VeskStatus s = RowsOf(data, filter, rows); s != VESK_OK) return s;
  *out = Keep(std::move(rows));
  return Ok();
}

// A read of the server's: made ready (checked, its request built) on the main thread; the wait for
// the server and the copy of what came may then run on any thread, as they read nothing else.
using TServerRead = std::function<VeskStatus(std::unique_ptr<TRows>& rows)>;

// The read made at once, its rows kept for the library.
VeskStatus ReadNow(const TServerRead& read, VeskResultSet** out) {
  std::unique_ptr<TRows> rows;
  if (const VeskStatus s = read(rows); s != VESK_OK) return s;
  *out = Keep(std::move(rows));
  return Ok();
}

// A table's rows through the dynamic-forms store, with the filter (when given) applied to them.
TServerRead ReadTable(std::shared_ptr<TPacker> packet, const char* filter) {
  std::shared_ptr<TClientStoreDynoforms> store = TClientStoreDynoforms::Current();
  std::optional<std::string> kept;
  if (filter != nullptr) kept = filter;
  return [store, packet, kept](std::unique_ptr<TRows>& rows) {
    TdxMemDataFast data(nullptr);
    TErrorCapture capture;
    if (const VeskStatus s = capture.Result(store->GetTableData(*packet, &data)); s != VESK_OK) return s;
    return RowsOf(data, kept ? kept->c_str() : nullptr, rows);
  };
}

// The conditions of a filter that the server's table request carries as they are, so that a
// filtered read of a large table does not move the whole table: a number field of the table
// compared with a number (=, >=, <=; > and < go as >= and <=), among the conditions every row must
// meet (joined by AND at the top). Each goes only where the server keeps every row the filter
// accepts; the filter itself still runs on what comes. Texts stay in the client: the server's
// comparison of letters beyond Latin differs from the client's.
void AddServerConditions(TPacker& packet, double tableId, const String& filter) {
  std::optional<TFilterNode> root;
  TFilterParser parser(filter);
  try {
    root = parser.Parse();
  } catch (const Exception&) {
    return;  // the filter's own reading says what is wrong
  }
  if (root->kind != TFilterNode::Or || root->items.size() != 1) return;
  std::vector<String> sent;
  for (const TFilterNode& c : root->items.front().items) {
    if (c.kind != TFilterNode::Condition || c.value.VarType() != varDouble) continue;
    const String& name = parser.Columns()[c.column];
    const TFldInfo* field = GetFieldInfoByName(UpperCase(name), tableId);
    if (field == nullptr || field->Virtual || (field->DataTypeId != 5 && field->DataTypeId != 6)) continue;
    const int type = c.op == u"=" ? 0 : (c.op == u">=" || c.op == u">") ? 2 : (c.op == u"<=" || c.op == u"<") ? 3 : -1;
    if (type < 0 || std::find(sent.begin(), sent.end(), field->FieldName) != sent.end()) continue;
    sent.push_back(field->FieldName);
    packet.AddInteger(field->FieldName + u"_Search_Type", type);
    packet.AddInteger(field->FieldName + u"_Search_Data_Type", dynoforms::kSearchDataNumber);
    packet.AddDouble(field->FieldName + u"_Search_Value", c.value.AsDouble());
  }
}

// The table a library names, when the user may view it.
VeskStatus ViewableTable(const char* table, double& tableId) {
  if (table != nullptr) tableId = GetTableId(Utf8(table));
  if (tableId <= 0) return Fail(VESK_ERROR_ARGUMENT, u"Нет таблицы \"" + Utf8(table) + u"\"");
  if (dmMain == nullptr || !CheckTableActionRight(0, dmMain->mdUserRolesActions, nullptr, nullptr, tableId))
    return Fail(VESK_ERROR_REFUSED, u"Нет прав на просмотр таблицы \"" + GetTableName(tableId) + u"\"");
  if (TClientStoreDynoforms::Instance() == nullptr) return Fail(VESK_ERROR_FAILED, u"Нет соединения с сервером");
  return VESK_OK;
}

VeskStatus PrepareTableRows(const char* table, double tableId, const char* filter, TServerRead& read) {
  if (const VeskStatus s = ViewableTable(table, tableId); s != VESK_OK) return s;
  auto packet = std::make_shared<TPacker>(nullptr);
  packet->AutoUpdate = false;
  packet->AddDouble(dynoforms::kSearchInTableId, tableId);
  if (filter != nullptr) AddServerConditions(*packet, tableId, Trim(Utf8(filter)));
  read = ReadTable(packet, filter);
  return VESK_OK;
}

VeskStatus PrepareTableRecord(const char* table, double id, TServerRead& read) {
  double tableId = 0;
  if (const VeskStatus s = ViewableTable(table, tableId); s != VESK_OK) return s;
  auto packet = std::make_shared<TPacker>(nullptr);
  packet->AutoUpdate = false;
  dynoforms::AddKeySearch(*packet, tableId, GetPrimaryKeyField(tableId), id);
  read = ReadTable(packet, nullptr);
  return VESK_OK;
}

VeskStatus TableRows(VeskDynoformsStore* forms, const char* table, double tableId, const char* filter,
                     VeskResultSet** out) {
  if (const VeskStatus s = EnterHandle(forms); s != VESK_OK) return s;
  if (forms != reinterpret_cast<VeskDynoformsStore*>(&g_dynoforms) || out == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, u"Таблицы читаются через объект форм, с адресом для результата");
  *out = nullptr;
  TServerRead read;
  if (const VeskStatus s = PrepareTableRows(table, tableId, filter, read); s != VESK_OK) return s;
  return ReadNow(read, out);
}

VeskStatus TableRecord(VeskDynoformsStore* forms, const char* table, double id, VeskResultSet** out) {
  if (const VeskStatus s = EnterHandle(forms); s != VESK_OK) return s;
  if (forms != reinterpret_cast<VeskDynoformsStore*>(&g_dynoforms) || out == nullptr || table == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, u"Запись читается через объект форм по имени таблицы, с адресом для результата");
  *out = nullptr;
  TServerRead read;
  if (const VeskStatus s = PrepareTableRecord(table, id, read); s != VESK_OK) return s;
  return ReadNow(read, out);
}

VeskStatus DirectoryRows(VeskDataModule* module, const char* directory, VeskResultSet** out) {
  if (const VeskStatus s = EnterHandle(module); s != VESK_OK) return s;
  if (module != reinterpret_cast<VeskDataModule*>(&g_dataModule) || out == nullptr || directory == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, u"Справочник читается через модуль данных по имени, с адресом для результата");
  *out = nullptr;
  const String name = Utf8(directory);
  auto* data = dmMain != nullptr ? dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddir" + name)) : nullptr;
  if (data == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Нет справочника \"" + name + u"\"");
  // A directory is its table's rows: the same view right as a table's read.
  const double tableId = GetTableId(name);
  if (tableId > 0 && !CheckTableActionRight(0, dmMain->mdUserRolesActions, nullptr, nullptr, tableId))
    return Fail(VESK_ERROR_REFUSED, u"Нет прав на просмотр таблицы \"" + GetTableName(tableId) + u"\"");
  // The list the user sees stays where it was.
  TBookmark keep = data->GetBookmark();
  const VeskStatus s = Rows(*data, nullptr, out);
  if (data->Active() && data->BookmarkValid(keep)) data->GotoBookmark(keep);
  data->FreeBookmark(keep);
  return s;
}

VeskStatus PrepareReportQuery(double templateId, double queryId, const char* sql, const VeskParameter* parameters,
                              std::size_t count, TServerRead& read) {
  // vesk_report_query and vesk_report_sql come here alike: without a text, the stored query is
  // named by its template and its number.
  if (sql == nullptr && templateId == 0 && queryId == 0)
    return Fail(VESK_ERROR_ARGUMENT, u"Не передан ни текст запроса, ни номер шаблона и запроса отчета");
  std::shared_ptr<TClientStoreLumar> store = TClientStoreLumar::Current();
  if (store == nullptr) return Fail(VESK_ERROR_FAILED, u"Нет соединения с сервером");
  auto packet = std::make_shared<TPacker>(nullptr);
  packet->AutoUpdate = false;
  for (std::size_t i = 0; i < count; ++i) {
    const VeskParameter& p = parameters[i];
    if (p.name == nullptr || *p.name == '\0') return Fail(VESK_ERROR_ARGUMENT, u"Параметр без имени");
    const String key = u"Parameter" + IntToStr(static_cast<int>(i));
    packet->AddString(key, Utf8(p.name));
    switch (p.type) {
      case 0: packet->AddNull(key + u"Beg", 1); break;
      case VESK_TYPE_TEXT: packet->AddString(key + u"Beg", Utf8(p.text)); break;
      case VESK_TYPE_DATE: packet->AddDateTime(key + u"Beg", p.number); break;
      case VESK_TYPE_INTEGER:
      case VESK_TYPE_NUMBER:
      case VESK_TYPE_MONEY:
      case VESK_TYPE_BOOLEAN: packet->AddDouble(key + u"Beg", p.number); break;
      default: return Fail(VESK_ERROR_ARGUMENT, u"Неизвестный тип параметра " + Utf8(p.name));
    }
  }
  std::optional<String> text;
  if (sql != nullptr) text = Utf8(sql);
  const bool parametrized = count > 0;
  read = [store, packet, text, templateId, queryId, parametrized](std::unique_ptr<TRows>& rows) {
    TdxMemDataFast data(nullptr);
    TErrorCapture capture;
    TPacker* given = parametrized ? packet.get() : nullptr;
    const bool ok = text ? store->GetQueryResult(*text, &data, nullptr, given)
                         : store->GetQueryResult(templateId, queryId, &data, nullptr, given);
    if (const VeskStatus s = capture.Result(ok); s != VESK_OK) return s;
    return RowsOf(data, nullptr, rows);
  };
  return VESK_OK;
}

VeskStatus ReportQuery(VeskReportsStore* reports, double templateId, double queryId, const char* sql,
                       const VeskParameter* parameters, std::size_t count, VeskResultSet** out) {
  if (const VeskStatus s = EnterHandle(reports); s != VESK_OK) return s;
  if (reports != reinterpret_cast<VeskReportsStore*>(&g_reports) || out == nullptr || (count > 0 && parameters == nullptr))
    return Fail(VESK_ERROR_ARGUMENT, u"Запрос отчета выполняется через объект отчетов, с адресом для результата");
  *out = nullptr;
  TServerRead read;
  if (const VeskStatus s = PrepareReportQuery(templateId, queryId, sql, parameters, count, read); s != VESK_OK) return s;
  return ReadNow(read, out);
}

VeskStatus ColumnCount(VeskResultSet* rs, int* count) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (count == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для числа колонок");
  *count = static_cast<int>(rows->Columns.size());
  return Ok();
}

VeskStatus ColumnName(VeskResultSet* rs, int column, const char** name) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (column < 0 || static_cast<std::size_t>(column) >= rows->Columns.size() || name == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, u"Нет колонки с номером " + IntToStr(column));
  *name = rows->Columns[static_cast<std::size_t>(column)].Name.c_str();
  return Ok();
}

VeskStatus ColumnTypeOf(VeskResultSet* rs, int column, int* type) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (column < 0 || static_cast<std::size_t>(column) >= rows->Columns.size() || type == nullptr)
    return Fail(VESK_ERROR_ARGUMENT, u"Нет колонки с номером " + IntToStr(column));
  *type = rows->Columns[static_cast<std::size_t>(column)].Type;
  return Ok();
}

VeskStatus ColumnIndex(VeskResultSet* rs, const char* name, int* column) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (name == nullptr || column == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передано имя колонки");
  const String wanted = Utf8(name);
  for (std::size_t i = 0; i < rows->Columns.size(); ++i) {
    if (UpperCase(rtl::Utf8ToString(rows->Columns[i].Name)) == UpperCase(wanted)) {
      *column = static_cast<int>(i);
      return Ok();
    }
  }
  return Fail(VESK_ERROR_ARGUMENT, u"Нет колонки \"" + wanted + u"\"");
}

VeskStatus RowCount(VeskResultSet* rs, int* count) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (count == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для числа строк");
  *count = static_cast<int>(rows->Values.size());
  return Ok();
}

VeskStatus First(VeskResultSet* rs) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  rows->Current = 0;
  return rows->Values.empty() ? Fail(VESK_ERROR_NO_ROW, u"Набор строк пуст") : Ok();
}

VeskStatus Next(VeskResultSet* rs) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (rows->Current < rows->Values.size()) ++rows->Current;
  return rows->Current < rows->Values.size() ? Ok() : Fail(VESK_ERROR_NO_ROW, u"Строки закончились");
}

VeskStatus Eof(VeskResultSet* rs, int* eof) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  if (eof == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для признака конца");
  *eof = rows->Current >= rows->Values.size() ? 1 : 0;
  return Ok();
}


VeskStatus IsNull(VeskResultSet* rs, int column, int* isNull) {
  TRows* rows = nullptr;
  const Variant* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (isNull == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для признака");
  *isNull = Empty(*v) ? 1 : 0;
  return Ok();
}

VeskStatus Text(VeskResultSet* rs, int column, const char** text) {
  TRows* rows = nullptr;
  const Variant* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (text == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для текста");
  try {
    rows->Text = Empty(*v) ? std::string() : rtl::StringToUtf8(v->AsString());
  } catch (const Exception& e) {
    return Fail(VESK_ERROR_TYPE, e.Message());
  }
  *text = rows->Text.c_str();
  return Ok();
}

VeskStatus Number(VeskResultSet* rs, int column, double* value) {
  TRows* rows = nullptr;
  const Variant* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (value == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для числа");
  if (Empty(*v)) return Fail(VESK_ERROR_NULL, u"Значение пусто");
  const std::optional<double> number = NumberOf(*v);
  if (!number)
    return Fail(VESK_ERROR_TYPE, u"Значение колонки \"" + rtl::Utf8ToString(rows->Columns[column].Name) + u"\" - не число");
  *value = *number;
  return Ok();
}

VeskStatus Date(VeskResultSet* rs, int column, const char** iso, double* days) {
  TRows* rows = nullptr;
  const Variant* v = nullptr;
  if (const VeskStatus s = EnterColumn(rs, column, rows, v); s != VESK_OK) return s;
  if (Empty(*v)) return Fail(VESK_ERROR_NULL, u"Значение пусто");
  const auto date = AsDate(*v);
  if (!date) return Fail(VESK_ERROR_TYPE, u"Значение колонки \"" + rtl::Utf8ToString(rows->Columns[column].Name) + u"\" - не дата");
  if (days != nullptr) *days = *date;
  if (iso != nullptr) {
    rows->Text = IsoDate(*date);
    *iso = rows->Text.c_str();
  }
  return Ok();
}

VeskStatus Money(VeskResultSet* rs, int column, std::int64_t* value) {
  double number = 0;
  if (const VeskStatus s = Number(rs, column, &number); s != VESK_OK) return s;
  if (value == nullptr) return Fail(VESK_ERROR_ARGUMENT, u"Не передан адрес для суммы");
  if (!(std::fabs(number) < 9.2e14)) return Fail(VESK_ERROR_TYPE, u"Сумма вне допустимых пределов");
  *value = std::llround(number * 10000.0);
  return Ok();
}

VeskStatus FreeRows(VeskResultSet* rs) {
  TRows* rows = nullptr;
  if (const VeskStatus s = EnterRows(rs, rows); s != VESK_OK) return s;
  auto* cell = reinterpret_cast<TRowsCell*>(rs);
  cell->Rows.reset();
  cell->Call = 0;
  return Ok();
}

VeskStatus OpenFile(const void* handle, const char* path) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  const String file = Utf8(path);
  struct stat st {};
  if (file.empty() || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(VESK_ERROR_ARGUMENT, u"Нет файла отчета \"" + file + u"\"");
  // Only what the report wrote into its folder: a name from a library is no permission to have
  // the desktop open any file of the user's.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(rtl::StringToUtf8(ReportsFolder()), error);
  const std::filesystem::path target = error ? std::filesystem::path() : std::filesystem::canonical(path, error);
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
  if (error || end != folder.end() || at == target.end())
    return Fail(VESK_ERROR_REFUSED, u"Открыть можно только файл из папки отчетов " + ReportsFolder() + u": \"" + file + u"\"");
  try {
    ShellOpen(file);
  } catch (const Exception& e) {
    return Fail(VESK_ERROR_FAILED, e.Message());
  }
  return Ok();
}

VeskStatus Message(const void* handle, const char* title, const char* text, int kind) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  const int icon = kind == VESK_MESSAGE_ERROR ? MB_ICONERROR : kind == VESK_MESSAGE_WARNING ? MB_ICONWARNING
                                                                                              : MB_ICONINFORMATION;
  const String caption = title != nullptr ? LibraryText(title, host::kMaxCaption, true) : String();
  // A library that shows message after message is stopped from its box: «Отмена» (or Escape, or the
  // box's close button) cancels the call, and no box of it is shown after that.
  if (g_call.Cancelled) return Fail(VESK_ERROR_CANCELLED, u"Отчет отменен пользователем");
  if (Application->MessageBox(text != nullptr ? LibraryText(text, host::kMaxShownText, false) : String(),
                              caption.empty() ? String(u"Выдача отчета") : caption, MB_OKCANCEL | icon) == IDCANCEL) {
    g_call.Cancelled = true;
    return Fail(VESK_ERROR_CANCELLED, u"Отчет отменен пользователем");
  }
  return Ok();
}

VeskStatus Progress(const void* handle, const char* text, double fraction) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  if (!g_call.Progress) g_call.Progress = std::make_unique<TProgressWindow>();
  const String shown = text != nullptr ? LibraryText(text, host::kMaxProgressText, true) : String();
  if (!g_call.Progress->Step(shown, fraction)) return Fail(VESK_ERROR_CANCELLED, u"Отчет отменен пользователем");
  return Ok();
}

VeskStatus ProgressEnd(const void* handle) {
  if (const VeskStatus s = EnterHandle(handle); s != VESK_OK) return s;
  g_call.Progress.reset();
  return Ok();
}

THandle::THandle(THandleKind kind) : Kind(kind) { Header.functions = &kFunctions; }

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

}  // namespace reports::xapi

namespace reports {

const VeskFunctions& ExternalFunctions() { return xapi::kFunctions; }

TExternalCallScope::TExternalCallScope(TExternalReportEntry entry) {
  if (xapi::g_call.Active.load()) return;
  xapi::g_call.Call = ++xapi::g_calls;
  xapi::g_call.Entry = std::move(entry);
  xapi::g_call.Fields.clear();
  for (const auto& [name, value] : xapi::g_call.Entry.Fields)
    xapi::g_call.Fields.emplace_back(rtl::StringToUtf8(name), rtl::StringToUtf8(value));
  xapi::g_call.Cancelled = false;
  xapi::g_call.Thread.store(std::this_thread::get_id());
  xapi::g_call.Active.store(true);
  open_ = true;
}

TExternalCallScope::~TExternalCallScope() {
  if (!open_) return;
  xapi::g_call.Active.store(false);
  xapi::g_call.Thread.store(std::thread::id());
  xapi::g_call.Progress.reset();
  for (xapi::TRowsCell& cell : xapi::g_rows) {
    cell.Rows.reset();
    cell.Call = 0;
  }
  xapi::g_call.Text.clear();
}

VeskDataModule* TExternalCallScope::DataModule() { return reinterpret_cast<VeskDataModule*>(&xapi::g_dataModule); }
VeskDynoformsStore* TExternalCallScope::Dynoforms() {
  return reinterpret_cast<VeskDynoformsStore*>(&xapi::g_dynoforms);
}
VeskReportsStore* TExternalCallScope::Reports() { return reinterpret_cast<VeskReportsStore*>(&xapi::g_reports); }
bool TExternalCallScope::Cancelled() { return xapi::g_call.Active.load() && xapi::g_call.Cancelled; }

}  // namespace reports

namespace reports {

namespace {

using host::TReader;
using host::TWriter;

// The reply of a call that returns nothing more.
void Status(TWriter& reply, VeskStatus status) {
  reply.U32(static_cast<std::uint32_t>(status));
  reply.Text(status == VESK_OK ? std::string() : xapi::t_lastError);
}

// A result set as the host reads it: each value's text, number and date as the client's own
// functions would give them. On any thread.
void WriteRows(TWriter& reply, const xapi::TRows& rows) {
  reply.U32(static_cast<std::uint32_t>(rows.Columns.size()));
  for (const xapi::TColumn& c : rows.Columns) reply.Text(c.Name).I32(c.Type);
  reply.U32(static_cast<std::uint32_t>(rows.Values.size()));
  std::string text_;
  for (const std::vector<Variant>& row : rows.Values) {
    for (const Variant& v : row) {
      if (xapi::Empty(v)) {
        reply.U8(host::kValueNull);
        continue;
      }
      std::uint8_t flags = 0;
      text_.clear();
      try {
        text_ = rtl::StringToUtf8(v.AsString());
        flags |= host::kValueText;
      } catch (const Exception&) {
      }
      const std::optional<double> number = xapi::NumberOf(v);
      if (number) flags |= host::kValueNumber;
      // A text is a date only when it starts as one: the rest is not parsed for nothing.
      const std::size_t first = text_.find_first_not_of(" \t");
      const bool digit = first != std::string::npos && text_[first] >= '0' && text_[first] <= '9';
      const std::optional<double> date = !xapi::IsText(v) ? xapi::AsNumber(v) : digit ? xapi::AsDate(v) : std::nullopt;
      if (date) flags |= host::kValueDate;
      reply.U8(flags);
      if (flags & host::kValueText) reply.Text(text_);
      if (number) reply.F64(*number);
      if (date) reply.F64(*date);
    }
  }
}

void RowsReply(TWriter& reply, VeskStatus status, VeskResultSet* rs) {
  Status(reply, status);
  if (status != VESK_OK) return;
  xapi::TRows* rows = nullptr;
  if (xapi::EnterRows(rs, rows) == VESK_OK) WriteRows(reply, *rows);
  xapi::FreeRows(rs);
}

// A read of the server's for the host: refused here, or left as the work that waits for it.
THostServerWork ServerReply(TWriter& reply, VeskStatus prepared, xapi::TServerRead read) {
  if (prepared != VESK_OK) {
    Status(reply, prepared);
    return THostServerWork();
  }
  return [read = std::move(read)](TWriter& out) {
    std::unique_ptr<xapi::TRows> rows;
    VeskStatus s = VESK_OK;
    try {
      s = read(rows);
    } catch (const Exception& e) {
      s = xapi::Fail(VESK_ERROR_FAILED, e.Message());
    } catch (const std::exception& e) {
      s = xapi::Fail(VESK_ERROR_FAILED, rtl::Utf8ToString(e.what()));
    }
    Status(out, s);
    if (s == VESK_OK) WriteRows(out, *rows);
  };
}

}  // namespace

String LibraryText(std::string_view utf8, std::size_t maxBytes, bool oneLine) {
  String text = rtl::Utf8ToString(host::Cut(utf8, maxBytes));
  for (char16_t& c : text) {
    const bool control = c < 0x20 || c == 0x7F;
    if (control && (oneLine || (c != u'\n' && c != u'\t'))) c = u' ';
  }
  return text;
}

THostServerWork AnswerHostRequest(host::TOperation operation, TReader& r, TWriter& reply) {
  using host::TOperation;
  bool present = false;
  switch (operation) {
    case TOperation::TempFolder: {
      const char* folder = nullptr;
      const VeskStatus s = xapi::TempFolder(TExternalCallScope::DataModule(), &folder);
      Status(reply, s);
      if (s == VESK_OK) reply.Text(folder);
      return THostServerWork();
    }
    case TOperation::TableRows: {
      const std::string table = r.Optional(present);
      const bool named = present;
      const double id = r.F64();
      const std::string filter = r.Optional(present);
      const bool filtered = present;
      if (!r.Good()) break;
      xapi::TServerRead read;
      VeskStatus s = xapi::EnterHandle(TExternalCallScope::Dynoforms());
      if (s == VESK_OK) s = xapi::PrepareTableRows(named ? table.c_str() : nullptr, id, filtered ? filter.c_str() : nullptr, read);
      return ServerReply(reply, s, std::move(read));
    }
    case TOperation::TableRecord: {
      const std::string table = r.Text();
      const double id = r.F64();
      if (!r.Good()) break;
      xapi::TServerRead read;
      VeskStatus s = xapi::EnterHandle(TExternalCallScope::Dynoforms());
      if (s == VESK_OK) s = xapi::PrepareTableRecord(table.c_str(), id, read);
      return ServerReply(reply, s, std::move(read));
    }
    case TOperation::DirectoryRows: {
      const std::string directory = r.Text();
      if (!r.Good()) break;
      VeskResultSet* rs = nullptr;
      const VeskStatus s = xapi::DirectoryRows(TExternalCallScope::DataModule(), directory.c_str(), &rs);
      RowsReply(reply, s, rs);
      return THostServerWork();
    }
    case TOperation::ReportQuery: {
      const double templateId = r.F64();
      const double queryId = r.F64();
      const std::string sql = r.Optional(present);
      const bool hasSql = present;
      const std::uint32_t count = r.U32();
      if (!r.Good() || count > 10000) break;
      std::vector<std::string> names(count), texts(count);
      std::vector<VeskParameter> parameters(count);
      for (std::uint32_t i = 0; i < count && r.Good(); ++i) {
        bool hasName = false, hasText = false;
        names[i] = r.Optional(hasName);
        parameters[i].type = r.I32();
        texts[i] = r.Optional(hasText);
        parameters[i].number = r.F64();
        parameters[i].name = hasName ? names[i].c_str() : nullptr;
        parameters[i].text = hasText ? texts[i].c_str() : nullptr;
      }
      if (!r.Good()) break;
      xapi::TServerRead read;
      VeskStatus s = xapi::EnterHandle(TExternalCallScope::Reports());
      if (s == VESK_OK)
        s = xapi::PrepareReportQuery(templateId, queryId, hasSql ? sql.c_str() : nullptr, parameters.data(), count, read);
      return ServerReply(reply, s, std::move(read));
    }
    case TOperation::OpenFile: {
      const std::string path = r.Text();
      if (!r.Good()) break;
      Status(reply, xapi::OpenFile(TExternalCallScope::DataModule(), path.c_str()));
      return THostServerWork();
    }
    case TOperation::Message: {
      bool hasTitle = false, hasText = false;
      const std::string title = r.Optional(hasTitle);
      const std::string text = r.Optional(hasText);
      const int kind = r.I32();
      if (!r.Good()) break;
      Status(reply, xapi::Message(TExternalCallScope::DataModule(), hasTitle ? title.c_str() : nullptr,
                                  hasText ? text.c_str() : nullptr, kind));
      return THostServerWork();
    }
    default:
      break;
  }
  Status(reply, xapi::Fail(VESK_ERROR_ARGUMENT, u"Неверный запрос библиотеки отчета"));
  return THostServerWork();
}

}  // namespace reports
