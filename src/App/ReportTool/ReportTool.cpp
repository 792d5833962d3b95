#include "App/ReportTool/ReportTool.h"

#include "App/ReportTool/CsvTable.h"
#include "Platform/Db/Fields.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportFonts.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/DataModule.h"
#include "ReportFile/ReportFunctionSet.h"
#include "Utils/Data/MemData.h"

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <ostream>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <unordered_set>

namespace reporttool {

namespace {

using frx::fr3::TNode;

// Wrong arguments: the message, then a pointer to --help.
class EUsage : public Exception {
 public:
  using Exception::Exception;
};

std::string Utf8(std::u16string_view text) { return rtl::StringToUtf8(text); }
String Text(std::string_view utf8) { return rtl::Utf8ToString(utf8); }

// A file's bytes as read. Their room is neither zeroed by us first nor faulted in page by page as
// the read fills it: a data file of megabytes takes its pages at once (a fault a page cost more than
// the copy itself).
class TFileBytes {
 public:
  explicit TFileBytes(std::size_t size) : size_(size), capacity_(size) {
    if (size >= kMappedFrom) {
      void* room = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (room != MAP_FAILED) {
        mapped_ = static_cast<char*>(room);
        return;
      }
    }
    owned_ = std::make_unique_for_overwrite<char[]>(size);
  }
  TFileBytes(TFileBytes&& other) noexcept
      : owned_(std::move(other.owned_)), mapped_(std::exchange(other.mapped_, nullptr)), size_(other.size_), capacity_(other.capacity_) {}
  TFileBytes& operator=(TFileBytes&&) = delete;
  ~TFileBytes() {
    if (mapped_ != nullptr) ::munmap(mapped_, capacity_);
  }
  char* data() { return mapped_ != nullptr ? mapped_ : owned_.get(); }
  std::size_t size() const { return size_; }
  void resize(std::size_t size) { size_ = std::min(size, size_); }
  operator std::string_view() const { return {mapped_ != nullptr ? mapped_ : owned_.get(), size_}; }

