#include "Platform/Report/ReportTemplate.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"

#include <cstring>
#include <sstream>

namespace frx {

namespace {

constexpr const char* kTemplateRoot = "PrintTemplate";
const String kTemplateDocument = u"Шаблон отчета";

struct TKindName {
  TBandKind kind;
  const char* name;
};
constexpr TKindName kBandKinds[] = {
    {TBandKind::ReportTitle, "ReportTitle"}, {TBandKind::PageHeader, "PageHeader"},
    {TBandKind::ColumnHeader, "ColumnHeader"}, {TBandKind::MasterData, "MasterData"},
    {TBandKind::DetailData, "DetailData"},   {TBandKind::Footer, "Footer"},
    {TBandKind::PageFooter, "PageFooter"},   {TBandKind::ReportSummary, "ReportSummary"},
};

template <class E, std::size_t N>
E Choice(const pugi::xml_node& node, const char* attribute, const char* const (&names)[N], E fallback) {
  pugi::xml_attribute a = node.attribute(attribute);
  if (!a) return fallback;
  for (std::size_t i = 0; i < N; ++i)
    if (std::strcmp(a.value(), names[i]) == 0) return static_cast<E>(i);
  xml::Fail(kTemplateDocument, node, u"неизвестное значение " + rtl::Utf8ToString(attribute) + u"=\"" + rtl::Utf8ToString(a.value()) + u"\".");
}

constexpr const char* kTemplateHAligns[] = {"left", "center", "right"};
constexpr const char* kTemplateVAligns[] = {"top", "center", "bottom"};

std::vector<std::pair<String, String>> ReadLinks(const pugi::xml_node& band) {
  std::vector<std::pair<String, String>> links;
  String text = xml::Text(kTemplateDocument, band, "link");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u';', start);
    if (end == String::npos) end = text.size();
    String pair = Trim(text.substr(start, end - start));
    start = end + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find(u'=');
    String detail = eq == String::npos ? pair : Trim(pair.substr(0, eq));
    String master = eq == String::npos ? pair : Trim(pair.substr(eq + 1));
    if (detail.empty() || master.empty()) xml::Fail(kTemplateDocument, band, u"связь \"" + pair + u"\" не в виде ПОЛЕ_ДЕТАЛИ=ПОЛЕ_МАСТЕРА.");
    links.emplace_back(detail, master);
  }
  return links;
}

TReportObject ReadObject(const pugi::xml_node& node, const TReportBand& band, double pageWidth) {
  TReportObject o;
  const std::string_view tag = node.name();
  o.Kind = tag == "Text" ? TObjectKind::Text : tag == "Line" ? TObjectKind::Line : TObjectKind::Rect;
  o.Name = xml::Text(kTemplateDocument, node, "name");
  const bool line = o.Kind == TObjectKind::Line;
  o.Left = xml::Number(kTemplateDocument, node, "left", 0, -kMaxCoordinate, kMaxCoordinate);
  o.Top = xml::Number(kTemplateDocument, node, "top", 0, -kMaxCoordinate, kMaxCoordinate);
  // A line runs from (left, top) by (width, height), either way; boxes have a size.
  o.Width = xml::Number(kTemplateDocument, node, "width", 0, line ? -pageWidth : 0, pageWidth);
  o.Height = xml::Number(kTemplateDocument, node, "height", 0, line ? -band.Height : 0, line ? band.Height : kMaxPageSide);
  o.LineWidth = xml::Number(kTemplateDocument, node, "lineWidth", 0.2, 0, kMaxLineWidth);
  o.LineColor = xml::Color(kTemplateDocument, node, line || o.Kind == TObjectKind::Rect ? "color" : "frameColor");
  if (o.Kind != TObjectKind::Text) return o;
  o.Text = xml::Body(kTemplateDocument, node);
  if (node.attribute("font")) o.Font.Name = xml::Text(kTemplateDocument, node, "font");
  o.Font.Size = xml::Number(kTemplateDocument, node, "size", 10, 1, kMaxFontSize);
  o.Font.Bold = xml::Flag(node, "bold", false);
  o.Font.Italic = xml::Flag(node, "italic", false);
  o.Font.Color = xml::Color(kTemplateDocument, node, "color");
  std::string family;
  if (!ResolveFontFamily(o.Font.Name, family)) xml::Fail(kTemplateDocument, node, u"шрифт \"" + o.Font.Name + u"\" не установлен в системе.");
  o.HAlign = Choice(node, "align", kTemplateHAligns, THAlign::Left);
  o.VAlign = Choice(node, "valign", kTemplateVAligns, TVAlign::Top);
  o.WordWrap = xml::Flag(node, "wordWrap", false);
  o.Frame = xml::Flag(node, "frame", false);
  return o;
}

