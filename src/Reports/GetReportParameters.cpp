/*
 * Asks the user for a report's parameters in a dialog, remembers the answers and packs them for
 * queries. LoadTemplate fills the template module first; CreateParameterControls then lays out a
 * row per asked parameter, builds the editors and gives them preset, default or remembered values,
 * and presses the run button itself when nothing is asked or presets were given. Collecting walks
 * the same parameters again and reads the editors. Methods share the cursor of Parameters, which
 * several of them move, and the layout ini file, where presets stay only in memory. Record pickers
 * keep the chosen key both in a link and in a named entry.
 */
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
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Graphics.h"
#include "Platform/Vcl/IniFiles.h"
#include "Platform/Vcl/Metrics.h"
#include "Reports/LM.h"
#include "Reports/ParameterEditors.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/System/ControlUtils.h"
#include "Utils/Text/TextUtils.h"

#include <pugixml.hpp>

#include <algorithm>

namespace {

constexpr int kRowHeight = 25;
// One pixel more than the row height, which leaves a gap of one pixel between rows.
constexpr int kRowStep = 26;

// The text of a node and of everything below it.
void CollectText(const pugi::xml_node& node, std::string& out) {
  // Text is joined in document order: an element holding 1 followed by a child holding 2 gives 12.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      out += child.value();
    else
      CollectText(child, out);
  }
}

// Counts the element levels below a node: 0 for a leaf, 2 for a node whose child has a child.
// Siblings are no longer visited once the limit is passed, so a result above the limit says only
// that it is exceeded.
int Depth(const pugi::xml_node& node, int limit) {
  int deepest = 0;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    deepest = std::max(deepest, 1 + Depth(child, limit));
    if (deepest > limit) break;
  }
  return deepest;
}

// Null both when no component has the name and when it is of another class.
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
  // This controller is deleted by hand in the destructor, unlike the template module, which the
  // dialog owns as a component.
  Minder = minder::CreateMinder(nullptr, nullptr);
  minder::AttachMetadata(*Minder, dmMain, dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr,
                         dmMain != nullptr ? dmMain->ColorScheme() : nullptr);
  Minder->SetCreatedForm(this);
  // An owner frees the dialog; one without an owner has to free itself on closing or it would stay
  // in memory.
  OnClose = TCloseEvent(
      [this](TObject*, TCloseAction& action) {
        if (Owner() == nullptr) action = caFree;
      },
      this);
}