 private:
  static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
  std::unique_ptr<char[]> owned_;
  char* mapped_ = nullptr;
  std::size_t size_, capacity_;
};

TFileBytes ReadFile(const std::string& path, std::size_t limit, const String& what) {
  std::error_code error;
  const std::filesystem::path file(path);
  // A device or a pipe is not opened: a pipe would wait for a writer, a device give bytes without end.
  if (const String problem = rtl::InputFileProblem(Text(path)); !problem.empty())
    throw Exception(what + u" «" + Text(path) + u"» " + problem + u".");
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw Exception(u"Не удалось прочитать " + what + u" «" + Text(path) + u"».");
  if (size > limit)
    throw Exception(what + u" «" + Text(path) + u"» больше " + IntToStr(static_cast<std::int64_t>(limit >> 20)) +
                    u" МБ.");
  // Read straight into room of the file's size: a stream's growing buffer and its copy took the
  // file's size three times over at once.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Exception(u"Не удалось прочитать " + what + u" «" + Text(path) + u"».");
  TFileBytes bytes(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throw Exception(u"Не удалось прочитать " + what + u" «" + Text(path) + u"».");
  bytes.resize(static_cast<std::size_t>(in.gcount()));  // a file cut short since its size was asked
  return bytes;
}

// An inherited template is read over its parents, which stand beside it.
std::unique_ptr<frx::fr3::TfrxReport> ReadTemplateFile(const std::string& path, std::string_view bytes) {
  const String file = Text(path);
  return frx::fr3::ReadReport(bytes, frx::ParentsInFolder(ExtractFilePath(file)), ExtractFileName(file));
}

// NAME=VALUE of an option; the name must not be empty.
std::pair<String, std::string> Assignment(const std::string& option, const std::string& value) {
  const std::size_t equals = value.find('=');
  if (equals == std::string::npos || equals == 0)
    throw EUsage(u"После " + Text(option) + u" нужно ИМЯ=ЗНАЧЕНИЕ, а не «" + Text(value) + u"».");
  return {Text(value.substr(0, equals)), value.substr(equals + 1)};
}

// Options of the form --name VALUE or --name=VALUE; the rest are positional.
struct TArguments {
  std::vector<std::string> Positional;
  std::vector<std::pair<std::string, std::string>> Options;
};

TArguments ParseArguments(const std::vector<std::string>& args, std::initializer_list<std::string_view> known) {
  TArguments out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      out.Positional.push_back(a);
      continue;
    }
    const std::size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    if (std::find(known.begin(), known.end(), name) == known.end())
      throw EUsage(u"Неизвестный параметр «" + Text(name) + u"».");
    if (equals != std::string::npos) {
      out.Options.emplace_back(name, a.substr(equals + 1));
    } else {
      if (i + 1 >= args.size()) throw EUsage(u"После " + Text(name) + u" нет значения.");
      out.Options.emplace_back(name, args[++i]);
    }
  }
  return out;
}

std::string SingleOption(const TArguments& args, const std::string& name) {
  std::string value;
  int count = 0;
  for (const auto& [n, v] : args.Options)
    if (n == name) value = v, ++count;
  if (count == 0) throw EUsage(u"Не указан " + Text(name) + u".");
  if (count > 1) throw EUsage(u"Параметр " + Text(name) + u" указан больше одного раза.");
  if (value.empty()) throw EUsage(u"Пустое значение " + Text(name) + u".");
  return value;
}

void Notices(const std::vector<String>& notices, std::ostream& err) {
  for (const String& notice : notices) err << "vesk-report: " << Utf8(notice) << "\n";
}

// Collects the text properties of a node and its children, for the names they mention.
class TTextCollector final : public frx::fr3::TPropertyVisitor {
 public:
  std::vector<std::pair<std::string, String>> Texts;
  // Objects bound to a field (DataField) with the data set they name (DataSetName, else DataSet).
  std::vector<std::tuple<String, String, String>> Bound;  // DataSetName, DataSet, DataField
  void Walk(TNode& node) {
    const std::size_t first = Texts.size();
    node.Properties(*this);
    String setName, set, field;
    for (std::size_t i = first; i < Texts.size(); ++i) {
      if (Texts[i].first == "DataSetName") setName = Texts[i].second;
      else if (Texts[i].first == "DataSet") set = Texts[i].second;
      else if (Texts[i].first == "DataField") field = Texts[i].second;
    }
    if (!field.empty() && (!setName.empty() || !set.empty())) Bound.emplace_back(setName, set, field);
    for (auto& child : node.Children) Walk(*child);
  }
  void Float(const char*, double&, double, double, double) override {}
  void Int(const char*, std::int32_t&, std::int32_t) override {}
  void Bool(const char*, bool&, bool) override {}
  void Text(const char* name, String& value, std::u16string_view) override {
    if (!value.empty()) Texts.emplace_back(name, value);
  }
  void Enum(const char*, int&, int, const std::vector<const char*>&) override {}
  void Set(const char*, int&, const std::vector<const char*>&) override {}
  void Color(const char*, std::int32_t&, std::int32_t) override {}
  void Binary(const char*, std::string&) override {}
};

bool IdentifierChar(char16_t c) {
  // Letters of any language (Cyrillic, Arabic, Persian names), not the signs and spaces among them.
  return c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7 && (!(c >= 0x2000 && c <= 0x2BFF) || c == 0x200C || c == 0x200D) && !(c >= 0x3000 && c <= 0x303F) &&
          c != 0x060C && c != 0x061B && c != 0x061F && c != 0x06D4 && c != 0xFEFF);
}

// Hashes of a text's stretches, each in constant time, so that every place a listed name could
// start at is tried once: modulo 2^61 - 1, with a base drawn once a run, so that no file can be
// made of names that collide (and a hash that does is compared in full anyway).
class TStretchHashes {
 public:
  explicit TStretchHashes(std::u16string_view text) {
    prefix_.reserve(text.size() + 1);
    power_.reserve(text.size() + 1);
    prefix_.push_back(0);
    power_.push_back(1);
    for (const char16_t c : text) {
      prefix_.push_back(Add(Mul(prefix_.back(), Base()), c + 1u));
      power_.push_back(Mul(power_.back(), Base()));
    }
  }
  std::uint64_t Of(std::size_t from, std::size_t to) const {
    return Add(prefix_[to], kModulus - Mul(prefix_[from], power_[to - from]));
  }
  static std::uint64_t Whole(std::u16string_view text) {
    std::uint64_t hash = 0;
    for (const char16_t c : text) hash = Add(Mul(hash, Base()), c + 1u);
    return hash;
  }