TReportBand ReadBand(const pugi::xml_node& node, const TReportPage& page) {
  TReportBand band;
  band.Name = xml::Text(kTemplateDocument, node, "name");
  const char* kind = node.attribute("kind").value();
  bool known = false;
  for (const TKindName& k : kBandKinds)
    if (std::strcmp(kind, k.name) == 0) {
      band.Kind = k.kind;
      known = true;
    }
  if (!known) xml::Fail(kTemplateDocument, node, u"неизвестный вид бэнда \"" + rtl::Utf8ToString(kind) + u"\".");
  const double area = page.Height - page.TopMargin - page.BottomMargin;
  band.Height = xml::Number(kTemplateDocument, node, "height", 0, 0, area, true);
  if (band.Kind == TBandKind::MasterData || band.Kind == TBandKind::DetailData) {
    band.DataSet = xml::Text(kTemplateDocument, node, "dataSet");
    if (band.DataSet.empty()) xml::Fail(kTemplateDocument, node, u"не указан набор данных (dataSet).");
  }
  if (band.Kind == TBandKind::DetailData) band.Links = ReadLinks(node);
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view tag = child.name();
    if (tag != "Text" && tag != "Line" && tag != "Rect") xml::Fail(kTemplateDocument, child, u"неизвестный объект.");
    if (band.Objects.size() >= kMaxObjectsPerBand) xml::Fail(kTemplateDocument, node, u"слишком много объектов.");
    band.Objects.push_back(ReadObject(child, band, page.Width));
  }
  return band;
}

// A margin left out takes the default, held to the same half of the side as one written: the
// page is saved with every margin, and must read back.
double Margin(const pugi::xml_node& node, const char* name, double side) {
  const double value = xml::Number(kTemplateDocument, node, name, kDefaultMargin, 0, side / 2);
  if (value > side / 2)
    xml::Fail(kTemplateDocument, node,
              u"поле " + rtl::Utf8ToString(name) + u" по умолчанию (" + rtl::Utf8ToString(xml::Format(value)) +
                  u" мм) больше половины страницы; укажите его явно.");
  return value;
}

TReportPage ReadPage(const pugi::xml_node& node) {
  TReportPage page;
  page.Name = xml::Text(kTemplateDocument, node, "name");
  page.Width = xml::Number(kTemplateDocument, node, "width", page.Width, kMinPageSide, kMaxPageSide);
  page.Height = xml::Number(kTemplateDocument, node, "height", page.Height, kMinPageSide, kMaxPageSide);
  page.Landscape = std::string_view(node.attribute("orientation").value()) == "landscape";
  page.LeftMargin = Margin(node, "leftMargin", page.Width);
  page.RightMargin = Margin(node, "rightMargin", page.Width);
  page.TopMargin = Margin(node, "topMargin", page.Height);
  page.BottomMargin = Margin(node, "bottomMargin", page.Height);
  if (page.Width - page.LeftMargin - page.RightMargin < 1 || page.Height - page.TopMargin - page.BottomMargin < 1)
    xml::Fail(kTemplateDocument, node, u"поля не оставляют места для печати.");
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) != "Band") xml::Fail(kTemplateDocument, child, u"неизвестный элемент страницы.");
    if (page.Bands.size() >= kMaxBands) xml::Fail(kTemplateDocument, node, u"слишком много бэндов.");
    page.Bands.push_back(ReadBand(child, page));
  }
  return page;
}