TfrmGetReportParameters::~TfrmGetReportParameters() {
  // The controller first: it takes the dialog off the strip while the dialog is still whole.
  delete Minder;
  // ButtonEditButtonClick tests this pointer, so a click that arrives during the teardown does
  // nothing.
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
  // The counter runs through nested panels too, giving tops 0, 200, 400 and so on: a panel made
  // later lands under its earlier siblings. A height of 0 keeps the height the panel already has.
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

// Comes before CreateParameterControls, which takes the title, description and parameters from
// this module.
void TfrmGetReportParameters::LoadTemplate(const String& fileName) {
  TemplateModule->LoadTemplate(fileName, TemplateId);
  TemplateModule->LoadTemplateContent();
}

void TfrmGetReportParameters::btnCloseClick(TObject*) { Close(); }

void TfrmGetReportParameters::GetIdentity(String& className, double& id, String&) {
  className = u"TfrmGetReportParameters";
  id = TemplateId;
}

// The ini section under which answers are kept, for example Report15. The id in the loaded
// template wins over the one given to the constructor, and the invariant format keeps the name the
// same under any regional decimal separator. Loading and saving both call this, so a change here
// loses touch with answers already stored.
String TfrmGetReportParameters::Section() const {
  TField* id = TemplateModule->mdTemplate->FindField(u"TemplateID");
  const double templateId = id != nullptr && !id->IsNull() ? id->AsFloat() : TemplateId;
  return u"Report" + FloatToStr(templateId, TFormatSettings::Invariant());
}

// The result points into ButtonEditValues, so it must not be kept once that list is cleared; null
// means the editor has no entry.
TButtonEditValue* TfrmGetReportParameters::FindButtonEditValue(const String& editorName) {
  for (TButtonEditValue& v : ButtonEditValues)
    if (SameText(v.EditorName, editorName)) return &v;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Values

void TfrmGetReportParameters::PackParameterValues(TPacker& packet, TParametersValues values) {
  // Fields are numbered by position in the list, not by parameter id: the first value goes as
  // Parameter0, Parameter0Type and Parameter0ParameterID. A temporary editor of the value's type,
  // with no owner, adds the fields special to that type; a type with no editor sends the common
  // three.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ParameterValue& v = values[i];
    const String p = u"Parameter" + IntToStr(static_cast<int>(i));
    packet.AddString(p, rtl::AnsiToString(v.Name));
    packet.AddInteger(p + u"Type", v.Type);
    packet.AddDouble(p + u"ParameterID", v.ParameterID);
    if (auto kind = reports::NewParameterEditor(v.Type, nullptr, String(), String())) kind->Pack(packet, p, v);
  }
}

void TfrmGetReportParameters::LoadParameterValuesFromXml(const String& xml) {
  const std::string text = rtl::StringToUtf8(xml);
  // Size is checked before parsing and depth before the walk, so an oversized text costs no parse
  // and CollectText recurses only within the limit.
  if (text.size() > reports::kPresetMaxBytes) throw Exception(u"Значения параметров отчета слишком велики");
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw Exception(u"Значения параметров отчета не разобраны: " + frx::xml::ParseError(parsed));
  const pugi::xml_node root = doc.document_element();
  if (!root) throw Exception(u"В значениях параметров отчета нет корневого элемента");
  if (Depth(root, reports::kPresetMaxDepth) > reports::kPresetMaxDepth)
    throw Exception(u"Значения параметров отчета вложены слишком глубоко");
  // Presets are written where remembered answers live, which lets the editors restore them in the
  // usual way; BuildEditors later discards them.
  reports::TLastValues last(GetLayoutIniFile(), Section());
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const String name = rtl::Utf8ToString(child.name());
    std::string raw;
    CollectText(child, raw);
    // A number parameter takes its preset as a number, with either separator.
    int type = -1;
    // The type remains -1 when no parameter bears the element's name. Locate moves the Parameters
    // cursor, so a caller has to begin its own walk with First afterwards.
    if (Parameters != nullptr && Parameters->Active() &&
        Parameters->Locate(u"Parameter_Name", name, TLocateOptions{loCaseInsensitive}))
      type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
    last.SetPreset(name, rtl::Utf8ToString(raw), reports::IsNumberParameter(type));
  }
}

// False means the caller must give up: either a typed text was refused, or collecting threw an
// exception, whose message is shown here.
bool TfrmGetReportParameters::CollectShowingRefusal(TParametersValues& values) {
  // A typed text that is no value of its editor is refused as a record form refuses it.
  if (ShowRefusedText(this)) return false;
  try {
    CollectParameterValues(values);
    return true;
  } catch (const Exception& e) {
    Application->ShowException(e);
    return false;
  }
}

// Judges the current row of Parameters, so the caller must place the cursor first. Without a table
// name everything is asked. With Cases as the table, a parameter that chooses a record from Cases
// is passed over, and so is one whose flag is 1; a null flag counts as not set.
bool TfrmGetReportParameters::NotAsked() const {
  if (TableName.empty()) return false;
  TField* dontAsk = Parameters->FindField(u"Dont_Ask_From_Browser_Bool");
  return (reports::ChoosesTableRecord(Parameters->FieldByName(u"Parameter_Type")->AsInteger()) &&
          Parameters->FieldByName(u"Directory")->AsString() == TableName) ||
         (dontAsk != nullptr && !dontAsk->IsNull() && dontAsk->AsInteger() == 1);
}