 private:
  static constexpr std::uint64_t kModulus = (std::uint64_t{1} << 61) - 1;
  static std::uint64_t Base() {
    static const std::uint64_t base = (std::random_device()() | std::uint64_t{std::random_device()()} << 32) % (kModulus - 1024) + 512;
    return base;
  }
  static std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum >= kModulus ? sum - kModulus : sum;
  }
  static std::uint64_t Mul(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return Add(static_cast<std::uint64_t>(product & kModulus), static_cast<std::uint64_t>(product >> 61));
  }
  std::vector<std::uint64_t> prefix_, power_;
};

constexpr std::size_t kMaxTemplateDataSets = 65536;
constexpr const char16_t* kEmptyReport = u"Отчет пуст: данных нет, а шаблон не печатает отчет без данных. PDF не записан.";

int Render(const std::vector<std::string>& argv, std::ostream&, std::ostream& err) {
  const TArguments args = ParseArguments(argv, {"--data", "--var", "--pdf"});
  if (args.Positional.size() != 1)
    throw EUsage(args.Positional.empty() ? String(u"Не указан файл шаблона.")
                                         : u"Лишний аргумент «" + Text(args.Positional[1]) + u"».");
  const std::string pdf = SingleOption(args, "--pdf");
  std::vector<std::pair<String, std::string>> data;
  std::vector<std::pair<String, String>> variables;
  std::unordered_set<String> named;
  for (const auto& [name, value] : args.Options) {
    if (name == "--data") {
      auto item = Assignment(name, value);
      if (item.second.empty()) throw EUsage(u"Для набора данных «" + item.first + u"» не указан файл.");
      if (!named.insert(AnsiUpperCase(item.first)).second)
        throw EUsage(u"Набор данных «" + item.first + u"» указан больше одного раза.");
      data.push_back(std::move(item));
    } else if (name == "--var") {
      auto [variable, text] = Assignment(name, value);
      variables.emplace_back(variable, Text(text));
    }
  }

  // A slip of the hand must not write the PDF over what it is made from.
  std::error_code error;
  if (std::filesystem::equivalent(pdf, args.Positional[0], error))
    throw EUsage(u"PDF нельзя записать поверх шаблона: укажите другой файл.");
  for (const auto& d : data)
    if (std::filesystem::equivalent(pdf, d.second, error))
      throw EUsage(u"PDF нельзя записать поверх файла данных «" + Text(d.second) + u"»: укажите другой файл.");

  const TFileBytes bytes = ReadFile(args.Positional[0], frx::fr3::kMaxFileBytes, u"Файл шаблона");
  std::unique_ptr<frx::fr3::TfrxReport> model = ReadTemplateFile(args.Positional[0], bytes);
  SetVariables(*model, variables);

  TDataModule module(nullptr);
  std::vector<TTemplateDataSet> wanted = TemplateDataSets(*model);
  // Each data set is bound to a table of its own: a template that names more than any report reads
  // is refused before they are made, not given gigabytes of empty tables.
  if (wanted.size() > kMaxTemplateDataSets)
    throw Exception(u"Шаблон называет больше " + IntToStr(static_cast<std::int64_t>(kMaxTemplateDataSets)) + u" наборов данных (" +
                    IntToStr(static_cast<std::int64_t>(wanted.size())) + u"): такой шаблон не печатается.");
  // By upper-case name: tens of thousands of data sets are each found at once.
  std::unordered_map<String, std::size_t> wantedIndex;
  for (std::size_t i = 0; i < wanted.size(); ++i) wantedIndex.emplace(AnsiUpperCase(wanted[i].Name), i);
  std::unordered_set<String> given;
  for (const auto& d : data) given.insert(AnsiUpperCase(d.first));
  std::vector<TDataSet*> tables;
  auto bind = [&](const String& name, TDataSet* table) {
    auto* wrapper = new TfrxDBDataset(&module);
    wrapper->SetUserName(name);
    wrapper->SetDataSet(table);
    tables.push_back(table);
  };
  // A name the template does not read would print an empty report as if it were the data's.
  for (const auto& d : data) {
    if (wantedIndex.contains(AnsiUpperCase(d.first))) continue;
    String names;
    for (const TTemplateDataSet& w : wanted) names += (names.empty() ? u"«" : u", «") + w.Name + u"»";
    throw Exception(u"Набор данных «" + d.first + u"» шаблон не читает. " +
                    (wanted.empty() ? String(u"В шаблоне нет наборов данных.") : u"Наборы данных шаблона: " + names + u"."));
  }
  for (const auto& entry : data) {
    // Named references, not a structured binding: clang before 16 lets no lambda capture one.
    const auto& name = entry.first;
    const auto& file = entry.second;
    TdxMemData* table = nullptr;
    try {
      const TFileBytes bytes = ReadFile(file, kMaxCsvBytes, u"Файл данных");
      const std::string_view csv = bytes;
      if (csv.find('\0') != std::string_view::npos)
        Notices({u"Набор данных «" + name + u"»: " + String(frx::kNulNotice)}, err);
      table = CsvTable(csv, &module);
    } catch (const Exception& e) {
      throw Exception(u"Набор данных «" + name + u"» (" + Text(file) + u"): " + e.Message());
    }
    // Bound under the template's own spelling: the engine matches names in ASCII letter case only.
    bind(wanted[wantedIndex.at(AnsiUpperCase(name))].Name, table);
  }
  // A data set without a file prints as empty; its fields are there so that expressions over it
  // print nothing rather than stop the report.
  for (const TTemplateDataSet& w : wanted) {
    if (given.contains(AnsiUpperCase(w.Name))) continue;
    auto* table = new TdxMemData(&module);
    for (const String& name : w.Fields) {
      TField* field = db::CreateField(ftString, table);
      field->SetFieldName(name);
      field->SetSize(1);
      field->SetDataSet(table);
    }
    table->Open();
    bind(w.Name, table);
  }

  // The component prints no report at all when the template says so and no data set has a row.
  if (!model->PrintIfEmpty && !wanted.empty() && std::all_of(tables.begin(), tables.end(), [](TDataSet* t) { return t->IsEmpty(); }))
    throw Exception(kEmptyReport);

  auto* report = new TfrxReport(&module);
  for (const reports::TReportFunction& f : reports::ReportFunctions()) report->AddFunction(f.Declaration, u"Ядро", f.Description);
  std::vector<String> unanswered;
  report->OnUserFunction = TfrxUserFunctionEvent([&](const String& name, Variant& params) -> Variant {
    if (name == u"CONVERTAMOUNTTOTEXT")
      return reports::AmountInWords(params[0], params[1].AsInteger(), params[2].AsInteger());
    if (name == u"MONTHTOTEXT") return reports::MonthInWords(params[0].AsDateTime());
    if (std::find(unanswered.begin(), unanswered.end(), name) == unanswered.end()) unanswered.push_back(name);
    return String();
  });
  report->LoadFromString(frx::fr3::WriteReport(*model));
  report->SetFileName(Text(args.Positional[0]));  // the name its script errors give
  report->SetScriptTemplateName(model->ScriptSource);
  // The text written back holds what the first read mended (a NUL's replacement, a compressed
  // file's XML), so the second read does not see it: what the first told is told as well.
  std::vector<String> firstRead;
  for (const String& notice : model->Notices)
    if (std::find(report->Notices().begin(), report->Notices().end(), notice) == report->Notices().end()) firstRead.push_back(notice);
  Notices(firstRead, err);
  Notices(report->Notices(), err);
  const std::size_t read = report->Notices().size();
  TfrxPDFExport export_(nullptr);
  export_.FileName = Text(pdf);
  export_.Title = model->ReportName;
  std::size_t fontNotices = 0;
  // The pages go into the PDF as the report makes them: a register of thousands of pages is never
  // held whole. An empty report, or any error, leaves no file.
  const bool exported = export_.ExportPreparing([&](frx::IPageSink* sink) -> const frx::TPreparedDocument& {
    report->SetPageSink(sink);
    struct TUnset {
      TfrxReport* report;
      ~TUnset() { report->SetPageSink(nullptr); }
    } unset{report};
    report->PrepareReport(true);
    // And what the run found besides.
    Notices(std::vector<String>(report->Notices().begin() + static_cast<std::ptrdiff_t>(std::min(read, report->Notices().size())),
                                report->Notices().end()),
            err);
    // The others look records up on a server, which this program does not reach.
    for (const String& upper : unanswered) {
      String name = upper;
      for (const frx::TFunctionDecl& f : report->Functions())
        if (f.UpperName == upper) name = f.Name;
      err << "vesk-report: " << Utf8(u"функция " + name + u" читает данные с сервера: без него она ничего не печатает") << "\n";
    }
    const std::size_t pages = report->PreviewPages()->Document().Pages.size();
    if (pages == 0) throw Exception(kEmptyReport);
    fontNotices = frx::FontNoticeCount();
    return report->PreviewPages()->Document();
  });
  if (!exported) throw Exception(u"PDF не записан.");
  Notices(frx::FontNoticesFrom(fontNotices), err);
  return 0;
}

