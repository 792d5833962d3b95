// Templates saved by earlier versions of this client (<PrintTemplate>) as report objects.
#include "Platform/Report/Fr3Model.h"

#include "Platform/Report/ReportTemplate.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace frx::fr3 {

namespace {

// The rounding follows the scaling, so the five decimals kept are of the component's units, not of
// millimetres. Every position, size and line width of a converted object passes through here.
double Units(double mm) { return std::round(mm * kUnitsPerMm * 100000) / 100000; }

// Swaps the red and blue bytes, since the component keeps red in the lowest byte: 0x112233 becomes
// 0x332211. Bits above the lower 24 are dropped, so the signed result can't turn negative.
std::int32_t DelphiColor(std::uint32_t rgb) {
  return static_cast<std::int32_t>((rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF));
}

// Every character from 0x80 up counts as a letter, which lets names in Cyrillic pass without a
// table of their own.
bool IsIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80; }
// The # is taken as part of a name so that PAGE# and TOTALPAGES# are read whole and can be matched
// below.
bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'#'; }

// One expression of the old form ({dsA.NAME + 'x'}) in the component's: fields as <dsA."NAME">,
// system values as <Page#>, strings in single quotes. A lone field or value takes the short form.
String ConvertExpression(const String& e) {
  String out;
  // The count decides the form returned: exactly one gives the short form. A string, field or
  // value adds 1, a function call or a joining sign adds 2. So dsA.NAME counts 1 and gives
  // dsA."NAME", while dsA.NAME + 'x' counts 1 + 2 + 1 = 4 and keeps <dsA."NAME"> + 'x'.
  std::size_t i = 0, items = 0;
  String single;
  while (i < e.size()) {
    const char16_t c = e[i];
    if (c == u'\'' || c == u'"') {
      String text;
      // Either quote may open a string and the same one must close it; doubled, it stands for
      // itself. A string that is never closed runs to the end of the expression.
      ++i;
      while (i < e.size()) {
        if (e[i] == c) {
          if (i + 1 < e.size() && e[i + 1] == c) {
            text += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += e[i++];
      }
      // The text is quoted anew, so "it's" in double quotes comes out as 'it''s'.
      String quoted = u"'";
      for (char16_t t : text) quoted += t == u'\'' ? String(u"''") : String(1, t);
      out += quoted + u"'";
      ++items;
    } else if (IsIdentStart(c)) {
      std::size_t from = i;
      while (i < e.size() && IsIdentChar(e[i])) ++i;
      const String name = e.substr(from, i - from);
      // j looks past the spaces while i stays right after the name. Unless a dot follows, those
      // spaces are still unread and are copied by the last branch.
      std::size_t j = i;
      while (j < e.size() && e[j] == u' ') ++j;
      if (j < e.size() && e[j] == u'.') {
        ++j;
        while (j < e.size() && e[j] == u' ') ++j;
        String field;
        if (j < e.size() && e[j] == u'"') {
          // A quoted field name may hold spaces.
          const std::size_t f = j + 1;
          j = e.find(u'"', f);
          // A quoted name that is never closed takes all that is left; j then stands at the end
          // and isn't moved past it.
          if (j == String::npos) j = e.size();
          field = e.substr(f, j - f);
          if (j < e.size()) ++j;
        } else {
          const std::size_t f = j;
          while (j < e.size() && IsIdentChar(e[j])) ++j;
          field = e.substr(f, j - f);
        }
        i = j;
        out += u"<" + name + u".\"" + field + u"\">";
        single = name + u".\"" + field + u"\"";
        ++items;
      } else if (j < e.size() && e[j] == u'(') {
        // A function name is copied bare, without angle brackets, and the parenthesis is left for
        // the next turn. Adding 2 keeps a call out of the short form even when it has no
        // arguments.
        out += name;
        items += 2;
      } else {
        // Upper case is used just for the comparison: page gives <Page#>, while a name not listed
        // keeps the letters it was written with.
        const String upper = UpperCase(name);
        String system = upper == u"PAGE" || upper == u"PAGE#"             ? String(u"Page#")
                        : upper == u"TOTALPAGES" || upper == u"TOTALPAGES#" ? String(u"TotalPages#")
                        : upper == u"DATE"                                  ? String(u"Date")
                        : upper == u"TIME"                                  ? String(u"Time")
                                                                            : name;
        out += u"<" + system + u">";
        single = system;
        ++items;
      }
    } else {
      if (c != u' ') items += c == u'+' || c == u'(' || c == u',' || c == u';' ? 2 : 0;
      out += c;
      ++i;
    }
  }
  // A lone string also counts one, but it leaves single empty and so is returned with its quotes.
  return items == 1 && !single.empty() ? single : out;
}

// The old text (literal text with {expressions}, "{{" for a brace) as literal pieces and
// expressions in the component's form.
struct TTextPiece {
  // Text of an expression is kept without delimiters, because they can be chosen only once all the
  // pieces are known.
  bool Expression = false;
  String Text;
};

std::vector<TTextPiece> ConvertText(const String& text) {
  std::vector<TTextPiece> pieces;
  auto literal = [&](std::u16string_view part) {
    if (part.empty()) return;
    // Literal text comes in character by character and is joined into one piece until an
    // expression interrupts it. Delimiters relies on this: it could not find a mark of two
    // characters such as <% if they lay in separate pieces.
    if (pieces.empty() || pieces.back().Expression) pieces.push_back({false, String()});
    pieces.back().Text += part;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    // Tested before the single brace, so a doubled one can't open an expression: "No {{1} {PAGE}"
    // gives the literal "No {1} " and the expression Page#.
    if (c == u'{' && i + 1 < text.size() && text[i + 1] == u'{') {
      literal(u"{");
      i += 2;
      continue;
    }
    if (c != u'{') {
      literal(std::u16string_view(text).substr(i, 1));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    char16_t quote = 0;
    // A closing brace inside quotes doesn't end the expression: {'a}b'} is read whole as 'a}b'. A
    // doubled quote closes the string and opens it again at once, which leaves the state right.
    while (j < text.size() && (quote != 0 || text[j] != u'}')) {
      if (quote == 0 && (text[j] == u'\'' || text[j] == u'"')) quote = text[j];
      else if (quote != 0 && text[j] == quote) quote = 0;
      ++j;
    }
    // A brace never closed takes the rest of the text as its expression, as the old engine read it;
    // one with nothing after it is a brace.
    if (j >= text.size() && Trim(text.substr(i + 1)).empty()) {
      literal(std::u16string_view(text).substr(i));
      break;
    }
    // When no brace closed the expression, j equals the length, so substr takes the whole rest and
    // i moves past the end, which stops the loop.
    pieces.push_back({true, ConvertExpression(text.substr(i + 1, j - i - 1))});
    i = j + 1;
  }
  return pieces;
}

// The delimiters a converted text takes: brackets, unless its literal text holds one of them (it
// would open an expression there); else the first pair no literal piece holds.
std::pair<String, String> Delimiters(const std::vector<TTextPiece>& pieces) {
  // Tried in this order. Brackets come first, and ConvertObject writes the delimiters into the
  // memo just when another pair was taken.
  static const std::pair<const char16_t*, const char16_t*> kPairs[] = {
      {u"[", u"]"}, {u"<%", u"%>"}, {u"<#", u"#>"}, {u"<$", u"$>"}, {u"<~", u"~>"}};
  for (const auto& [open, close] : kPairs) {
    bool clash = false;
    for (const TTextPiece& p : pieces) {
      if (p.Expression) {
        // Brackets inside an expression nest; other closing marks would end it early.
        clash = clash || (String(open) != u"[" && p.Text.find(close) != String::npos);
      } else {
        // Either mark alone is enough to refuse a pair: a literal "]" rules out brackets even with
        // no "[" beside it.
        clash = clash || p.Text.find(open) != String::npos || p.Text.find(close) != String::npos;
      }
    }
    if (!clash) return {open, close};
  }
  return {u"<%", u"%>"};
}

// Each branch sets what belongs to its own kind; name, place, size and line are then set once for
// all. A kind that is neither text nor line becomes a rectangle.
std::unique_ptr<TfrxView> ConvertObject(const TReportObject& o) {
  std::unique_ptr<TfrxView> view;
  if (o.Kind == TObjectKind::Text) {
    auto memo = std::make_unique<TfrxMemoView>();
    const std::vector<TTextPiece> pieces = ConvertText(o.Text);
    // Brackets written as text would open expressions: such a text takes other delimiters.
    const auto [open, close] = Delimiters(pieces);
    // The pair is stored as one string with a comma between, for example <%,%>.
    if (open != u"[") memo->ExpressionDelimiters = open + u"," + close;
    String done;
    for (const TTextPiece& p : pieces) done += p.Expression ? open + p.Text + close : p.Text;
    memo->Text = done;
    memo->Font.Name = o.Font.Name;
    // Points are turned into pixels at 96 to the inch, so size 12 gives 12 * 96 / 72 = 16 and a
    // height of -16. In VCL fonts the minus sign marks a character height, as opposed to a cell
    // height.
    memo->Font.Height = -static_cast<std::int32_t>(std::lround(o.Font.Size * 96 / 72));
    // The style is a set of bits, 1 for bold and 2 for italic, so bold italic is 3.
    memo->Font.Style = (o.Font.Bold ? 1 : 0) | (o.Font.Italic ? 2 : 0);
    memo->Font.Color = DelphiColor(o.Font.Color);
    memo->ParentFont = false;
    memo->HAlign = o.HAlign == THAlign::Center ? haCenter : o.HAlign == THAlign::Right ? haRight : haLeft;
    memo->VAlign = o.VAlign == TVAlign::Center ? vaCenter : o.VAlign == TVAlign::Bottom ? vaBottom : vaTop;
    memo->WordWrap = o.WordWrap;
    if (o.Frame) memo->FrameTyp = ftLeft | ftRight | ftTop | ftBottom;
    view = std::move(memo);
  } else if (o.Kind == TObjectKind::Line) {
    auto line = std::make_unique<TfrxLineView>();
    line->FrameTyp = ftTop;
    // A line is diagonal just when it extends both ways: 50 by 0 is level, 50 by 20 is diagonal.
    line->Diagonal = o.Width != 0 && o.Height != 0;
    view = std::move(line);
  } else {
    auto shape = std::make_unique<TfrxShapeView>();
    shape->Shape = skRectangle;
    view = std::move(shape);
  }
  view->Name = o.Name;
  view->Left = Units(o.Left);
  view->Top = Units(o.Top);
  view->Width = Units(o.Width);
  view->Height = Units(o.Height);
  view->FrameWidth = Units(o.LineWidth);
  view->FrameColor = DelphiColor(o.LineColor);
  return view;
}

std::unique_ptr<TfrxBand> MakeBand(TBandKind kind) {
  switch (kind) {
    case TBandKind::ReportTitle:
      return std::make_unique<TfrxReportTitle>();
    case TBandKind::PageHeader:
      return std::make_unique<TfrxPageHeader>();
    case TBandKind::ColumnHeader:
      return std::make_unique<TfrxColumnHeader>();
    case TBandKind::MasterData:
      return std::make_unique<TfrxMasterData>();
    case TBandKind::DetailData:
      return std::make_unique<TfrxDetailData>();
    case TBandKind::Footer:
      return std::make_unique<TfrxFooter>();
    case TBandKind::PageFooter:
      return std::make_unique<TfrxPageFooter>();
    case TBandKind::ReportSummary:
      return std::make_unique<TfrxReportSummary>();
  }
  // A value outside the listed kinds becomes a master data band. The result is therefore not null,
  // which FromPrintTemplate counts on when it fills the band without a test.
  return std::make_unique<TfrxMasterData>();
}

}  // namespace

std::unique_ptr<TfrxReport> FromPrintTemplate(const TReportTemplate& old) {
  std::unique_ptr<TfrxReport> report = NewReport();
  report->Children.clear();
  // Stays null until a band names a data set, so a template without any gets no collection from
  // here. The report owns it; adding pages later moves the owning pointers, not the collection
  // itself.
  TCollection* datasets = nullptr;
  auto declare = [&](const String& name) {
    if (name.empty()) return;
    if (datasets == nullptr) datasets = FindCollection(*report, "Datasets", true);
    // Bands that share a data set declare it once, and names that differ just in letter case count
    // as the same.
    for (const auto* item : datasets->ChildrenOf<TDataSetItem>())
      if (AnsiSameText(item->DataSetName, name)) return;
    auto item = std::make_unique<TDataSetItem>();
    item->DataSet = name;
    item->DataSetName = name;
    datasets->Children.push_back(std::move(item));
  };
  for (const TReportPage& p : old.Pages) {
    auto page = std::make_unique<TfrxReportPage>();
    page->Name = p.Name;
    page->PaperWidth = p.Width;
    page->PaperHeight = p.Height;
    page->Orientation = p.Landscape ? poLandscape : poPortrait;
    // Our earlier form printed the page header above the report title.
    page->TitleBeforeHeader = false;
    // Half a millimetre of tolerance on each side, upright or turned: a page saved as 210 by 297
    // differs by 0.03 from each value and is taken as A4.
    const bool a4 = (std::fabs(p.Width - 209.97) < 0.5 && std::fabs(p.Height - 296.97) < 0.5) ||
                    (std::fabs(p.Width - 296.97) < 0.5 && std::fabs(p.Height - 209.97) < 0.5);
    page->PaperSize = a4 ? 9 : 256;  // 256: a size of its own
    page->LeftMargin = p.LeftMargin;
    page->RightMargin = p.RightMargin;
    page->TopMargin = p.TopMargin;
    page->BottomMargin = p.BottomMargin;
    const double width = Units(p.Width - p.LeftMargin - p.RightMargin);
    double top = 0;
    String master;
    for (const TReportBand& b : p.Bands) {
      std::unique_ptr<TfrxBand> band = MakeBand(b.Kind);
      band->Name = b.Name;
      band->Left = 0;
      band->Top = std::round(top * 100000) / 100000;
      band->Width = width;
      band->Height = Units(b.Height);
      // The 5 mm gap makes the next Top larger even after a band of no height. The designer sorts
      // the data's bands by Top, so equal values would leave their order to the list alone.
      top += band->Height + Units(5);
      if (auto* data = dynamic_cast<TfrxDataBand*>(band.get())) {
        data->DataSet = b.DataSet;
        data->DataSetName = b.DataSet;
        declare(b.DataSet);
        // Remembered for the detail bands that follow on the same page. It is set before the links
        // are read, and each page starts with it empty.
        if (b.Kind == TBandKind::MasterData) master = b.DataSet;
        // A detail's link to its master row is the detail band's filter.
        String filter;
        // A link from ORDER_ID to ID, with dsB under dsA, gives <dsB."ORDER_ID"> = <dsA."ID">;
        // further links are joined with " and ". No links leave the filter empty.
        for (const auto& [detail, masterField] : b.Links)
          filter += (filter.empty() ? u"" : u" and ") + String(u"<") + b.DataSet + u".\"" + detail + u"\"> = <" + master +
                    u".\"" + masterField + u"\">";
        data->Filter = filter;
      }
      for (const TReportObject& o : b.Objects) band->Children.push_back(ConvertObject(o));
      page->Children.push_back(std::move(band));
    }
    report->Children.push_back(std::move(page));
  }
  if (datasets != nullptr) {
    // The data sets come first, as the component writes them.
    auto it = std::find_if(report->Children.begin(), report->Children.end(),
                           [&](const auto& c) { return c.get() == datasets; });
    // Turns just the stretch up to the collection, so the pages keep their order behind it. This
    // needs the collection to be a direct child of the report.
    std::rotate(report->Children.begin(), it, it + 1);
  }
  return report;
}

}  // namespace frx::fr3
