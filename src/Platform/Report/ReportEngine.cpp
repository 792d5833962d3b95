// Preparing a report: the template's bands run over the wrappers' data sets into pages.
#include "Platform/Db/DataSet.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/Clock.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace frx {

namespace {

constexpr char16_t kTotalPagesMark = u'\uE000';  // stands for the page count until it is known
constexpr double kPadding = 0.5;                 // mm between a text object's side and its text
constexpr double kGap = 0.3;                     // mm between a text object's top or bottom and its text

struct TGroup {
  const TReportBand* master = nullptr;
  std::vector<const TReportBand*> details;
  const TReportBand* footer = nullptr;
};

struct TDeferred {
  std::size_t page;
  const TReportObject* object;
  double x, y;
  String text;
};

class TEngine final : public IExpressionContext {
 public:
  TEngine(TfrxReport& report, TPreparedDocument& document, double date)
      : report_(report), doc_(document), date_(date) {}

  void Run() {
    const std::size_t firstPage = doc_.Pages.size();
    for (const TReportPage& page : report_.Template().Pages) RunPage(page);
    const String total = IntToStr(static_cast<std::int64_t>(doc_.Pages.size() - firstPage));
    for (TDeferred& d : deferred_) {
      String text;
      for (char16_t c : d.text) {
        if (c == kTotalPagesMark)
          text += total;
        else
          text += c;
      }
      Layout(doc_.Pages[d.page], *d.object, d.x, d.y, text);
    }
  }

  // IExpressionContext
  Variant Field(const String& dataSet, const String& field) override {
    TDataSet* set = Set(dataSet);
    TField* f = set->FindField(field);
    if (f == nullptr) throw EfrxError(u"поле \"" + field + u"\" не найдено в наборе данных \"" + dataSet + u"\".");
    if (set->IsEmpty()) return Variant();
    return f->Value();
  }

  Variant Variable(const String& name) override {
    if (name == u"PAGE" || name == u"PAGE#") return pageNumber_;
    if (name == u"TOTALPAGES" || name == u"TOTALPAGES#") return String(1, kTotalPagesMark);
    if (name == u"DATE") return VarFromDateTime(std::floor(date_));
    if (name == u"TIME") return VarFromDateTime(date_ - std::floor(date_));
    return Variant();
  }

  const TFunctionDecl* Function(const String& upperName) override {
    for (const TFunctionDecl& f : report_.Functions())
      if (f.UpperName == upperName) return &f;
    return nullptr;
  }

  Variant Call(const TFunctionDecl& function, Variant& arguments) override {
    if (!report_.OnUserFunction) return String();
    return report_.OnUserFunction(function.UpperName, arguments);
  }

 private:
  TDataSet* Set(const String& name) {
    auto it = sets_.find(UpperCase(name));
    if (it != sets_.end()) return it->second;
    TfrxDBDataset* wrapper = report_.FindDataSet(name);
    if (wrapper == nullptr) throw EfrxError(u"набор данных \"" + name + u"\" не найден.");
    if (wrapper->DataSet() == nullptr) throw EfrxError(u"набор данных \"" + name + u"\" не связан с таблицей.");
    sets_[UpperCase(name)] = wrapper->DataSet();
    return wrapper->DataSet();
  }

  void RunPage(const TReportPage& tpl) {
    tpl_ = &tpl;
    title_ = header_ = columns_ = pageFooter_ = summary_ = nullptr;
    std::vector<TGroup> groups;
    for (const TReportBand& band : tpl.Bands) {
      switch (band.Kind) {
        case TBandKind::ReportTitle: title_ = &band; break;
        case TBandKind::PageHeader: header_ = &band; break;
        case TBandKind::ColumnHeader: columns_ = &band; break;
        case TBandKind::PageFooter: pageFooter_ = &band; break;
        case TBandKind::ReportSummary: summary_ = &band; break;
        case TBandKind::MasterData: groups.push_back({&band, {}, nullptr}); break;
        case TBandKind::DetailData:
          if (groups.empty()) throw EfrxError(u"Бэнд \"" + band.Name + u"\": данные детали без главных данных перед ними.");
          groups.back().details.push_back(&band);
          break;
        case TBandKind::Footer:
          if (groups.empty()) throw EfrxError(u"Бэнд \"" + band.Name + u"\": подвал без данных перед ним.");
          groups.back().footer = &band;
          break;
      }
    }
    limit_ = tpl.Height - tpl.BottomMargin - (pageFooter_ != nullptr ? pageFooter_->Height : 0);
    const double room = limit_ - tpl.TopMargin - (header_ != nullptr ? header_->Height : 0) -
                        (columns_ != nullptr ? columns_->Height : 0);
    for (const TReportBand& band : tpl.Bands)
      if (band.Kind != TBandKind::PageHeader && band.Kind != TBandKind::PageFooter && band.Height > room + 1e-9)
        throw EfrxError(u"Бэнд \"" + band.Name + u"\" выше места, которое остается на странице.");

    NewPage();
    if (title_ != nullptr) Band(*title_);
    for (const TGroup& group : groups) {
      inData_ = true;
      TDataSet* master = Set(group.master->DataSet);
      if (master->Active()) {
        for (master->First(); !master->Eof(); master->Next()) {
          Band(*group.master);
          for (const TReportBand* detail : group.details) Details(*detail, *group.master);
        }
      }
      inData_ = false;
      if (group.footer != nullptr) Band(*group.footer);
    }
    if (summary_ != nullptr) Band(*summary_);
    FinishPage();
  }