int Convert(const std::vector<std::string>& argv, std::ostream&, std::ostream& err) {
  const TArguments args = ParseArguments(argv, {});
  if (args.Positional.size() != 2)
    throw EUsage(args.Positional.size() < 2 ? String(u"Нужны два файла: старый шаблон и новый .fr3.")
                                            : u"Лишний аргумент «" + Text(args.Positional[2]) + u"».");
  const std::string& from = args.Positional[0];
  const std::string& to = args.Positional[1];
  std::error_code error;
  if (std::filesystem::equivalent(from, to, error))
    throw EUsage(u"Новый шаблон нельзя записать поверх старого: укажите другой файл.");
  const TFileBytes file = ReadFile(from, frx::fr3::kMaxFileBytes, u"Файл шаблона");
  const std::string_view bytes = file;
  std::unique_ptr<frx::fr3::TfrxReport> model = ReadTemplateFile(from, bytes);
  if (frx::fr3::IsReportDocument(bytes))
    err << "vesk-report: "
        << Utf8(bytes.find("ParentReport") != std::string_view::npos
                    ? u"шаблон уже в формате .fr3: записан вместе с родительскими шаблонами"
                    : u"шаблон уже в формате .fr3: записан без изменений")
        << "\n";
  Notices(model->Notices, err);
  CompleteForWindowsClients(*model);
  const std::string written = frx::fr3::WriteReportFile(*model);
  // What is written must be a template this program prints: one that its reader refuses is not
  // left behind as if converted.
  try {
    (void)frx::fr3::ReadReport(written);
  } catch (const EfrxError& e) {
    throw Exception(u"Шаблон не переведен: " + e.Message());
  }
  WriteFileAtomically(Text(to), written, u"Не удалось записать файл «" + Text(to) + u"».");
  return 0;
}

