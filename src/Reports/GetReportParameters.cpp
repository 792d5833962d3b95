#include "Reports/GetReportParameters.h"

#include "App/GridUtils.h"
#include "App/QuickSearchList.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Forms/ParameterButtonEditInfo.h"
#include "Forms/TriggersMenu.h"
#include "Lumar/ClientStoreLumar.h"
#include "Minder/Minder.h"
#include "Minder/MinderLinks.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Graphics.h"
#include "Platform/Vcl/IniFiles.h"
#include "Platform/Vcl/Metrics.h"
#include "Reports/LM.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/System/ControlUtils.h"
#include "Utils/Text/TextUtils.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kSecond = 1.0 / 86400;
constexpr int kRowHeight = 25;
constexpr int kRowStep = 26;

// ---- fixed text forms of the last values ----

String DateText(TDateTime value) {
  int y = 0, m = 0, d = 0;
  DecodeDate(value, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", d, m, y);
  return rtl::Utf8ToString(text);
}

String TimeText(TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(value, h, n, s, ms);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, n, s);
  return rtl::Utf8ToString(text);
}

bool Digits(std::u16string_view text, int& value) {
  if (text.empty() || text.size() > 4) return false;
  value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return true;
}

// "h:n" or "h:n:s".
bool ParseTime(std::u16string_view text, TDateTime& value) {
  const std::vector<String> parts = SplitText(String(text), u':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int h = 0, n = 0, s = 0;
  if (!Digits(parts[0], h) || !Digits(parts[1], n) || (parts.size() == 3 && !Digits(parts[2], s))) return false;
  return TryEncodeTime(h, n, s, 0, value);
}

// "d.m", "d.m.y", optionally followed by a blank and a time; or a time alone. A missing year is
// the current one.
bool ParseDateTime(const String& raw, TDateTime& value) {
  const String text = Trim(raw);
  if (text.empty()) return false;
  const auto blank = text.find(u' ');
  const String datePart = blank == String::npos ? text : text.substr(0, blank);
  const String timePart = blank == String::npos ? String() : Trim(text.substr(blank + 1));
  if (blank == String::npos && datePart.find(u':') != String::npos) return ParseTime(datePart, value);
  const std::vector<String> parts = SplitText(datePart, u'.');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int d = 0, m = 0, y = YearOf(Date());
  if (!Digits(parts[0], d) || !Digits(parts[1], m) || (parts.size() == 3 && !Digits(parts[2], y))) return false;
  if (!TryEncodeDate(y, m, d, value)) return false;
  if (timePart.empty()) return true;
  TDateTime time = 0;
  if (!ParseTime(timePart, time)) return false;
  value += time;
  return true;
}

TDateTime ReadDate(TMemIniFile* ini, const String& section, const String& key) {
  const TDateTime v = ParseDateText(ini->ReadString(section, key, String()));
  return v > 0 ? std::floor(v) : 0;
}

TDateTime ReadTime(TMemIniFile* ini, const String& section, const String& key) {
  TDateTime v = 0;
  return ParseTime(Trim(ini->ReadString(section, key, String())), v) ? v : 0;
}

double ReadNumber(TMemIniFile* ini, const String& section, const String& key, double fallback) {
  double v = 0;
  return TryStrToFloatAnySeparator(Trim(ini->ReadString(section, key, String())), v) ? v : fallback;
}

void WriteNumber(TMemIniFile* ini, const String& section, const String& key, double value) {
  ini->WriteString(section, key, FloatToStr(value, TFormatSettings::Invariant()));
}

bool IsNumberType(int type) { return type == 0 || type == 1; }

double AsNumber(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return 0;
  if (v.VarType() == varUString || v.VarType() == varOleStr) {
    double d = 0;
    return TryStrToFloatAnySeparator(v.AsString(), d) ? d : 0;
  }
  return v.AsDouble();
}

// The value columns of a query's rows: the memory table's own record number is none of them.
TField* Column(TDataSet* rows, int n) {
  int seen = 0;
  auto* mem = dynamic_cast<TdxMemData*>(rows);
  for (int i = 0; i < rows->FieldCount(); ++i) {
    TField* f = rows->Fields()->Fields(i);
    if (mem != nullptr && f == mem->RecIdField()) continue;
    if (seen++ == n) return f;
  }
  throw Exception(u"Запрос значений по умолчанию вернул меньше столбцов, чем нужно: " + IntToStr(n + 1));
}

// A date a query answered: a date column, or a text in the database's "yyyy-mm-dd hh:nn:ss" form
// or the user's "dd.mm.yyyy" one.
TDateTime DateOf(TField* f) {
  if (f->IsNull()) return 0;
  switch (f->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: return f->AsDateTime();
    case ftString:
    case ftWideString:
    case ftMemo: break;
    default: return f->AsFloat();
  }
  const String text = Trim(f->AsString());
  int y = 0, m = 0, d = 0;
  TDateTime value = 0;
  if (text.size() >= 10 && text[4] == u'-' && text[7] == u'-' && Digits(text.substr(0, 4), y) &&
      Digits(text.substr(5, 2), m) && Digits(text.substr(8, 2), d) && TryEncodeDate(y, m, d, value)) {
    TDateTime time = 0;
    if (text.size() > 11 && ParseTime(Trim(text.substr(11)), time)) value += time;
    return value;
  }
  return ParseDateText(text);
}

// Blank- and comma-separated column names, the empty ones dropped.
std::vector<String> ColumnNames(const String& text) {
  std::vector<String> names;
  String name;
  for (char16_t c : text + u" ") {
    if (c == u' ' || c == u',' || c == u';' || c == u'\t') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

String Join(const std::vector<String>& names) {
  String out;
  for (const String& n : names) out += (out.empty() ? String() : String(u";")) + n;
  return out;
}

bool Contains(const String& format, char16_t flag) { return format.find(flag) != String::npos; }

// The text of a node and of everything below it.
void CollectText(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      out += child.value();
    else
      CollectText(child, out);
  }
}

int Depth(const pugi::xml_node& node, int limit) {
  int deepest = 0;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    deepest = std::max(deepest, 1 + Depth(child, limit));
    if (deepest > limit) break;
  }
  return deepest;
}

template <class T>
T* Named(TComponent* owner, const String& name) {
  return dynamic_cast<T*>(owner->FindComponent(name));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window

namespace {
TComponent* NewDialog(TComponent* owner) { return new TfrmGetReportParameters(owner, 0, 0); }
}  // namespace

VESK_DEFINE_CLASS(TfrmGetReportParameters, TForm, &NewDialog, nullptr)

TfrmGetReportParameters::TfrmGetReportParameters(TComponent* owner, int archiveMode, double templateId)
    : TForm(owner) {
  BuildDesign();
  TemplateModule = new TdmLM(this);
  TemplateId = templateId;
  ArchiveMode = archiveMode;
  Minder = minder::CreateMinder(nullptr, nullptr);
  minder::AttachMetadata(*Minder, dmMain, dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr,
                         dmMain != nullptr ? dmMain->ColorScheme() : nullptr);
  Minder->CreatedForm = this;
  OnClose = TCloseEvent(
      [this](TObject*, TCloseAction& action) {
        if (Owner() == nullptr) action = caFree;
      },
      this);
}

TfrmGetReportParameters::~TfrmGetReportParameters() {
  // The controller first: it takes the dialog off the strip while the dialog is still whole.
  delete Minder;
  Minder = nullptr;
  ButtonEditLinks.Clear();
  // The work file made for this dialog goes with it.
  if (!TempFileName.empty() && FileExists(TempFileName)) DeleteFile(TempFileName);
}

void TfrmGetReportParameters::BuildDesign() {
  SetCaption(reports::kDialogCaption);
  SetClientWidth(982);
  SetClientHeight(608);
  SetColor(RGB(240, 239, 236));
  Font()->SetName(u"Microsoft Sans Serif");
  Font()->SetHeight(-11);
  // Panels aligned to the top stack in the order of their tops.
  int nextTop = 0;
  auto panel = [this, &nextTop](const char16_t* name, TWinControl* parent, TAlign align, int height) {
    auto* p = new TPanel(this);
    p->SetName(name);
    p->SetParent(parent);
    p->SetTop(nextTop);
    nextTop += 200;
    p->SetAlign(align);
    p->SetCaption(String());
    p->SetBevelOuter(bvNone);
    if (height > 0) p->SetHeight(height);
    return p;
  };
  pnlToolbar = panel(u"pnlToolbar", this, alTop, 27);
  pnlToolbar->SetColor(RGB(222, 218, 210));
  pnlClose = panel(u"pnlClose", pnlToolbar, alRight, 0);
  pnlClose->SetWidth(38);
  btnClose = new TcxButton(this);
  btnClose->SetName(u"btnClose");
  btnClose->SetParent(pnlClose);
  btnClose->SetBounds(6, 1, 27, 25);
  btnClose->SetCaption(u"×");
  btnClose->SetHint(u"Закрыть");
  btnClose->SetShowHint(true);
  btnClose->OnClick = TNotifyEvent([this](TObject* s) { btnCloseClick(s); }, this);
  pnlHead = panel(u"pnlHead", this, alTop, 36);
  lCaption = new TLabel(this);
  lCaption->SetName(u"lCaption");
  lCaption->SetParent(pnlHead);
  lCaption->SetBounds(10, 10, 300, 16);
  lCaption->SetCaption(u"Запрос параметров для отчета");
  lCaption->Font()->SetStyle(TFontStyles{fsBold});
  lCaption->Font()->SetColor(RGB(80, 73, 58));
  pnlBody = panel(u"pnlBody", this, alTop, 90);
  lblReportTitle = new TLabel(this);
  lblReportTitle->SetName(u"lblReportTitle");
  lblReportTitle->SetParent(pnlBody);
  lblReportTitle->SetAutoSize(false);
  lblReportTitle->SetBounds(8, 8, 849, 25);
  lblReportTitle->Font()->SetStyle(TFontStyles{fsBold});
  pnlButtons = panel(u"pnlButtons", this, alClient, 0);
  // The description keeps 10 pixels off either side and 3 below.
  auto* descriptionBox = panel(u"pnlDescription", pnlButtons, alTop, 3);
  lDescription = new TLabel(this);
  lDescription->SetName(u"lDescription");
  lDescription->SetParent(descriptionBox);
  lDescription->SetBounds(10, 0, descriptionBox->Width() - 20, 0);
  lDescription->SetAnchors(TAnchors{akLeft, akTop, akRight});
  lDescription->SetWordWrap(true);
  lDescription->SetCaption(String());
  Panel1 = panel(u"Panel1", pnlButtons, alClient, 0);
  btnRunReport = new TcxButton(this);
  btnRunReport->SetName(u"btnRunReport");
  btnRunReport->SetParent(Panel1);
  btnRunReport->SetBounds(8, 33, 113, 25);
  btnRunReport->SetCaption(u"Сформировать");
  btnRunReport->SetDefault(true);
  btnRunReport->OnClick = TNotifyEvent([this](TObject* s) { OnRunReportEvent(s); }, this);
  btnGetSQLWithParametersValues = new TcxButton(this);
  btnGetSQLWithParametersValues->SetName(u"btnGetSQLWithParametersValues");
  btnGetSQLWithParametersValues->SetParent(Panel1);
  btnGetSQLWithParametersValues->SetBounds(127, 33, 200, 25);
  btnGetSQLWithParametersValues->SetCaption(u"Сформировать");
  btnGetSQLWithParametersValues->SetVisible(false);
  btnGetSQLWithParametersValues->OnClick =
      TNotifyEvent([this](TObject* s) { btnGetSQLWithParametersValuesClick(s); }, this);
}

void TfrmGetReportParameters::LoadTemplate(const String& fileName) {
  TemplateModule->LoadTemplate(fileName, TemplateId);
  TemplateModule->LoadTemplateContent();
}

void TfrmGetReportParameters::btnCloseClick(TObject*) { Close(); }

void TfrmGetReportParameters::GetIdentity(String& className, double& id, String&) {
  className = u"TfrmGetReportParameters";
  id = TemplateId;
}

String TfrmGetReportParameters::Section() const {
  TField* id = TemplateModule->mdTemplate->FindField(u"TemplateID");
  const double templateId = id != nullptr && !id->IsNull() ? id->AsFloat() : TemplateId;
  return u"Report" + FloatToStr(templateId, TFormatSettings::Invariant());
}

TButtonEditValue* TfrmGetReportParameters::FindButtonEditValue(const String& editorName) {
  for (TButtonEditValue& v : ButtonEditValues)
    if (SameText(v.EditorName, editorName)) return &v;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Values

void TfrmGetReportParameters::PackParameterValues(TPacker& packet, TParametersValues values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ParameterValue& v = values[i];
    const String p = u"Parameter" + IntToStr(static_cast<int>(i));
    packet.AddString(p, rtl::AnsiToString(v.Name));
    packet.AddInteger(p + u"Type", v.Type);
    packet.AddDouble(p + u"ParameterID", v.ParameterID);
    const String beg = p + u"Beg";
    switch (v.Type) {
      case 0: packet.AddInteger(beg, static_cast<std::int32_t>(AsNumber(v.Value))); break;
      case 2:
      case 3:
      case 4:
      case 5: packet.AddDateTime(beg, AsNumber(v.Value)); break;
      case 6: packet.AddString(beg, v.Value.IsNull() || v.Value.IsEmpty() ? String() : v.Value.AsString()); break;
      case 7: packet.AddInteger(beg, AsNumber(v.Value) == 1 ? 1 : 0); break;
      case 1:
      case 8:
      case 12:
      case 13: packet.AddDouble(beg, AsNumber(v.Value)); break;
      default: break;
    }
    if (v.Type == 4 || v.Type == 5) packet.AddDateTime(p + u"End", AsNumber(v.Value2));
  }
}

void TfrmGetReportParameters::LoadParameterValuesFromXml(const String& xml) {
  const std::string text = rtl::StringToUtf8(xml);
  if (text.size() > reports::kPresetMaxBytes) throw Exception(u"Значения параметров отчета слишком велики");
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw Exception(u"Значения параметров отчета не разобраны: " + rtl::Utf8ToString(parsed.description()));
  const pugi::xml_node root = doc.document_element();
  if (!root) throw Exception(u"В значениях параметров отчета нет корневого элемента");
  if (Depth(root, reports::kPresetMaxDepth) > reports::kPresetMaxDepth)
    throw Exception(u"Значения параметров отчета вложены слишком глубоко");
  TMemIniFile* ini = GetLayoutIniFile();
  const String section = Section();
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const String name = rtl::Utf8ToString(child.name());
    std::string raw;
    CollectText(child, raw);
    const String value = rtl::Utf8ToString(raw);
    // A number parameter takes its preset as a number, with either separator.
    int type = -1;
    if (Parameters != nullptr && Parameters->Active() &&
        Parameters->Locate(u"Parameter_Name", name, TLocateOptions{loCaseInsensitive}))
      type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
    double number = 0;
    if (IsNumberType(type) && TryStrToFloatAnySeparator(Trim(value), number)) {
      WriteNumber(ini, section, name, number);
      continue;
    }
    TDateTime moment = 0;
    if ((Contains(value, u'.') || Contains(value, u':')) && ParseDateTime(value, moment)) {
      ini->WriteString(section, name + u"_time", TimeText(moment));
      ini->WriteString(section, name + u"_date", DateText(moment));
      ini->WriteString(section, name, DateText(moment));
    } else {
      ini->WriteString(section, name, value);
      ini->WriteString(section, name + u"_text", value);
    }
  }
}

void TfrmGetReportParameters::CollectParameterValues(TParametersValues& values) {
  const String section = Section();
  ParametersText.clear();
  values.clear();
  TMemIniFile* ini = GetLayoutIniFile();
  struct SaveAtEnd {
    TMemIniFile* ini;
    bool save;
    ~SaveAtEnd() {
      if (save) ini->UpdateFile();
    }
  } saver{ini, !PresetValues};
  if (Parameters == nullptr || !Parameters->Active()) return;
  auto dateOf = [this](const String& name, const String& caption) -> TcxDateEdit* {
    auto* e = Named<TcxDateEdit>(this, name);
    // A typed text that is no date (31.02.2025) leaves the editor's value as it was: that value
    // must not run as if it were the date the user meant.
    TDateTime typed = 0;
    if (e != nullptr && !Trim(e->Text()).empty() && !TryStrToDateTime(Trim(e->Text()), typed))
      throw Exception(u"Параметр \"" + caption + u"\": \"" + Trim(e->Text()) +
                      u"\" - неверная дата. Введите дату в виде ДД.ММ.ГГГГ.");
    if (e == nullptr || e->IsEditValueNull())
      throw Exception(GetLangTextFmt(u"report_empty_date", 0, {caption}));
    return e;
  };
  auto timeOf = [this](const String& name) {
    auto* t = Named<TcxTimeEdit>(this, name);
    return t != nullptr && !t->IsEditValueNull() ? t->Time() - std::floor(t->Time()) : 0.0;
  };
  auto piece = [this](const String& caption, const String& shown) { ParametersText += caption + u": " + shown + u"; "; };
  for (Parameters->First(); !Parameters->Eof(); Parameters->Next()) {
    const String name = Parameters->FieldByName(u"Parameter_Name")->AsString();
    const String caption = Parameters->FieldByName(u"Parameter_Caption")->AsString();
    const int type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
    const String directory = Parameters->FieldByName(u"Directory")->AsString();
    TField* dontAsk = Parameters->FindField(u"Dont_Ask_From_Browser_Bool");
    ParameterValue value;
    value.ParameterID = Parameters->FieldByName(u"Parameter_ID")->AsFloat();
    value.Name = rtl::StringToAnsi(name);
    value.Type = type;
    if (!TableName.empty()) {
      if ((type == 8 || type == 13) && directory == TableName) continue;
      if (dontAsk != nullptr && !dontAsk->IsNull() && dontAsk->AsInteger() == 1) {
        values.push_back(value);
        continue;
      }
    }
    values.push_back(value);
    ParameterValue& v = values.back();
    switch (type) {
      case 0: {
        auto* e = Named<TcxSpinEdit>(this, u"this_sedt_Quelm_" + name);
        const Variant x = e != nullptr ? e->Value() : Variant();
        v.Value = static_cast<std::int32_t>(AsNumber(x));
        piece(caption, IntToStr(static_cast<int>(AsNumber(x))));
        ini->WriteInteger(section, name, static_cast<int>(AsNumber(x)));
        break;
      }
      case 1: {
        auto* e = Named<TcxCurrencyEdit>(this, u"this_cedt_Quelm_" + name);
        const double x = e != nullptr ? e->Value() : 0;
        v.Value = x;
        piece(caption, FloatToStr(x));
        WriteNumber(ini, section, name, x);
        break;
      }
      case 2: {
        const TDateTime d = std::floor(dateOf(u"this_dedt_Quelm_" + name, caption)->Date());
        v.Value = Variant::FromDateTime(d);
        piece(caption, DateText(d));
        ini->WriteString(section, name, DateText(d));
        break;
      }
      case 3: {
        const TDateTime d = std::floor(dateOf(u"this_dedt_Quelm_" + name, caption)->Date());
        const TDateTime t = timeOf(u"this_tedt_Quelm_" + name);
        v.Value = Variant::FromDateTime(d + t);
        piece(caption, DateText(d));
        ini->WriteString(section, name + u"_date", DateText(d));
        ini->WriteString(section, name + u"_time", TimeText(t));
        break;
      }
      case 4:
      case 5: {
        const bool withTime = type == 5;
        const TDateTime b = std::floor(dateOf(u"this_dedt_beg_Quelm_" + name, caption)->Date());
        const TDateTime bt = withTime ? timeOf(u"this_tedt_beg_Quelm_" + name) : 0;
        if (withTime) {
          ini->WriteString(section, name + u"_date_beg", DateText(b));
          ini->WriteString(section, name + u"_time_beg", TimeText(bt));
        } else {
          ini->WriteString(section, name + u"_beg", DateText(b));
        }
        ParametersText += caption + u": " + DateText(b) + u" - ";
        v.Value = Variant::FromDateTime(b + bt);
        const TDateTime e = std::floor(dateOf(u"this_dedt_end_Quelm_" + name, caption)->Date());
        const TDateTime et = withTime ? timeOf(u"this_tedt_end_Quelm_" + name) : 0;
        ParametersText += DateText(e) + u"; ";
        if (withTime) {
          v.Value2 = Variant::FromDateTime(e + et);
          ini->WriteString(section, name + u"_date_end", DateText(e));
          ini->WriteString(section, name + u"_time_end", TimeText(et));
        } else {
          v.Value2 = Variant::FromDateTime(e + 1 - kSecond);
          ini->WriteString(section, name + u"_end", DateText(e));
        }
        break;
      }
      case 6: {
        auto* e = Named<TcxTextEdit>(this, u"this_edt_Quelm_" + name);
        const String text = e != nullptr ? e->Text() : String();
        v.Value = text;
        piece(caption, text);
        ini->WriteString(section, name, text);
        break;
      }
      case 7: {
        auto* e = Named<TcxCheckBox>(this, u"this_chedt_Quelm_" + name);
        const int x = e != nullptr && e->Checked() ? 1 : 0;
        v.Value = x;
        piece(caption, IntToStr(x));
        ini->WriteInteger(section, name, x);
        break;
      }
      case 8:
      case 12: {
        auto* e = Named<TcxLookupComboBox>(this, u"this_ledt_Quelm_" + name);
        const String text = e != nullptr ? e->Text() : String();
        if (e == nullptr || e->IsEditValueNull()) {
          v.Value = 0;
          v.Value2 = String();
          WriteNumber(ini, section, name, 0);
          ini->WriteString(section, name + u"_text", String());
        } else {
          v.Value = e->EditValue();
          v.Value2 = text;
          WriteNumber(ini, section, name, AsNumber(e->EditValue()));
          ini->WriteString(section, name + u"_text", text);
        }
        piece(caption, text);
        break;
      }
      case 13: {
        const String editor = u"this_bedt_Quelm_" + name;
        auto* e = Named<TcxButtonEdit>(this, editor);
        const TButtonEditValue* chosen = nullptr;
        for (const TButtonEditValue& b : ButtonEditValues)
          if (b.EditorName == editor && b.Key != 0) {
            chosen = &b;
            break;
          }
        if (chosen != nullptr) {
          const String text = e != nullptr ? e->Text() : String();
          v.Value = chosen->Key;
          v.Value2 = text;
          piece(caption, text);
          WriteNumber(ini, section, name, chosen->Key);
          ini->WriteString(section, name + u"_text", text);
        } else {
          // The record a browser would hand over (an act of one case) is what the report is about:
          // without it the report prints an empty form as if it were done.
          if (dontAsk != nullptr && !dontAsk->IsNull() && dontAsk->AsInteger() == 1)
            throw Exception(u"Параметр \"" + caption + u"\": не выбрана запись. Выберите ее, чтобы построить отчет.");
          v.Value = 0;
          v.Value2 = String();
          ParametersText += caption + u": " + reports::kEmptyChoice + u"; ";
          WriteNumber(ini, section, name, 0);
          ini->WriteString(section, name + u"_text", String());
        }
        break;
      }
      default: break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Building the editors

void TfrmGetReportParameters::CreateParameterControls(std::unique_ptr<TStringList> primaryKeys, const String& tableName,
                                                      const String& parameterValuesXml) {
  Parameters = TemplateModule->mdTemplateParameters;
  PrimaryKeys = std::move(primaryKeys);
  TableName = tableName;
  const int w = vcl::TextWidth(*Font(), u"по");
  int nextTop = 30, widestCaption = 0, widestEditor = 0, rows = 0;
  ButtonEditValues.clear();
  lblReportTitle->SetCaption(TemplateModule->mdTemplate->FieldByName(u"TemplateName")->AsString());
  lDescription->SetAutoSize(false);
  lDescription->SetCaption(TemplateModule->Description);
  lDescription->SetAutoSize(true);
  lDescription->SetWidth(pnlBody->Width() - 20);
  if (auto* box = lDescription->Parent()) box->SetHeight(lDescription->Height() + 3);

  auto leftOut = [this](int type) {
    if (TableName.empty()) return false;
    TField* dontAsk = Parameters->FindField(u"Dont_Ask_From_Browser_Bool");
    return ((type == 8 || type == 13) && Parameters->FieldByName(u"Directory")->AsString() == TableName) ||
           (dontAsk != nullptr && !dontAsk->IsNull() && dontAsk->AsInteger() == 1);
  };
  for (Parameters->First(); !Parameters->Eof(); Parameters->Next()) {
    const int type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
    if (leftOut(type)) continue;
    const String caption = Parameters->FieldByName(u"Parameter_Caption")->AsString();
    const int c = vcl::TextWidth(*Font(), caption);
    widestCaption = std::max(widestCaption, c);
    auto* row = new TPanel(this);
    row->SetName(u"this_pnl_Quelm_" + Parameters->FieldByName(u"Parameter_Name")->AsString());
    row->SetParent(pnlBody);
    row->SetAnchors(TAnchors{akLeft, akTop, akRight});
    row->SetColor(pnlBody->Color());
    row->SetBevelOuter(bvNone);
    row->SetBevelInner(bvNone);
    row->SetBounds(0, nextTop, pnlBody->Width(), kRowHeight);
    row->SetCaption(String());
    auto* label = new TLabel(this);
    label->SetParent(row);
    label->SetLeft(10);
    label->SetCaption(caption);
    label->SetTop(kRowHeight / 2 - label->Height() / 2 - 2);
    int reserved = c;
    switch (type) {
      case 0:
      case 1:
      case 2: reserved = 77; break;
      case 3: reserved = 123; break;
      case 4: reserved = w + 169; break;
      case 5: reserved = w + 261; break;
      case 6:
      case 8:
      case 12: reserved = 120; break;
      case 7: reserved = 23; break;
      default: break;
    }
    widestEditor = std::max(widestEditor, reserved);
    nextTop += kRowStep;
    if (pnlBody->Height() < nextTop + pnlButtons->Height()) pnlBody->SetHeight(nextTop);
    if (pnlBody->Width() < widestCaption + widestEditor + 30) pnlBody->SetWidth(widestCaption + widestEditor + 30);
    ++rows;
  }
  widestCaption_ = widestCaption;
  if (rows == 0) {
    btnRunReport->Click();
    return;
  }
  // Embedded, the dialog is as tall as its panel: what counts is the height of its content.
  const int descriptionHeight = lDescription->Parent() != nullptr ? lDescription->Parent()->Height() : 0;
  const int needed = pnlToolbar->Height() + pnlHead->Height() + pnlBody->Height() + descriptionHeight +
                     btnRunReport->Top() + btnRunReport->Height() + 8;
  if (needed > Screen->Height() - 50) {
    pnlBody->SetWidth(pnlBody->Width() + GetSystemMetrics(SM_CXVSCROLL) + 1);
    SetAutoSize(false);
    SetHeight(Screen->Height() - 50);
  }
  SetWidth(Width() + 1);

  Building = true;
  TMemIniFile* ini = GetLayoutIniFile();
  ini->UpdateFile();
  PresetValues = false;
  try {
    if (!parameterValuesXml.empty()) {
      PresetValues = true;
      LoadParameterValuesFromXml(parameterValuesXml);
    }
    TParametersValues built;
    for (Parameters->First(); !Parameters->Eof(); Parameters->Next()) {
      if (FindComponent(u"this_pnl_Quelm_" + Parameters->FieldByName(u"Parameter_Name")->AsString()) == nullptr) continue;
      delete defaults_;
      defaults_ = new TdxMemData(this);
      defaults_->SetName(u"mdDPV");
      TField* query = Parameters->FieldByName(u"Default_Value");
      bool useDefaults = false;
      if (!query->IsNull() && !Trim(query->AsString()).empty())
        if (TClientStoreLumar* store = TClientStoreLumar::Instance())
          useDefaults = store->GetQueryResult(query->AsString(), defaults_, nullptr, nullptr);
      MakeEditors(ini, built, defaults_, useDefaults);
    }
  } catch (...) {
    Building = false;
    if (PresetValues) {
      ini->Clear();
      ini->Rename(ini->FileName(), true);
    }
    throw;
  }
  delete defaults_;
  defaults_ = nullptr;
  Building = false;
  if (PresetValues) {
    // The preset values and the values of their run never reach the file.
    ini->Clear();
    btnRunReport->Click();
    ini->Rename(ini->FileName(), true);
  }
}

void TfrmGetReportParameters::MakeEditors(TMemIniFile* ini, TParametersValues& built, TDataSet* defaults,
                                          bool useDefaults) {
  const String section = Section();
  const String name = Parameters->FieldByName(u"Parameter_Name")->AsString();
  const String caption = Parameters->FieldByName(u"Parameter_Caption")->AsString();
  const int type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
  const String format = Parameters->FieldByName(u"Field_Format")->AsString();
  auto* row = Named<TPanel>(this, u"this_pnl_Quelm_" + name);
  const int rowWidth = pnlBody->Width();
  const int widestCaption = widestCaption_;
  const int left = widestCaption + 20;
  const int fullWidth = rowWidth - 10 - left;

  built.push_back({});
  ParameterValue& value = built.back();
  value.ParameterID = Parameters->FieldByName(u"Parameter_ID")->AsFloat();
  value.Name = rtl::StringToAnsi(name);
  value.Type = type;

  const TNotifyEvent changed([this](TObject* s) { ParameterEditorChanged(s); }, this);
  auto place = [&](TcxCustomEdit* e, const String& prefix, int x, int width) {
    e->SetName(prefix + name);
    e->SetParent(row);
    e->SetLeft(x);
    e->SetWidth(width);
    e->SetTop(kRowHeight / 2 - e->Height() / 2);
    if (dmMain != nullptr) e->Style()->SetStyleController(dmMain->sc);
    e->Properties()->OnEditValueChanged = changed;
  };
  auto flags = [&](TcxCustomEdit* e) {
    if (Contains(format, u'U'))
      if (auto* t = dynamic_cast<TcxCustomTextEditProperties*>(e->Properties())) t->SetCharCase(ecUpperCase);
    if (Contains(format, u'E'))
      e->OnEnter = TNotifyEvent([this](TObject* s) { EnglishLayoutEnter(s); }, this);
    else if (Contains(format, u'R'))
      e->OnEnter = TNotifyEvent([this](TObject* s) { RussianLayoutEnter(s); }, this);
  };
  auto dateEdit = [&](const String& prefix, int x) {
    auto* d = new TcxDateEdit(this);
    place(d, prefix, x, 77);
    d->SetDate(Date());
    return d;
  };
  auto timeEdit = [&](const String& prefix, TcxDateEdit* after) {
    auto* t = new TcxTimeEdit(this);
    place(t, prefix, after->Left() + after->Width() - 3, 50);
    t->Properties()->SetTimeFormat(tfHourMin);
    t->SetTime(Now() - std::floor(Now()));
    return t;
  };
  auto dayOr = [](TDateTime stored) { return stored == 0 ? Date() : stored; };
  auto column = [&](int n) { return Column(defaults, n); };

  switch (type) {
    case 0: {
      auto* e = new TcxSpinEdit(this);
      place(e, u"this_sedt_Quelm_", left, 110);
      if (useDefaults) {
        e->SetValue(column(0)->AsInteger());
      } else {
        const double stored = ReadNumber(ini, section, name, -1);
        if (stored != -1 && stored == std::floor(stored)) e->SetValue(static_cast<std::int32_t>(stored));
      }
      value.Value = e->Value();
      break;
    }
    case 1: {
      auto* e = new TcxCurrencyEdit(this);
      place(e, u"this_cedt_Quelm_", left, 77);
      e->Properties()->SetDisplayFormat(format.empty() ? String(u"0.################;-0.################") : format);
      e->Properties()->SetDecimalPlaces(16);
      if (useDefaults) {
        e->SetValue(column(0)->AsFloat());
      } else {
        const double stored = ReadNumber(ini, section, name, -1);
        if (stored != -1) e->SetValue(stored);
      }
      value.Value = e->IsEditValueNull() ? Variant() : Variant(e->Value());
      break;
    }
    case 2: {
      auto* d = dateEdit(u"this_dedt_Quelm_", left);
      d->SetDate(useDefaults ? DateOf(column(0)) : dayOr(ReadDate(ini, section, name)));
      value.Value = Variant::FromDateTime(d->Date());
      break;
    }
    case 3: {
      auto* d = dateEdit(u"this_dedt_Quelm_", left);
      auto* t = timeEdit(u"this_tedt_Quelm_", d);
      if (useDefaults) {
        d->SetDate(std::floor(DateOf(column(0))));
        t->SetTime(DateOf(column(0)) - std::floor(DateOf(column(0))));
      } else {
        t->SetTime(ReadTime(ini, section, name + u"_time"));
        d->SetDate(dayOr(ReadDate(ini, section, name + u"_date")));
      }
      value.Value = Variant::FromDateTime(std::floor(d->Date()) + t->Time() - std::floor(t->Time()));
      break;
    }
    case 4:
    case 5: {
      const bool withTime = type == 5;
      auto* b = dateEdit(u"this_dedt_beg_Quelm_", left);
      TcxTimeEdit* bt = withTime ? timeEdit(u"this_tedt_beg_Quelm_", b) : nullptr;
      const int afterStart = withTime ? bt->Left() + bt->Width() : b->Left() + b->Width();
      auto* by = new TLabel(this);
      by->SetParent(row);
      by->SetCaption(u"по");
      by->SetLeft(afterStart + 10);
      by->SetTop(kRowHeight / 2 - by->Height() / 2 - 2);
      auto* e = dateEdit(u"this_dedt_end_Quelm_", by->Left() + by->Width() + 10);
      TcxTimeEdit* et = withTime ? timeEdit(u"this_tedt_end_Quelm_", e) : nullptr;
      if (useDefaults) {
        b->SetDate(DateOf(column(0)));
        if (withTime) {
          bt->SetTime(DateOf(column(1)));
          e->SetDate(DateOf(column(2)));
          et->SetTime(DateOf(column(3)));
        } else {
          e->SetDate(DateOf(column(1)));
        }
      } else if (withTime) {
        b->SetDate(dayOr(ReadDate(ini, section, name + u"_date_beg")));
        bt->SetTime(ReadTime(ini, section, name + u"_time_beg"));
        e->SetDate(dayOr(ReadDate(ini, section, name + u"_date_end")));
        et->SetTime(ReadTime(ini, section, name + u"_time_end"));
      } else {
        b->SetDate(dayOr(ReadDate(ini, section, name + u"_beg")));
        e->SetDate(dayOr(ReadDate(ini, section, name + u"_end")));
      }
      const double startTime = withTime ? bt->Time() - std::floor(bt->Time()) : 0;
      const double endTime = withTime ? et->Time() - std::floor(et->Time()) : 0;
      value.Value = Variant::FromDateTime(std::floor(b->Date()) + startTime);
      value.Value2 = Variant::FromDateTime(std::floor(e->Date()) + endTime);
      break;
    }
    case 6: {
      auto* e = new TcxTextEdit(this);
      place(e, u"this_edt_Quelm_", left, fullWidth);
      flags(e);
      e->SetText(useDefaults ? column(0)->AsString() : ini->ReadString(section, name, String()));
      value.Value = e->Text();
      break;
    }
    case 7: {
      auto* e = new TcxCheckBox(this);
      place(e, u"this_chedt_Quelm_", widestCaption + 17, 23);
      e->SetCaption(String());
      if (useDefaults) {
        e->SetChecked(column(0)->AsInteger() == 1);
      } else {
        const double stored = ReadNumber(ini, section, name, -1);
        if (stored != -1) e->SetChecked(stored == 1);
      }
      value.Value = e->Checked() ? 1 : 0;
      break;
    }
    case 8:
    case 12: {
      TcxLookupComboBox* e = nullptr;
      if (type == 8) {
        auto* ex = new TLookupComboBoxEx(this);
        e = ex;
      } else {
        e = new TcxLookupComboBox(this);
      }
      place(e, u"this_ledt_Quelm_", left, fullWidth);
      e->SetText(String());
      e->Properties()->SetDropDownAutoSize(true);
      e->Properties()->SetDropDownSizeable(true);
      e->Properties()->SetDropDownWidth(300);
      e->Properties()->SetClearKey(static_cast<TShortCut>(VK_DELETE));
      flags(e);
      auto* source = new TDataSource(this);
      TdxMemData* list = nullptr;
      if (type == 8) {
        const String directory = Parameters->FieldByName(u"Directory")->AsString();
        const double tableId = GetTableId(directory);
        const TTableInfo* info = tableId > 0 ? GetTableInfo(tableId) : nullptr;
        TDataSet* cached = nullptr;
        if (info != nullptr && dmMain != nullptr && dmMain->mddirDIRECTORIES->Active() &&
            dmMain->mddirDIRECTORIES->Locate(u"Table_ID", tableId, TLocateOptions()))
          cached = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddir" + info->TableName));
        String shown;
        if (cached != nullptr) {
          source->SetDataSet(cached);
          e->Properties()->SetKeyFieldNames(info->PrimaryKeyField);
          shown = GetPreviewFieldNames(tableId, dmMain->mdRECORD_PREVIEW_FIELDS);
        } else {
          list = new TdxMemData(e);
          String keyColumn;
          if (TClientStoreLumar* store = TClientStoreLumar::Instance()) store->GetDirectory(directory, list, keyColumn);
          source->SetDataSet(list);
          e->Properties()->SetKeyFieldNames(keyColumn);
        }
        if (shown.empty()) {
          TDataSet* rows = source->DataSet();
          const String key = e->Properties()->KeyFieldNames();
          const String bare = key.size() > 3 ? key.substr(0, key.size() - 3) : String();
          if (!bare.empty() && rows->FindField(bare) != nullptr) {
            shown = bare;
          } else {
            std::vector<String> names;
            auto* mem = dynamic_cast<TdxMemData*>(rows);
            bool first = true;
            for (int i = 0; i < rows->FieldCount(); ++i) {
              TField* f = rows->Fields()->Fields(i);
              if ((mem != nullptr && f == mem->RecIdField()) || !f->Visible()) continue;
              if (first) {
                first = false;
                continue;
              }
              names.push_back(f->FieldName());
            }
            shown = Join(names);
          }
        }
        e->Properties()->SetListFieldNames(shown);
      } else {
        list = new TdxMemData(this);
        source->SetDataSet(list);
        const double sqlId = Parameters->FieldByName(u"SQL_ID")->AsFloat();
        String sql;
        TDataSet* sqls = TemplateModule->mdTemplateSQLs;
        if (sqls->Locate(u"SQL_ID", sqlId, TLocateOptions())) sql = sqls->FieldByName(u"SQL")->AsString();
        AnsiString packetText;
        TPacker packet(&packetText);
        packet.AutoUpdate = false;
        const bool dependent = Contains(sql, u':');
        if (dependent) {
          if (!DependentLookups) DependentLookups = std::make_unique<TStringList>();
          DependentLookups->Add(e->Name() + u"=" + FloatToStr(sqlId));
          PackParameterValues(packet, built);
        }
        if (TClientStoreLumar* store = TClientStoreLumar::Instance())
          store->GetQueryResult(TemplateId, sqlId, list, nullptr, dependent ? &packet : nullptr);
        e->Properties()->SetKeyFieldNames(Parameters->FieldByName(u"SQL_Key_Field")->AsString());
        // Several shown columns are a list of names; the caption labels the first that exists.
        const std::vector<String> shown = ColumnNames(Trim(Parameters->FieldByName(u"SQL_Display_Fields")->AsString()));
        e->Properties()->SetListFieldNames(Join(shown));
        for (const String& n : shown)
          if (TField* f = list->FindField(n)) {
            f->SetDisplayLabel(Trim(caption));
            break;
          }
      }
      e->Properties()->SetListSource(source);
      auto finish = [&] {
        if (e->IsEditValueNull()) {
          value.Value = 0;
          value.Value2 = String();
        } else {
          value.Value = e->EditValue();
          value.Value2 = e->Text();
        }
      };
      auto hasKey = [&](double key) {
        TDataSet* rows = source->DataSet();
        const String keyField = e->Properties()->KeyFieldNames();
        return rows != nullptr && rows->Active() && rows->FindField(keyField) != nullptr &&
               rows->Locate(keyField, key, TLocateOptions());
      };
      if (type == 8) {
        if (useDefaults) {
          e->SetEditValue(column(0)->AsFloat());
          finish();
        } else {
          const double stored = ReadNumber(ini, section, name, -1);
          if (stored != -1 && hasKey(stored)) {
            e->SetEditValue(stored);
            if (e->Text().empty()) e->SetText(FloatToStr(stored));
            finish();
          }
        }
      } else if (useDefaults) {
        e->SetEditValue(column(0)->AsFloat());
        e->SetText(column(1)->AsString());
      } else {
        const double stored = ReadNumber(ini, section, name, -1);
        const String text = ini->ReadString(section, name + u"_text", String());
        if (stored != -1 && !text.empty() && hasKey(stored)) {
          e->SetEditValue(stored);
          if (e->Text().empty()) e->SetText(text);
          finish();
        }
        TDataSet* sqls = TemplateModule->mdTemplateSQLs;
        const String sql = sqls->Locate(u"SQL_ID", Parameters->FieldByName(u"SQL_ID")->AsFloat(), TLocateOptions())
                               ? sqls->FieldByName(u"SQL")->AsString()
                               : String();
        const std::ptrdiff_t at = TableName.empty() ? -1 : StrFind(sql, TableName, 0, true);
        if (at > 0 && PrimaryKeys && PrimaryKeys->Count() > 0) {
          double key = 0;
          if (TryStrToFloatAnySeparator(PrimaryKeys->Strings(0), key)) e->SetEditValue(key);
          finish();
        }
      }
      break;
    }
    case 13: {
      auto* e = new TcxButtonEdit(this);
      place(e, u"this_bedt_Quelm_", left, fullWidth);
      ButtonEditValues.push_back({e->Name(), Parameters->FieldByName(u"Directory")->AsString(),
                                  Parameters->FieldByName(u"SQL_Display_Fields")->AsString(), 0});
      e->SetText(String());
      e->SetHint(Parameters->FieldByName(u"Directory")->AsString());
      e->Properties()->OnButtonClick =
          TcxEditButtonClickEvent([this](TObject* s, int b) { ButtonEditButtonClick(s, b); }, this);
      e->OnKeyDown = TKeyEvent([this](TObject* s, WORD& k, TShiftState sh) { ButtonEditKeyDown(s, k, sh); }, this);
      e->OnKeyPress = TKeyPressEvent([this](TObject* s, WideChar& k) { ButtonEditKeyPress(s, k); }, this);
      flags(e);
      auto choose = [&](double key, const String& text) {
        e->SetEditValue(text);
        ButtonEditValues.back().Key = key;
        e->Properties()->SetReadOnly(true);
        e->Properties()->SetHideCursor(true);
        value.Value = key;
        value.Value2 = text;
      };
      if (useDefaults) {
        choose(column(0)->AsFloat(), column(1)->AsString());
      } else {
        const double stored = ReadNumber(ini, section, name, -1);
        const String text = ini->ReadString(section, name + u"_text", String());
        if (stored != -1 && !text.empty()) choose(stored, text);
      }
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Record pickers, quick search, dependent lookups

void TfrmGetReportParameters::ButtonEditButtonClick(TObject* sender, int) {
  auto* edit = dynamic_cast<TcxButtonEdit*>(sender);
  TButtonEditValue* entry = edit != nullptr ? FindButtonEditValue(edit->Name()) : nullptr;
  if (entry == nullptr || Minder == nullptr) return;
  minder::TPickerRequest r;
  r.Edit = edit;
  r.Key = &entry->Key;
  r.Form = this;
  r.Host = Parent();
  r.TableID = GetTableId(entry->Directory);
  r.Search = true;
  minder::SelectBySearch(*Minder, r);
}

void TfrmGetReportParameters::ButtonEditKeyDown(TObject* sender, WORD& key, TShiftState shift) {
  auto* edit = dynamic_cast<TcxButtonEdit*>(sender);
  if (edit == nullptr) return;
  const bool ctrlOrAlt = shift.Contains(ssCtrl) || shift.Contains(ssAlt);
  if (key == VK_RETURN && ctrlOrAlt) {
    edit->ButtonClick(0);
    return;
  }
  TcxEditButtons* buttons = edit->Properties()->Buttons();
  if (buttons->Count() == 0 || !buttons->Items(0)->Visible()) return;
  const bool readOnly = edit->Properties()->ReadOnly();
  if ((key == VK_DELETE || key == VK_BACK) && readOnly) {
    SetLinkValue(edit, -1, 0);
    if (TButtonEditValue* entry = FindButtonEditValue(edit->Name())) entry->Key = 0;
    edit->Properties()->SetReadOnly(false);
    edit->SetText(String());
    edit->Properties()->SetHideCursor(false);
    return;
  }
  if (key == VK_SPACE && ctrlOrAlt && !readOnly) {
    key = 0;
    if (edit->Text().size() < 2)
      Beep();
    else
      ShowQuickSearch(edit);
  }
}

void TfrmGetReportParameters::ButtonEditKeyPress(TObject* sender, WideChar& key) {
  auto* edit = dynamic_cast<TcxButtonEdit*>(sender);
  if (edit == nullptr || !edit->Properties()->ReadOnly() || key < 32) return;
  TcxEditButtons* buttons = edit->Properties()->Buttons();
  if (buttons->Count() == 0 || !buttons->Items(0)->Visible()) return;
  WORD clear = VK_DELETE;
  ButtonEditKeyDown(edit, clear, TShiftState());
}

void TfrmGetReportParameters::ShowQuickSearch(TcxButtonEdit* edit) {
  TButtonEditValue* entry = FindButtonEditValue(edit->Name());
  if (entry == nullptr) return;
  const double tableId = GetTableId(entry->Directory);
  if (tableId == 0) return;
  QuickSearchEdit = edit;
  app::TQuickSearch search;
  search.Edit = edit;
  search.TableId = tableId;
  search.StyleSheet = dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr;
  search.Keeper = this;
  search.Take = [this](TcxGrid* grid) {
    if (grid != nullptr) PickQuickSearchRecord(grid);
    CloseQuickSearch();
  };
  search.Actions = [this, edit] { ExtraActionsClick(edit); };
  search.NothingFound = [this, edit, tableId] { ShowTriggersMenu(edit, tableId); };
  quickList_ = app::ShowQuickSearch(search);
  quickListWatch_ = TComponentWatch(quickList_);
}

void TfrmGetReportParameters::PickQuickSearchRecord(TcxGrid* grid) {
  TButtonEditValue* entry = QuickSearchEdit != nullptr ? FindButtonEditValue(QuickSearchEdit->Name()) : nullptr;
  auto* view = grid != nullptr ? dynamic_cast<TcxGridDBTableView*>(grid->FocusedView()) : nullptr;
  TDataSet* row = view != nullptr && view->DataController()->DataSource() != nullptr
                      ? view->DataController()->DataSource()->DataSet()
                      : nullptr;
  if (entry == nullptr || row == nullptr || row->IsEmpty()) return;
  const double tableId = GetTableId(entry->Directory);
  const String keyField = GetPrimaryKeyField(tableId);
  TField* keyColumn = row->FindField(keyField);
  if (keyColumn == nullptr) return;
  const double key = keyColumn->AsFloat();
  SetLinkValue(QuickSearchEdit, -1, key);
  const String bare = keyField.size() > 3 ? keyField.substr(0, keyField.size() - 3) : String();
  String text;
  if (TField* f = row->FindField(bare); f != nullptr && !bare.empty())
    text = f->AsString();
  else if (TField* f2 = row->FindField(keyField + u"_text"))
    text = f2->AsString();
  else if (TField* f3 = row->FindField(bare + u"_Name"); f3 != nullptr && !bare.empty())
    text = f3->AsString();
  else
    text = GetRecordPreviewText(row, dmMain != nullptr ? dmMain->mdRECORD_PREVIEW_FIELDS : nullptr, tableId);
  QuickSearchEdit->SetText(text);
  QuickSearchEdit->Properties()->SetReadOnly(true);
  QuickSearchEdit->Properties()->SetHideCursor(true);
}

void TfrmGetReportParameters::CloseQuickSearch() {
  if (QuickSearchEdit == nullptr) return;
  if (QuickSearchEdit->CanFocus()) QuickSearchEdit->SetFocus();
  app::DropSearchBlank(QuickSearchEdit);
  // Only a link's own value: an editor without one keeps its choice.
  const double link = GetLinkValue(QuickSearchEdit);
  if (link >= 0)
    if (TButtonEditValue* entry = FindButtonEditValue(QuickSearchEdit->Name())) entry->Key = link;
}

void TfrmGetReportParameters::ExtraActionsClick(TcxButtonEdit* edit) {
  if (TButtonEditValue* entry = FindButtonEditValue(edit->Name())) ShowTriggersMenu(edit, GetTableId(entry->Directory));
}

void TfrmGetReportParameters::ShowTriggersMenu(TcxButtonEdit* edit, double tableId) {
  TButtonEditValue* entry = FindButtonEditValue(edit->Name());
  if (entry == nullptr) return;
  const String infoName = u"TriggersMenuInfo" + edit->Name();
  auto* info = Named<TParameterButtonEditInfo>(this, infoName);
  if (info == nullptr) {
    info = new TParameterButtonEditInfo(this, tableId, 0);
    info->SetName(infoName);
  }
  info->TableId = tableId;
  info->IdRef = &entry->Key;
  info->Control = edit;
  ::ShowTriggersMenu(*info, edit);
}

double TfrmGetReportParameters::GetLinkValue(TcxCustomEdit* edit, double* linkClass) const {
  const TCreatedButtonEditLink* link = ButtonEditLinks.Find(edit);
  if (link == nullptr) return -1;
  if (linkClass != nullptr) *linkClass = link->LinkClassID;
  return link->Value;
}

void TfrmGetReportParameters::SetLinkValue(TcxCustomEdit* edit, double linkClass, double value) {
  if (TCreatedButtonEditLink* link = ButtonEditLinks.Find(edit)) {
    if (value == 0 && link->SecondValueNegative) link->SecondValue = 0;
    if (value > -1) link->Value = value;
    if (linkClass > 0) link->LinkClassID = linkClass;
    return;
  }
  TCreatedButtonEditLink* link = ButtonEditLinks.Add();
  link->Edit = edit;
  link->Value = value;
  link->LinkClassID = linkClass != 0 ? linkClass : 0;
  link->SecondValue = 0;
  link->SecondValueNegative = false;
  link->Buttons.reset();
  for (int b : {0, 1, 2, 4}) link->Buttons.set(static_cast<std::size_t>(b));
  link->PendingValue = 0;
  link->SavedOnChange = nullptr;
  link->SavedOnExit = edit->OnExit;
}

void TfrmGetReportParameters::RussianLayoutEnter(TObject*) { SwitchToRussianLayout(); }
void TfrmGetReportParameters::EnglishLayoutEnter(TObject*) { SwitchToEnglishLayout(); }

void TfrmGetReportParameters::ParameterEditorChanged(TObject* sender) {
  if (Building || !DependentLookups) return;
  auto* editor = dynamic_cast<TComponent*>(sender);
  if (editor == nullptr) return;
  const String editorName = editor->Name();
  const auto at = editorName.find(u"Quelm_");
  if (at == String::npos) return;
  const String changed = editorName.substr(at + 6);
  TDataSet* sqls = TemplateModule->mdTemplateSQLs;
  for (int i = 0; i < DependentLookups->Count(); ++i) {
    const String line = DependentLookups->Strings(i);
    const auto eq = line.find(u'=');
    if (eq == String::npos || eq + 1 >= line.size()) continue;
    double sqlId = 0;
    if (!TryStrToFloatAnySeparator(line.substr(eq + 1), sqlId) || !sqls->Locate(u"SQL_ID", sqlId, TLocateOptions()))
      continue;
    const String sql = sqls->FieldByName(u"SQL")->AsString();
    if (StrFind(sql, u":" + changed, 0, true) < 0) continue;
    TParametersValues values;
    try {
      CollectParameterValues(values);
    } catch (const Exception& e) {
      // An empty date: the lists keep their rows.
      Application->ShowException(e);
      return;
    }
    AnsiString packetText;
    TPacker packet(&packetText);
    packet.AutoUpdate = false;
    PackParameterValues(packet, values);
    auto* lookup = Named<TcxLookupComboBox>(this, line.substr(0, eq));
    TDataSource* source = lookup != nullptr ? lookup->Properties()->ListSource() : nullptr;
    auto* list = source != nullptr ? dynamic_cast<TdxMemData*>(source->DataSet()) : nullptr;
    if (list == nullptr) continue;
    if (TClientStoreLumar* store = TClientStoreLumar::Instance()) store->GetQueryResult(sql, list, nullptr, &packet);
  }
}

void TfrmGetReportParameters::btnGetSQLWithParametersValuesClick(TObject*) {
  AnsiString text;
  TPacker packet(&text);
  packet.AutoUpdate = false;
  packet.AddDouble(u"Table_ID", GetTableId(u"LM_TEMPLATES"));
  packet.AddString(u"Blob_Field_Name", u"Template_Body");
  packet.AddDouble(u"Key_Value", TemplateId);
  if (TClientStoreDynoforms* store = TClientStoreDynoforms::Instance()) store->GetBlob(packet);
}