  void Details(const TReportBand& detail, const TReportBand& master) {
    TDataSet* set = Set(detail.DataSet);
    TDataSet* masterSet = Set(master.DataSet);
    if (!set->Active()) return;
    std::vector<std::pair<TField*, String>> keys;
    for (const auto& [detailField, masterField] : detail.Links) {
      TField* d = set->FindField(detailField);
      TField* m = masterSet->FindField(masterField);
      if (d == nullptr || m == nullptr)
        throw EfrxError(u"Бэнд \"" + detail.Name + u"\": поле связи \"" + (d == nullptr ? detailField : masterField) +
                        u"\" не найдено.");
      keys.emplace_back(d, VarToStr(m->Value()));
    }
    for (set->First(); !set->Eof(); set->Next()) {
      bool match = true;
      for (const auto& [field, value] : keys)
        if (VarToStr(field->Value()) != value) {
          match = false;
          break;
        }
      if (match) Band(detail);
    }
  }

  void NewPage() {
    FinishPage();
    if (doc_.Pages.size() >= kMaxPages) throw EfrxError(u"Отчет длиннее " + IntToStr(static_cast<std::int64_t>(kMaxPages)) + u" страниц.");
    TPreparedPage& page = doc_.Pages.emplace_back();
    page.Width = tpl_->Width;
    page.Height = tpl_->Height;
    pageOpen_ = true;
    ++pageNumber_;
    y_ = tpl_->TopMargin;
    if (header_ != nullptr) Place(*header_);
    columnsOnPage_ = false;
    if (inData_ && columns_ != nullptr) {
      Place(*columns_);
      columnsOnPage_ = true;
    }
  }

  void FinishPage() {
    if (!pageOpen_) return;
    pageOpen_ = false;
    if (pageFooter_ != nullptr) {
      y_ = limit_;
      Place(*pageFooter_);
    }
  }

  // A band is never split: one that does not fit starts the next page.
  void Band(const TReportBand& band) {
    if (y_ + band.Height > limit_ + 1e-9) NewPage();
    if (band.Kind == TBandKind::MasterData && columns_ != nullptr && !columnsOnPage_) {
      // The column header goes above the first data row on every page.
      if (y_ + columns_->Height + band.Height > limit_ + 1e-9) {
        NewPage();
      } else {
        Place(*columns_);
        columnsOnPage_ = true;
      }
    }
    Place(band);
  }

  void Place(const TReportBand& band) {
    const double x = tpl_->LeftMargin;
    for (const TReportObject& object : band.Objects) {
      try {
        Object(object, x + object.Left, y_ + object.Top);
      } catch (const Exception& e) {
        throw EfrxError(u"Объект \"" + object.Name + u"\" (бэнд \"" + band.Name + u"\"): " + e.Message());
      }
    }
    y_ += band.Height;
  }

  void Object(const TReportObject& o, double x, double y) {
    TPreparedPage& page = doc_.Pages.back();
    switch (o.Kind) {
      case TObjectKind::Line:
        page.Lines.push_back({x, y, x + o.Width, y + o.Height, o.LineWidth, o.LineColor});
        return;
      case TObjectKind::Rect:
        page.Rects.push_back({x, y, o.Width, o.Height, o.LineWidth, o.LineColor});
        return;
      case TObjectKind::Text:
        break;
    }
    if (o.Frame) page.Rects.push_back({x, y, o.Width, o.Height, o.LineWidth, o.LineColor});
    const TTextTemplate& text = Parsed(o);
    String value = text.Evaluate(*this);
    if (text.UsesTotalPages())
      deferred_.push_back({doc_.Pages.size() - 1, &o, x, y, std::move(value)});
    else
      Layout(page, o, x, y, value);
  }

  const TTextTemplate& Parsed(const TReportObject& o) {
    auto it = parsed_.find(&o);
    if (it == parsed_.end()) it = parsed_.emplace(&o, TTextTemplate(o.Text)).first;
    return it->second;
  }