int Show(const std::vector<std::string>& argv, std::ostream&, std::ostream& err) {
  const TArguments args = ParseArguments(argv, {"--pdf"});
  if (args.Positional.size() != 1)
    throw EUsage(args.Positional.empty() ? String(u"Не указан файл готового отчета.")
                                         : u"Лишний аргумент «" + Text(args.Positional[1]) + u"».");
  const std::string pdf = SingleOption(args, "--pdf");
  std::error_code error;
  if (std::filesystem::equivalent(pdf, args.Positional[0], error))
    throw EUsage(u"PDF нельзя записать поверх отчета: укажите другой файл.");
  std::vector<String> notices;
  const String failed = frx::PreparedFileToPdf(Text(args.Positional[0]), Text(pdf), &notices);
  if (!failed.empty()) throw Exception(failed);
  Notices(notices, err);
  return 0;
}

constexpr TCommand kCommands[] = {
    {"render", "ШАБЛОН [--data ИМЯ=ФАЙЛ.csv]... [--var ИМЯ=ЗНАЧЕНИЕ]... --pdf ВЫХОД.pdf",
     "печатает шаблон (.fr3 или прежнего формата) в PDF с данными из файлов CSV", Render},
    {"convert", "СТАРЫЙ.xml НОВЫЙ.fr3", "переводит шаблон прежнего формата в .fr3", Convert},
    {"show", "ОТЧЕТ.fp3 --pdf ВЫХОД.pdf", "печатает готовый отчет (.fp3) в PDF", Show},
};