// Null for a parameter with no row and for a type without an editor. The pointer still belongs to
// asked_.
reports::TParameterEditor* TfrmGetReportParameters::EditorOf(const String& parameterName) const {
  for (const TAskedParameter& p : asked_)
    if (p.Editor && SameText(p.Editor->Name(), parameterName)) return p.Editor.get();
  return nullptr;
}

void TfrmGetReportParameters::CollectParameterValues(TParametersValues& values) {
  // Both results are emptied before anything can return early, so a caller does not see answers
  // from an earlier pass.
  ParametersText.clear();
  values.clear();
  TMemIniFile* ini = GetLayoutIniFile();
  // The flag is read now and the file is written on leaving, even by an exception. The answers of
  // a preset run are kept from the file this way.
  rtl::ScopeExit saver([ini, save = !PresetValues] {
    if (save) ini->UpdateFile();
  });
  if (Parameters == nullptr || !Parameters->Active()) return;
  reports::TLastValues last(ini, Section());
  for (Parameters->First(); !Parameters->Eof(); Parameters->Next()) {
    const String name = Parameters->FieldByName(u"Parameter_Name")->AsString();
    const int type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
    ParameterValue value;
    value.ParameterID = Parameters->FieldByName(u"Parameter_ID")->AsFloat();
    value.Name = rtl::StringToAnsi(name);
    value.Type = type;
    if (!TableName.empty()) {
      // The run gives the browser's own records; a parameter not asked from the browser goes empty.
      if (reports::ChoosesTableRecord(type) && Parameters->FieldByName(u"Directory")->AsString() == TableName) continue;
      // The test above has to come first: NotAsked is also true for a parameter on the browser's
      // own table, which would then be sent empty instead of being left out.
      if (NotAsked()) {
        values.push_back(value);
        continue;
      }
    }
    // Added before it is read, so a type without an editor still goes out with an empty value, and
    // an editor fills the entry in place.
    values.push_back(value);
    // An editor that was never built reads as empty.
    std::unique_ptr<reports::TParameterEditor> unbuilt;
    reports::TParameterEditor* editor = EditorOf(name);
    if (editor == nullptr) {
      unbuilt = reports::NewParameterEditor(type, this, name, Parameters->FieldByName(u"Parameter_Caption")->AsString());
      editor = unbuilt.get();
    }
    if (editor == nullptr) continue;
    // Saves the editor's state on leaving the row, also when Collect or the check below throws, so
    // the user's input is remembered despite the refusal. It is declared after unbuilt and so is
    // destroyed first, while a temporary editor still exists.
    struct SaveRead {
      reports::TParameterEditor* editor;
      reports::TLastValues& last;
      ~SaveRead() { editor->Save(last); }
    } saveRead{editor, last};
    editor->Collect(values.back(), ParametersText);
    // The record a browser would hand over (an act of one case) is what the report is about:
    // without it the report prints an empty form as if it were done.
    TField* dontAsk = Parameters->FindField(u"Dont_Ask_From_Browser_Bool");
    // With a table name set, a flagged parameter has already left through NotAsked, so this
    // refusal concerns a report started without a browser table. A null, empty or zero key counts
    // as no choice.
    const Variant& chosen = values.back().Value;
    if (reports::ParameterKindOf(type) == TParameterKind::TableChoice &&
        (chosen.IsNull() || chosen.IsEmpty() || chosen.AsDouble() == 0) && dontAsk != nullptr && !dontAsk->IsNull() &&
        dontAsk->AsInteger() == 1)
      throw Exception(u"Параметр \"" + Parameters->FieldByName(u"Parameter_Caption")->AsString() +
                      u"\": не выбрана запись. Выберите ее, чтобы построить отчет.");
  }
}

// ---------------------------------------------------------------------------------------------
// Building the editors

