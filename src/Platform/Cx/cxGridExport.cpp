#include "Platform/Cx/cxGridExport.h"

#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/Files.h"

#include <xlsxwriter.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>

namespace cx {

std::string SpreadsheetNumberFormat(const String& displayFormat) {
  std::string out;
  std::size_t start = 0;
  const std::string text = rtl::StringToUtf8(displayFormat);
  // Section by section: the platform's "," anywhere in a section asks for thousands separators,
  // which the spreadsheet writes as "#,##" before the integer digits; quotes become double quotes.
  while (start <= text.size()) {
    std::size_t end = start;
    char quote = 0;
    while (end < text.size() && (quote != 0 || text[end] != ';')) {
      if (quote == 0 && (text[end] == '\'' || text[end] == '"')) quote = text[end];
      else if (text[end] == quote) quote = 0;
      ++end;
    }
    std::string section;
    bool thousands = false;
    quote = 0;
    for (std::size_t i = start; i < end; ++i) {
      const char c = text[i];
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
          section += '"';
        } else {
          section += c;
        }
      } else if (c == '\'' || c == '"') {
        quote = c;
        section += '"';
      } else if (c == ',') {
        thousands = true;
      } else {
        section += c;
      }
    }
    if (thousands) {
      const std::size_t digit = section.find_first_of("0#");
      if (digit != std::string::npos) section.insert(digit, "#,##");
    }
    if (!out.empty() || start > 0) out += ';';
    out += section;
    if (end >= text.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace cx

namespace {

constexpr lxw_row_t kMaxRows = 1048576;
constexpr lxw_col_t kMaxColumns = 16384;
constexpr std::size_t kMaxCellText = 32767;
constexpr std::uint8_t kMaxOutlineLevel = 7;

String FileNameWithExtension(const String& fileName, const String& extension) {
  if (extension.empty()) return fileName;
  const String suffix = u"." + extension;
  if (fileName.size() >= suffix.size() &&
      AnsiSameText(fileName.substr(fileName.size() - suffix.size()), suffix))
    return fileName;
  return fileName + suffix;
}

// A spreadsheet cell holds at most 32767 characters; a longer text is cut at a character boundary.
std::string CellText(const String& text) {
  std::string utf8 = rtl::StringToUtf8(text);
  if (utf8.size() <= kMaxCellText) return utf8;
  std::size_t cut = kMaxCellText;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  utf8.resize(cut);
  return utf8;
}

String ErrorText(lxw_error error) {
  switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return u"не хватило памяти";
    case LXW_ERROR_CREATING_XLSX_FILE:
      return u"файл не создается: нет такой папки, нет прав на запись в нее или файл открыт другой программой";
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE: return u"не удалось записать временный файл";
    default: return u"ошибка записи книги (" + rtl::Utf8ToString(lxw_strerror(error)) + u")";
  }
}

// One column as the workbook receives it.
struct TColumnPlan {
  std::function<Variant(int record)> value;
  std::function<String(int record)> text;
  const TField* field = nullptr;
  lxw_format* numberFormat = nullptr;  // a currency column's own format
  bool boolean = false;
};

// The workbook being written; closes (and so writes) only through Close.
class TSheetWriter {
 public:
  // The workbook is written beside the file and takes its name only when complete, so a failed
  // export leaves an earlier file of that name as it was.
  TSheetWriter(const String& fileName, bool native)
      : native_(native), target_(rtl::StringToUtf8(fileName)) {
    // Made here under a name of its own, known to the handler of a signal that ends the program
    // before the workbook is in place; the library writes into it when the book closes.
    const int fd = rtl::OpenTemporaryBeside(target_, path_, named_);
    if (fd < 0) Fail(rtl::FileErrorReason(errno));
    ::close(fd);
    lxw_workbook_options options{};
    // Rows go out one after the other, so they need not be held in memory.
    options.constant_memory = LXW_TRUE;
    book_ = workbook_new_opt(path_.c_str(), &options);
    if (book_ == nullptr) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      Fail(u"не удалось начать книгу");
    }
    sheet_ = workbook_add_worksheet(book_, "Лист1");
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "dd.mm.yyyy");
    dateTime_ = workbook_add_format(book_);
    format_set_num_format(dateTime_, "dd.mm.yyyy hh:mm:ss");
    time_ = workbook_add_format(book_);
    format_set_num_format(time_, "hh:mm:ss");
  }
  ~TSheetWriter() {
    if (book_ != nullptr) {
      workbook_close(book_);
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TSheetWriter(const TSheetWriter&) = delete;
  TSheetWriter& operator=(const TSheetWriter&) = delete;

  // A column with its caption and width in pixels; a currency column keeps its display format.
  void AddColumn(TColumnPlan plan, const TcxCustomEditProperties* properties, const String& caption, int width) {
    plan.boolean = properties != nullptr && properties->Is<TcxCheckBoxProperties>();
    if (properties != nullptr && properties->Is<TcxCustomCurrencyEditProperties>()) {
      const String& format = static_cast<const TcxCustomCurrencyEditProperties*>(properties)->DisplayFormat();
      if (!format.empty()) {
        plan.numberFormat = workbook_add_format(book_);
        format_set_num_format(plan.numberFormat, cx::SpreadsheetNumberFormat(format).c_str());
      }
    }
    columns_.push_back(std::move(plan));
    captions_.push_back(caption);
    widths_.push_back(width);
  }

  void Header() {
    if (captions_.size() > kMaxColumns) Fail(u"в таблице больше 16 384 столбцов");
    for (std::size_t c = 0; c < captions_.size(); ++c) {
      worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                           widths_[c] > 0 ? widths_[c] / 7.0 : LXW_DEF_COL_WIDTH, nullptr);
      Check(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), CellText(captions_[c]).c_str(), bold_));
    }
    row_ = 1;
  }

  void GroupRow(const String& text, int level) {
    NextRow(level);
    Check(worksheet_write_string(sheet_, row_, 0, CellText(text).c_str(), bold_));
    ++row_;
  }

  void DataRow(int record, int level) {
    NextRow(level);
    for (std::size_t c = 0; c < columns_.size(); ++c) Cell(static_cast<lxw_col_t>(c), columns_[c], record);
    ++row_;
  }

  void Close() {
    lxw_workbook* book = book_;
    book_ = nullptr;
    const lxw_error error = workbook_close(book);
    std::error_code failure;
    if (error == LXW_NO_ERROR) std::filesystem::rename(path_, target_, failure);
    if (error != LXW_NO_ERROR || failure) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      Fail(error != LXW_NO_ERROR ? ErrorText(error) : u"файл не заменить (" + rtl::Utf8ToString(failure.message()) + u")");
    }
  }

 private:
  [[noreturn]] void Fail(const String& why) const {
    throw EcxGridExportError(u"Не удалось записать файл " + rtl::Utf8ToString(target_) + u": " + why);
  }
  void Check(lxw_error error) const {
    if (error != LXW_NO_ERROR) Fail(ErrorText(error));
  }

  void NextRow(int level) {
    if (row_ >= kMaxRows) Fail(u"на листе не больше 1 048 576 строк");
    if (level <= 0) return;
    lxw_row_col_options options{};
    options.level = static_cast<std::uint8_t>(std::min<int>(level, kMaxOutlineLevel));
    Check(worksheet_set_row_opt(sheet_, row_, LXW_DEF_ROW_HEIGHT, nullptr, &options));
  }

  void Cell(lxw_col_t column, const TColumnPlan& plan, int record) {
    const Variant value = plan.value(record);
    if (value.IsNull() || value.IsEmpty()) return;
    const TVarType type = value.VarType() & varTypeMask;
    if (type == varBoolean || plan.boolean) {
      Check(worksheet_write_boolean(sheet_, row_, column, value.AsBoolean() ? 1 : 0, nullptr));
      return;
    }
    if (!native_) {
      const std::string text = CellText(plan.text(record));
      if (!text.empty()) Check(worksheet_write_string(sheet_, row_, column, text.c_str(), nullptr));
      return;
    }
    if (type == varDate) {
      const TFieldType kind = plan.field != nullptr ? plan.field->DataType() : ftDateTime;
      // A date kept in a date-time (a birth date from the server) is a date, as the grid shows it.
      const TDateTime moment = value.AsDateTime();
      const bool wholeDay = moment == std::floor(moment);
      lxw_format* format = kind == ftDate || (kind != ftTime && wholeDay) ? date_ : kind == ftTime ? time_ : dateTime_;
      WriteNumber(column, value.AsDateTime(), plan.numberFormat != nullptr ? plan.numberFormat : format);
    } else if (VarIsNumeric(value)) {
      WriteNumber(column, value.AsDouble(), plan.numberFormat);
    } else {
      const std::string text = CellText(VarToStr(value));
      if (!text.empty()) Check(worksheet_write_string(sheet_, row_, column, text.c_str(), nullptr));
    }
  }

  void WriteNumber(lxw_col_t column, double number, lxw_format* format) {
    // The spreadsheet has no infinities and no "not a number".
    if (!std::isfinite(number)) Fail(u"число, которое не записать в ячейку (строка " + IntToStr(static_cast<int>(row_)) + u")");
    Check(worksheet_write_number(sheet_, row_, column, number, format));
  }

  bool native_;
  std::string target_;
  std::string path_;
  rtl::TPartOnSignal named_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* date_ = nullptr;
  lxw_format* dateTime_ = nullptr;
  lxw_format* time_ = nullptr;
  lxw_row_t row_ = 0;
  std::vector<TColumnPlan> columns_;
  std::vector<String> captions_;
  std::vector<int> widths_;
};