void Help(std::ostream& out) {
  out << "Использование:\n";
  for (const TCommand& c : kCommands) out << "  vesk-report " << c.Name << " " << c.Synopsis << "\n";
  out << "\nКоманды:\n";
  for (const TCommand& c : kCommands) out << "  " << c.Name << " — " << c.Purpose << "\n";
  out << "\n"
         "Файл CSV: в первой строке имена полей, текст в UTF-8, разделитель — запятая, точка с запятой\n"
         "или табуляция; значения с разделителем, кавычками или переносом строки берутся в кавычки.\n"
         "Числа пишутся с десятичной запятой или точкой, даты — ДД.ММ.ГГГГ или ГГГГ-ММ-ДД.\n"
         "Набор данных связывается с шаблоном по имени, которое дает ему шаблон; имя, которого шаблон\n"
         "не читает, отвергается; набор без --data печатается пустым. --var задает переменной отчета\n"
         "текстовое значение.\n"
         "\n"
         "Код выхода: 0 — PDF записан, 1 — шаблон, данные или файл отвергнуты (причина в сообщении),\n"
         "2 — неверные аргументы.\n";
}

}  // namespace

std::span<const TCommand> Commands() { return kCommands; }

void SetVariables(frx::fr3::TfrxReport& report, const std::vector<std::pair<String, String>>& values) {
  if (values.empty()) return;
  frx::fr3::TCollection* list = frx::fr3::FindCollection(report, "Variables", true);
  // The last of a name stands, as it did when the list was searched for each.
  std::unordered_map<String, frx::fr3::TVariableItem*> byName;
  for (auto* v : list->ChildrenOf<frx::fr3::TVariableItem>()) byName[AnsiUpperCase(v->Name)] = v;
  for (const auto& [name, value] : values) {
    String quoted = u"'";
    for (char16_t c : value) quoted += c == u'\'' ? String(u"''") : String(1, c);
    quoted += u"'";
    frx::fr3::TVariableItem*& item = byName[AnsiUpperCase(name)];
    if (item == nullptr) {
      list->Children.push_back(std::make_unique<frx::fr3::TVariableItem>());
      item = static_cast<frx::fr3::TVariableItem*>(list->Children.back().get());
      item->Name = name;
    }
    item->Value = quoted;
  }
}

std::vector<TTemplateDataSet> TemplateDataSets(const frx::fr3::TfrxReport& report) {
  // Names and fields are looked up by their upper case: a template of tens of thousands of names
  // costs no comparison of each with all the others.
  std::vector<TTemplateDataSet> sets;
  std::unordered_map<String, std::size_t> index;
  std::vector<std::unordered_set<String>> fields;
  auto find = [&](const String& name) -> std::size_t {
    const auto [it, added] = index.try_emplace(AnsiUpperCase(name), sets.size());
    if (added) {
      sets.push_back({name, {}});
      fields.emplace_back();
    }
    return it->second;
  };
  const std::vector<String> listed = report.DataSetNames();
  // Listed names that hold what a name read back from the dot stops at (spaces, signs), and their
  // hashes.
  std::unordered_set<String> spaced;
  std::unordered_set<std::uint64_t> spacedHashes;
  for (const String& name : listed) {
    find(name);
    if (!name.empty() && !std::all_of(name.begin(), name.end(), IdentifierChar) && spaced.insert(AnsiUpperCase(name)).second)
      spacedHashes.insert(TStretchHashes::Whole(AnsiUpperCase(name)));
  }
  TTextCollector texts;
  texts.Walk(const_cast<frx::fr3::TfrxReport&>(report));
  // Variables of an old template's property data name fields as well.
  for (const frx::fr3::TVariableItem& v : report.PropDataVariables)
    if (!v.Value.empty()) texts.Texts.emplace_back("Value", v.Value);
  for (const auto& [property, value] : texts.Texts)
    if (property == "DataSetName") find(value);
  auto addField = [&](std::size_t set, const String& field) {
    if (fields[set].insert(AnsiUpperCase(field)).second) sets[set].Fields.push_back(field);
  };
  // A memo, code or picture bound to a field names it as surely as an expression does.
  for (const auto& [setName, component, field] : texts.Bound) {
    String name = setName;
    if (name.empty())
      for (const frx::fr3::TDataSetItem& item : report.DataSets())
        if (AnsiSameText(item.DataSet, component)) name = item.DataSetName.empty() ? item.DataSet : item.DataSetName;
    addField(find(name.empty() ? component : name), field);
  }
  for (const auto& [property, value] : texts.Texts) {
    std::size_t dot = value.find(u".\"");
    if (dot == String::npos) continue;
    const String upper = spaced.empty() ? String() : AnsiUpperCase(value);
    const std::optional<TStretchHashes> hashes = spaced.empty() ? std::nullopt : std::optional<TStretchHashes>(std::in_place, upper);
    // Set."FIELD": the name runs back from the dot, the field up to the closing quote. A name is
    // looked for only after the field before it, so that each place is tried once.
    for (std::size_t from = 0; dot != String::npos; from = dot + 2, dot = value.find(u".\"", dot + 1)) {
      std::size_t start = dot;
      while (start > from && IdentifierChar(value[start - 1])) --start;
      // A listed name that holds spaces (Договоры страхования."Дата") is taken whole, the longest.
      if (hashes)
        for (std::size_t at = from; at < start; ++at)
          if ((at == 0 || !IdentifierChar(value[at - 1])) && spacedHashes.contains(hashes->Of(at, dot)) &&
              spaced.contains(upper.substr(at, dot - at))) {
            start = at;
            break;
          }
      const std::size_t close = value.find(u'"', dot + 2);
      if (start == dot || close == String::npos || close == dot + 2) continue;
      addField(find(value.substr(start, dot - start)), value.substr(dot + 2, close - dot - 2));
    }
  }
  return sets;
}