void TfrmGetReportParameters::CreateParameterControls(std::unique_ptr<TStringList> primaryKeys, const String& tableName,
                                                      const String& parameterValuesXml) {
  Parameters = TemplateModule->mdTemplateParameters;
  PrimaryKeys = std::move(primaryKeys);
  TableName = tableName;
  ButtonEditValues.clear();
  lblReportTitle->SetCaption(TemplateModule->mdTemplate->FieldByName(u"TemplateName")->AsString());
  // The wrapped text gets its height from the width given last, and the box is sized from that
  // height, so reading it must come after the width is set.
  lDescription->SetAutoSize(false);
  lDescription->SetCaption(TemplateModule->Description);
  lDescription->SetAutoSize(true);
  lDescription->SetWidth(pnlBody->Width() - 20);
  if (auto* box = lDescription->Parent()) box->SetHeight(lDescription->Height() + 3);
  // With nothing to ask, the report runs through the same button a user would press, and no
  // editors are built or presets read.
  if (MakeParameterRows() == 0) {
    btnRunReport->Click();
    return;
  }
  FitToScreen();
  BuildEditors(parameterValuesXml);
}

// Makes a panel, a label and an editor object per asked parameter and returns their number. The
// editor's Build waits for BuildEditors, because it needs the widest caption of all rows.
int TfrmGetReportParameters::MakeParameterRows() {
  const int by = vcl::TextWidth(*Font(), u"по");
  int nextTop = 30, widestCaption = 0, widestEditor = 0;
  asked_.clear();
  for (Parameters->First(); !Parameters->Eof(); Parameters->Next()) {
    if (NotAsked()) continue;
    const String name = Parameters->FieldByName(u"Parameter_Name")->AsString();
    const String caption = Parameters->FieldByName(u"Parameter_Caption")->AsString();
    const int c = vcl::TextWidth(*Font(), caption);
    widestCaption = std::max(widestCaption, c);
    auto* row = new TPanel(this);
    row->SetName(u"this_pnl_Quelm_" + name);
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
    // Centres the label and lifts it by 2: a label 13 high gets 12 - 6 - 2 = 4.
    label->SetTop(kRowHeight / 2 - label->Height() / 2 - 2);
    auto editor = reports::NewParameterEditor(Parameters->FieldByName(u"Parameter_Type")->AsInteger(), this, name, caption);
    // A type without an editor reserves the width of its own caption.
    widestEditor = std::max(widestEditor, editor ? editor->Reserved(by, c) : c);
    // Kept in the order of the parameters, on which BuildEditors relies.
    asked_.push_back({row, std::move(editor)});
    nextTop += kRowStep;
    // The button panel counts in the test but not in the new height, so the body is fitted to its
    // rows: after one row nextTop is 56, and a body 90 high shrinks to 56 if 56 plus the button
    // panel exceeds 90.
    if (pnlBody->Height() < nextTop + pnlButtons->Height()) pnlBody->SetHeight(nextTop);
    // The 30 is the 20 added before the editor column and the 10 kept at its right, as in
    // BuildEditor: a caption of 120 and an editor of 200 need 350.
    if (pnlBody->Width() < widestCaption + widestEditor + 30) pnlBody->SetWidth(widestCaption + widestEditor + 30);
  }
  widestCaption_ = widestCaption;
  return static_cast<int>(asked_.size());
}

void TfrmGetReportParameters::FitToScreen() {
  // Embedded, the dialog is as tall as its panel: what counts is the height of its content.
  const int descriptionHeight = lDescription->Parent() != nullptr ? lDescription->Parent()->Height() : 0;
  const int needed = pnlToolbar->Height() + pnlHead->Height() + pnlBody->Height() + descriptionHeight +
                     btnRunReport->Top() + btnRunReport->Height() + 8;
  if (needed > Screen->Height() - 50) {
    // The content would not fit with 50 pixels to spare, so the height is capped and the body
    // widened, which leaves room for a vertical scroll bar beside the editors.
    pnlBody->SetWidth(pnlBody->Width() + GetSystemMetrics(SM_CXVSCROLL) + 1);
    SetAutoSize(false);
    SetHeight(Screen->Height() - 50);
  }
  SetWidth(Width() + 1);
}