void WalkTree(TcxTreeListNode* node, std::vector<TcxTreeListNode*>& out) {
  for (int i = 0; i < node->Count(); ++i) {
    out.push_back(node->Items(i));
    WalkTree(node->Items(i), out);
  }
}

}  // namespace

void ExportGridToXLSX(const String& fileName, TcxGrid* grid, bool expand, bool saveAll, bool useNativeFormat,
                      const String& extension) {
  TcxCustomGridView* active = grid != nullptr ? grid->ActiveView() : nullptr;
  auto* view = active != nullptr && active->Is<TcxGridTableView>() ? static_cast<TcxGridTableView*>(active) : nullptr;
  if (view == nullptr) throw EcxGridExportError(u"В таблице нет данных для экспорта");
  TcxGridDBDataController* data = view->DataController();
  TSheetWriter writer(FileNameWithExtension(fileName, extension), useNativeFormat);
  for (int i = 0; i < view->VisibleColumnCount(); ++i) {
    TcxGridColumn* column = view->VisibleColumns(i);
    const int index = column->Index();
    TColumnPlan plan;
    plan.value = [data, index](int record) { return data->Values(record, index); };
    plan.text = [data, index](int record) { return data->DisplayTexts(record, index); };
    plan.field = column->DataBinding()->Field();
    writer.AddColumn(std::move(plan), column->Properties(), column->Caption(), column->Width());
  }
  writer.Header();
  std::vector<bool> selected;
  if (!saveAll) {
    selected.assign(static_cast<std::size_t>(data->RecordCount()), false);
    TcxGridTableController* controller = view->Controller();
    for (int i = 0; i < controller->SelectedRecordCount(); ++i)
      if (TcxCustomGridRecord* r = controller->SelectedRecords(i); r != nullptr && r->RecordIndex() >= 0)
        selected[static_cast<std::size_t>(r->RecordIndex())] = true;
  }
  const auto groupText = [&](int group) {
    TcxGridColumn* column = data->GroupColumn(group);
    if (column == nullptr) return String();
    return column->Caption() + u" : " + data->DisplayTexts(data->GroupFirstRecord(group), column->Index());
  };
  if (expand) {
    for (const auto& row : data->OpenRows()) {
      if (row.Record < 0)
        writer.GroupRow(groupText(row.Group), row.Level);
      else if (saveAll || selected[static_cast<std::size_t>(row.Record)])
        writer.DataRow(row.Record, row.Level);
    }
  } else {
    TcxGridViewData* rows = view->ViewData();
    for (int i = 0; i < rows->RowCount(); ++i) {
      TcxCustomGridRecord* row = rows->Rows(i);
      if (!row->IsData()) {
        auto* group = static_cast<TcxGridGroupRow*>(row);
        TcxGridColumn* column = group->GroupedColumn();
        writer.GroupRow(column != nullptr ? column->Caption() + u" : " + group->DisplayText() : String(), row->Level());
      } else if (saveAll || selected[static_cast<std::size_t>(row->RecordIndex())]) {
        writer.DataRow(row->RecordIndex(), row->Level());
      }
    }
  }
  writer.Close();
}