void CompleteForWindowsClients(frx::fr3::TfrxReport& report) {
  std::unordered_set<String> listed;
  for (const String& name : report.DataSetNames()) listed.insert(AnsiUpperCase(name));
  for (const TTemplateDataSet& set : TemplateDataSets(report)) {
    if (listed.contains(AnsiUpperCase(set.Name))) continue;
    frx::fr3::TCollection* list = frx::fr3::FindCollection(report, "Datasets", true);
    auto item = std::make_unique<frx::fr3::TDataSetItem>();
    item->DataSet = set.Name;
    item->DataSetName = set.Name;
    list->Children.push_back(std::move(item));
  }
  for (frx::fr3::TfrxReportPage* page : report.Pages()) {
    std::vector<frx::fr3::TKeptAttribute> first;
    for (const char* name : {"Name", "PaperWidth", "PaperHeight", "PaperSize", "LeftMargin", "RightMargin",
                             "TopMargin", "BottomMargin"}) {
      auto kept = std::find_if(page->Attributes.begin(), page->Attributes.end(),
                               [&](const frx::fr3::TKeptAttribute& a) { return a.Name == name; });
      if (kept == page->Attributes.end()) {
        first.push_back({name, std::string(), true});
      } else {
        first.push_back(*kept);
        page->Attributes.erase(kept);
      }
    }
    page->Attributes.insert(page->Attributes.begin(), first.begin(), first.end());
  }
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    Help(args.empty() ? err : out);
    return args.empty() ? kExitUsage : 0;
  }
  for (const TCommand& c : kCommands) {
    if (c.Name != args[0]) continue;
    try {
      return c.Run(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    } catch (const EUsage& e) {
      err << "vesk-report " << c.Name << ": " << Utf8(e.Message()) << "\n"
          << Utf8(u"Справка: vesk-report --help") << "\n";
      return kExitUsage;
    } catch (const Exception& e) {
      err << "vesk-report " << c.Name << ": " << Utf8(e.Message()) << "\n";
      return kExitFailed;
    } catch (const std::bad_alloc&) {
      err << "vesk-report " << c.Name << ": " << Utf8(frx::kOutOfMemory) << "\n";
      return kExitFailed;
    } catch (const std::exception&) {
      err << "vesk-report " << c.Name << ": "
          << Utf8(u"внутренняя ошибка программы: работа прервана, файл не записан.") << "\n";
      return kExitFailed;
    }
  }
  err << "vesk-report: " << Utf8(u"неизвестная команда «" + Text(args[0]) + u"»") << "\n"
      << Utf8(u"Справка: vesk-report --help") << "\n";
  return kExitUsage;
}

}  // namespace reporttool