void TfrmGetReportParameters::BuildEditors(const String& parameterValuesXml) {
  // While this is set, ParameterEditorChanged ignores the changes that filling the editors causes,
  // so dependent lists are not queried while some rows are still unbuilt.
  Building = true;
  TMemIniFile* ini = GetLayoutIniFile();
  // Pending answers go to the file before any preset enters the ini, since the memory copy may
  // later be cleared and read back from that file; unwritten ones would be lost.
  ini->UpdateFile();
  PresetValues = false;
  try {
    if (!parameterValuesXml.empty()) {
      PresetValues = true;
      LoadParameterValuesFromXml(parameterValuesXml);
    }
    const reports::TLastValues last(ini, Section());
    TParametersValues built;
    // asked_ has one entry per row for which NotAsked was false, in the same order. Both loops
    // must use the same test, or the iterator would pair a row with a wrong editor or run past the
    // end.
    auto next = asked_.begin();
    for (Parameters->First(); !Parameters->Eof(); Parameters->Next())
      if (!NotAsked()) BuildEditor(*next++, last, built);
  } catch (...) {
    // A failure midway must not leave presets behind as remembered answers: the memory copy is
    // emptied and reloaded from the file before the exception goes on.
    Building = false;
    if (PresetValues) {
      ini->Clear();
      ini->Rename(ini->FileName(), true);
    }
    throw;
  }
  defaults_.reset();
  Building = false;
  if (PresetValues) {
    // The preset values and the values of their run never reach the file.
    ini->Clear();
    // The editors already hold the presets, so they no longer need the ini. PresetValues is still
    // true, which stops CollectParameterValues from writing the file, and the reload after the
    // click discards what was saved in memory meanwhile.
    btnRunReport->Click();
    ini->Rename(ini->FileName(), true);
  }
}

// Works on the current Parameters row and its entry in asked_. The controls are built first and
// then filled by Restore, which gets the rows of the default query, if any, together with the
// remembered answers; the choice between them is left to the editor.
void TfrmGetReportParameters::BuildEditor(TAskedParameter& asked, const reports::TLastValues& last,
                                          TParametersValues& built) {
  // The rows of the default query, owned by no component: freeing an owned one would tell each of
  // the dialog's components, once a parameter.
  defaults_.reset();
  TField* query = Parameters->FieldByName(u"Default_Value");
  bool useDefaults = false;
  if (!query->IsNull() && !Trim(query->AsString()).empty())
    if (TClientStoreLumar* store = TClientStoreLumar::Instance()) {
      defaults_ = std::make_unique<TdxMemData>(nullptr);
      defaults_->SetName(u"mdDPV");
      // When the query fails the flag is false, and the editor gets null instead of the table.
      useDefaults = store->GetQueryResult(query->AsString(), defaults_.get(), nullptr, nullptr);
    }

  // Values of earlier parameters stay in the list, within reach of an editor through row.Built.
  // The reference taken here is meant to last only until the next parameter is added.
  built.push_back({});
  ParameterValue& value = built.back();
  value.ParameterID = Parameters->FieldByName(u"Parameter_ID")->AsFloat();
  value.Name = rtl::StringToAnsi(Parameters->FieldByName(u"Parameter_Name")->AsString());
  value.Type = Parameters->FieldByName(u"Parameter_Type")->AsInteger();
  if (!asked.Editor) return;
  reports::TParameterRow row;
  row.Panel = asked.Row;
  row.Parameter = Parameters;
  row.Format = Parameters->FieldByName(u"Field_Format")->AsString();
  row.WidestCaption = widestCaption_;
  // Editors share one column: with a widest caption of 120 it starts at 140, and in a body 350
  // wide an editor may take 350 - 10 - 140 = 200.
  row.Left = widestCaption_ + 20;
  row.FullWidth = pnlBody->Width() - 10 - row.Left;
  row.Changed = TNotifyEvent([this](TObject* s) { ParameterEditorChanged(s); }, this);
  // Points to a local of BuildEditors: an editor may use it during the building but must not keep
  // it.
  row.Built = &built;
  asked.Editor->Build(row);
  reports::TParameterStart start;
  start.Defaults = useDefaults ? defaults_.get() : nullptr;
  start.Last = &last;
  asked.Editor->Restore(start, value);
}