void ExportTreeListToXLSX(const String& fileName, TcxDBTreeList* treeList, bool expand, bool saveAll,
                          bool useNativeFormat, const String& extension) {
  if (treeList == nullptr) throw EcxGridExportError(u"В таблице нет данных для экспорта");
  TSheetWriter writer(FileNameWithExtension(fileName, extension), useNativeFormat);
  std::vector<TcxTreeListNode*> nodes;
  if (expand)
    WalkTree(treeList->Root(), nodes);
  else
    nodes = treeList->VisibleNodes();
  for (int i = 0; i < treeList->ColumnCount(); ++i) {
    TcxTreeListColumn* column = treeList->Columns(i);
    if (!column->Visible()) continue;
    TColumnPlan plan;
    plan.value = [&nodes, i](int at) { return nodes[static_cast<std::size_t>(at)]->Values(i); };
    plan.text = [&nodes, i](int at) { return nodes[static_cast<std::size_t>(at)]->Texts(i); };
    plan.field = column->DataBinding()->Field();
    writer.AddColumn(std::move(plan), column->Properties(), column->Caption(), column->Width());
  }
  writer.Header();
  for (std::size_t at = 0; at < nodes.size(); ++at)
    if (saveAll || nodes[at]->Selected())
      writer.DataRow(static_cast<int>(at), nodes[at]->Level());
  writer.Close();
}