void WriteObject(pugi::xml_node band, const TReportObject& o) {
  const char* tags[] = {"Text", "Line", "Rect"};
  pugi::xml_node node = band.append_child(tags[static_cast<int>(o.Kind)]);
  if (!o.Name.empty()) node.append_attribute("name") = rtl::StringToUtf8(o.Name).c_str();
  node.append_attribute("left") = xml::Format(o.Left).c_str();
  node.append_attribute("top") = xml::Format(o.Top).c_str();
  node.append_attribute("width") = xml::Format(o.Width).c_str();
  node.append_attribute("height") = xml::Format(o.Height).c_str();
  if (o.Kind != TObjectKind::Text) {
    node.append_attribute("lineWidth") = xml::Format(o.LineWidth).c_str();
    node.append_attribute("color") = xml::FormatColor(o.LineColor).c_str();
    return;
  }
  node.append_attribute("font") = rtl::StringToUtf8(o.Font.Name).c_str();
  node.append_attribute("size") = xml::Format(o.Font.Size).c_str();
  if (o.Font.Bold) node.append_attribute("bold") = "1";
  if (o.Font.Italic) node.append_attribute("italic") = "1";
  if (o.Font.Color != 0) node.append_attribute("color") = xml::FormatColor(o.Font.Color).c_str();
  if (o.HAlign != THAlign::Left) node.append_attribute("align") = kTemplateHAligns[static_cast<int>(o.HAlign)];
  if (o.VAlign != TVAlign::Top) node.append_attribute("valign") = kTemplateVAligns[static_cast<int>(o.VAlign)];
  if (o.WordWrap) node.append_attribute("wordWrap") = "1";
  if (o.Frame) {
    node.append_attribute("frame") = "1";
    node.append_attribute("lineWidth") = xml::Format(o.LineWidth).c_str();
    if (o.LineColor != 0) node.append_attribute("frameColor") = xml::FormatColor(o.LineColor).c_str();
  }
  node.text() = rtl::StringToUtf8(o.Text).c_str();
}

}  // namespace

String BandKindName(TBandKind kind) { return rtl::Utf8ToString(kBandKinds[static_cast<int>(kind)].name); }

TReportTemplate ReadTemplate(std::string_view utf8Xml) {
  pugi::xml_document doc;
  xml::Parse(doc, utf8Xml, kTemplateDocument);
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) == "TfrxReport")
    throw EfrxError(u"Шаблон отчета создан в FastReport: в этой версии программы такие шаблоны не выполняются.");
  if (std::string_view(root.name()) != kTemplateRoot) {
    // A program that subclasses the component's report saves its templates under its own class:
    // the pages under it tell such a template from a file of another kind.
    for (const char* page : {"TfrxReportPage", "TfrxDataPage", "TfrxDialogPage"})
      if (root.child(page))
        throw EfrxError(u"Шаблон сохранен программой, для которой он написан, под ее собственным классом отчета «" +
                        rtl::Utf8ToString(root.name()) + u"», а не как отчет FastReport (TfrxReport): такой шаблон не печатается.");
    throw EfrxError(u"Файл не является шаблоном отчета.");
  }
  if (root.attribute("version").as_int(0) != 1)
    throw EfrxError(u"Шаблон отчета другой версии: " + rtl::Utf8ToString(root.attribute("version").value()) + u".");
  TReportTemplate report;
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) != "Page") xml::Fail(kTemplateDocument, child, u"неизвестный элемент шаблона.");
    if (report.Pages.size() >= kMaxBands) xml::Fail(kTemplateDocument, root, u"слишком много страниц.");
    report.Pages.push_back(ReadPage(child));
  }
  return report;
}

std::string WriteTemplate(const TReportTemplate& report) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(kTemplateRoot);
  root.append_attribute("version") = 1;
  for (const TReportPage& page : report.Pages) {
    pugi::xml_node p = root.append_child("Page");
    p.append_attribute("name") = rtl::StringToUtf8(page.Name).c_str();
    p.append_attribute("width") = xml::Format(page.Width).c_str();
    p.append_attribute("height") = xml::Format(page.Height).c_str();
    p.append_attribute("orientation") = page.Landscape ? "landscape" : "portrait";
    p.append_attribute("leftMargin") = xml::Format(page.LeftMargin).c_str();
    p.append_attribute("topMargin") = xml::Format(page.TopMargin).c_str();
    p.append_attribute("rightMargin") = xml::Format(page.RightMargin).c_str();
    p.append_attribute("bottomMargin") = xml::Format(page.BottomMargin).c_str();
    for (const TReportBand& band : page.Bands) {
      pugi::xml_node b = p.append_child("Band");
      b.append_attribute("kind") = kBandKinds[static_cast<int>(band.Kind)].name;
      if (!band.Name.empty()) b.append_attribute("name") = rtl::StringToUtf8(band.Name).c_str();
      b.append_attribute("height") = xml::Format(band.Height).c_str();
      if (!band.DataSet.empty()) b.append_attribute("dataSet") = rtl::StringToUtf8(band.DataSet).c_str();
      if (!band.Links.empty()) {
        String links;
        for (const auto& [detail, master] : band.Links) links += (links.empty() ? u"" : u";") + detail + u"=" + master;
        b.append_attribute("link") = rtl::StringToUtf8(links).c_str();
      }
      for (const TReportObject& o : band.Objects) WriteObject(b, o);
    }
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

TReportTemplate DefaultTemplate() {
  TReportTemplate report;
  report.Pages.emplace_back();
  return report;
}

}  // namespace frx