// ---------------------------------------------------------------------------------------------
// Record pickers, quick search, dependent lookups

void TfrmGetReportParameters::ButtonEditButtonClick(TObject* sender, int) {
  auto* edit = dynamic_cast<TcxButtonEdit*>(sender);
  TButtonEditValue* entry = edit != nullptr ? FindButtonEditValue(edit->Name()) : nullptr;
  if (entry == nullptr || Minder == nullptr) return;
  minder::TPickerRequest r;
  r.Edit = edit;
  // Given by address, so the key belongs to the entry itself, which has to stay in place while the
  // picker uses it.
  r.Key = &entry->Key;
  r.Form = this;
  r.Host = Parent();
  r.TableID = GetTableId(entry->Directory);
  r.Search = true;
  minder::SelectBySearch(*Minder, r);
}

// Ctrl or Alt with Enter presses the first button, Delete or Backspace drops a chosen record, and
// Ctrl or Alt with Space starts the quick search. Read-only marks an edit that holds a chosen
// record, so dropping needs that state and searching needs its absence. Both of these also need a
// visible first button; the Enter shortcut does not.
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
    // The class of -1 leaves a stored link class alone, while 0 empties the value. Link and entry
    // are both reset, as CloseQuickSearch would otherwise copy a stale link back into the entry.
    SetLinkValue(edit, -1, 0);
    if (TButtonEditValue* entry = FindButtonEditValue(edit->Name())) entry->Key = 0;
    edit->Properties()->SetReadOnly(false);
    edit->SetText(String());
    edit->Properties()->SetHideCursor(false);
    return;
  }
  if (key == VK_SPACE && ctrlOrAlt && !readOnly) {
    // Zero marks the key as handled. The search itself wants at least two characters and only
    // beeps for fewer.
    key = 0;
    if (edit->Text().size() < 2)
      Beep();
    else
      ShowQuickSearch(edit);
  }
}

// Typing over a chosen record first acts like Delete, which makes the edit writable again; control
// characters, below 32, are left out. The typed key itself is not changed: Delete travels in a
// local variable because ButtonEditKeyDown takes its key by reference.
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
  // Remembered because Take receives just the grid, and the picking and closing steps find their
  // edit through this field.
  QuickSearchEdit = edit;
  app::TQuickSearch search;
  search.Edit = edit;
  search.TableId = tableId;
  search.StyleSheet = dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr;
  search.Keeper = this;
  // A null grid means closing without a choice; the closing step runs either way.
  search.Take = [this](TcxGrid* grid) {
    if (grid != nullptr) PickQuickSearchRecord(grid);
    CloseQuickSearch();
  };
  search.Actions = [this, edit] { ExtraActionsClick(edit); };
  search.NothingFound = [this, edit, tableId] { ShowTriggersMenu(edit, tableId); };
  quickList_ = app::ShowQuickSearch(search);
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
  // Goes to the link alone; CloseQuickSearch, which Take calls right after, copies it into the
  // entry.
  SetLinkValue(QuickSearchEdit, -1, key);
  // Drops the last three characters, so Case_ID becomes Case. The text is then sought in Case,
  // Case_ID_text and Case_Name, in that order, with the record preview as the last resort. A key
  // name of three characters or fewer leaves only the second field and the preview.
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
  // One helper per edit is found again by name and reused, so repeated openings do not pile up
  // components. Its fields are set on each call, since the table and the entry's address may
  // differ from the last time.
  if (info == nullptr) {
    info = new TParameterButtonEditInfo(this, tableId, 0);
    info->SetName(infoName);
  }
  info->TableId = tableId;
  info->IdRef = &entry->Key;
  info->Control = edit;
  ::ShowTriggersMenu(*info, edit);
}