  // The lines of a text as the object shows them: at most `most` of them, for the rest is cut.
  std::vector<String> Lines(const TReportObject& o, const String& text, std::size_t most) {
    std::vector<String> lines;
    String line;
    for (char16_t c : text) {
      if (lines.size() == most) break;
      if (c == u'\r') continue;
      if (c == u'\n') {
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line += c;
      }
    }
    if (lines.size() < most) lines.push_back(std::move(line));
    if (!o.WordWrap) return lines;
    const double room = o.Width - 2 * kPadding;
    std::vector<String> wrapped;
    for (const String& whole : lines) {
      if (wrapped.size() >= most) break;
      if (measurer_.Width(o.Font, whole) <= room) {
        wrapped.push_back(whole);
        continue;
      }
      String current;
      std::size_t i = 0;
      while (i < whole.size() && wrapped.size() < most) {
        std::size_t end = whole.find(u' ', i);
        if (end == String::npos) end = whole.size();
        String word = whole.substr(i, end - i);
        i = end + 1;
        String candidate = current.empty() ? word : current + u" " + word;
        if (measurer_.Width(o.Font, candidate) <= room) {
          current = std::move(candidate);
          continue;
        }
        if (!current.empty()) wrapped.push_back(std::move(current));
        current.clear();
        // A word wider than the object is broken where it must be; a line takes at least one
        // letter, however narrow the object.
        while (!word.empty() && wrapped.size() < most && measurer_.Width(o.Font, word) > room) {
          std::size_t fits = 1, over = word.size();
          while (over - fits > 1) {
            const std::size_t mid = fits + (over - fits) / 2;
            if (measurer_.Width(o.Font, std::u16string_view(word).substr(0, mid)) > room)
              over = mid;
            else
              fits = mid;
          }
          wrapped.push_back(word.substr(0, fits));
          word.erase(0, fits);
        }
        current = std::move(word);
      }
      if (wrapped.size() < most) wrapped.push_back(std::move(current));
    }
    if (wrapped.size() > most) wrapped.resize(most);
    return wrapped;
  }

  void Layout(TPreparedPage& page, const TReportObject& o, double x, double y, const String& text) {
    if (text.empty()) return;
    const TFontMetrics metrics = measurer_.Metrics(o.Font);
    // Lines below the object's bottom are cut, but one line always shows.
    const std::size_t fit = static_cast<std::size_t>(std::max(1.0, std::floor((o.Height - 2 * kGap + 1e-6) / metrics.Height)));
    std::vector<String> lines = Lines(o, text, fit);
    const double used = static_cast<double>(lines.size()) * metrics.Height;
    double top = y + kGap;
    if (o.VAlign == TVAlign::Center) top = y + (o.Height - used) / 2;
    if (o.VAlign == TVAlign::Bottom) top = y + o.Height - kGap - used;
    const int font = doc_.AddFont(o.Font);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].empty()) continue;
      double left = x + kPadding;
      if (o.HAlign != THAlign::Left) {
        const double width = measurer_.Width(o.Font, lines[i]);
        left = o.HAlign == THAlign::Right ? x + o.Width - kPadding - width : x + (o.Width - width) / 2;
      }
      page.Texts.push_back({left, top + static_cast<double>(i) * metrics.Height + metrics.Ascent, font, lines[i]});
    }
  }

  TfrxReport& report_;
  TPreparedDocument& doc_;
  double date_;
  TTextMeasurer measurer_;
  std::map<String, TDataSet*> sets_;
  std::map<const TReportObject*, TTextTemplate> parsed_;
  std::vector<TDeferred> deferred_;
  const TReportPage* tpl_ = nullptr;
  const TReportBand *title_ = nullptr, *header_ = nullptr, *columns_ = nullptr, *pageFooter_ = nullptr, *summary_ = nullptr;
  double limit_ = 0;
  double y_ = 0;
  int pageNumber_ = 0;
  bool pageOpen_ = false;
  bool inData_ = false;
  bool columnsOnPage_ = false;
};

}  // namespace

}  // namespace frx

bool TfrxReport::PrepareReport(bool clearLastReport) {
  frx::TPreparedDocument document;
  if (!clearLastReport) document = previewPages_.Document();
  // A .fr3 template's data band over a data set the program does not have prints no rows.
  frx::TReportTemplate whole;
  if (model_) {
    whole = template_;
    for (frx::TReportPage& page : template_.Pages)
      std::erase_if(page.Bands, [&](const frx::TReportBand& band) {
        if (band.DataSet.empty() || FindDataSet(band.DataSet) != nullptr) return false;
        const String notice = u"Набора данных «" + band.DataSet + u"» нет: бэнд «" + band.Name + u"» напечатан пустым";
        if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end()) notices_.push_back(notice);
        return true;
      });
  }
  struct TRestore {
    TfrxReport& report;
    frx::TReportTemplate& whole;
    ~TRestore() {
      if (report.model_) report.template_ = std::move(whole);
    }
  } restore{*this, whole};
  frx::TEngine engine(*this, document, reportDate_ != 0 ? reportDate_ : Now());
  engine.Run();
  previewPages_.Document() = std::move(document);
  return true;
}