// A result of -1 means that the edit has no link, and linkClass is then left untouched; 0 is a
// link with no record chosen.
double TfrmGetReportParameters::GetLinkValue(TcxCustomEdit* edit, double* linkClass) const {
  const TCreatedButtonEditLink* link = ButtonEditLinks.Find(edit);
  if (link == nullptr) return -1;
  if (linkClass != nullptr) *linkClass = link->LinkClassID;
  return link->Value;
}

// For an existing link, a value of -1 or a class of 0 or less means leave it as it is: class -1
// with value 42 changes only the value, and value 0 clears the record. A new link does not read
// its arguments this way.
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
  // Bits 0, 1, 2 and 4 are set; bit 3 stays off.
  for (int b : {0, 1, 2, 4}) link->Buttons.set(static_cast<std::size_t>(b));
  link->PendingValue = 0;
  link->SavedOnChange = nullptr;
  link->SavedOnExit = edit->OnExit;
}

void TfrmGetReportParameters::RussianLayoutEnter(TObject*) { SwitchToRussianLayout(); }
void TfrmGetReportParameters::EnglishLayoutEnter(TObject*) { SwitchToEnglishLayout(); }

// Queries again the lists whose SQL mentions the changed parameter. Changes made during building,
// or by a control that no editor owns, are ignored.
void TfrmGetReportParameters::ParameterEditorChanged(TObject* sender) {
  if (Building || !DependentLookups) return;
  const auto owner = std::find_if(asked_.begin(), asked_.end(),
                                  [sender](const TAskedParameter& p) { return p.Editor && p.Editor->Owns(sender); });
  if (owner == asked_.end()) return;
  const String changed = owner->Editor->Name();
  TDataSet* sqls = TemplateModule->mdTemplateSQLs;
  for (int i = 0; i < DependentLookups->Count(); ++i) {
    const String line = DependentLookups->Strings(i);
    const auto eq = line.find(u'=');
    // A line reads as component name, equals sign, SQL id, such as cbCourt=15. Lines with no sign
    // or no id are passed over, and so are those whose id is not a number or is not among the
    // template's queries.
    if (eq == String::npos || eq + 1 >= line.size()) continue;
    double sqlId = 0;
    if (!TryStrToFloatAnySeparator(line.substr(eq + 1), sqlId) || !sqls->Locate(u"SQL_ID", sqlId, TLocateOptions()))
      continue;
    const String sql = sqls->FieldByName(u"SQL")->AsString();
    if (StrFind(sql, u":" + changed, 0, true) < 0) continue;
    // The query gets the collected values, not just the changed one, as its SQL may name several.
    // Collecting moves the Parameters cursor and saves the answers, so a change here also updates
    // what is remembered.
    TParametersValues values;
    // Refused: the lists keep their rows.
    if (!CollectShowingRefusal(values)) return;
    AnsiString packetText;
    TPacker packet(&packetText);
    packet.AutoUpdate = false;
    PackParameterValues(packet, values);
    // The part before the sign names the lookup; its list data set is refilled in place, so the
    // control stays bound to the same source.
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
  // The packet points to the blob by table, field and record key.
  packet.AddDouble(u"Table_ID", GetTableId(u"LM_TEMPLATES"));
  packet.AddString(u"Blob_Field_Name", u"Template_Body");
  packet.AddDouble(u"Key_Value", TemplateId);
  if (TClientStoreDynoforms* store = TClientStoreDynoforms::Instance()) store->GetBlob(packet);
}
