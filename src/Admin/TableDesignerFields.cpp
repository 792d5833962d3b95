// The table designer's field panels: one row of controls per field, each change written at once
// into the field's row, the order buttons, and the new field's record form.

#include "Admin/TableDesigner.h"

#include "Admin/TableDesignerRows.h"

#include "App/GridUtils.h"
#include "App/WindowParts.h"
#include "Forms/ChangesTracer.h"
#include "Minder/Minder.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

using namespace admin::rows;

namespace {

constexpr int kPanelHeight = 35;
constexpr int kBeforeSaveTrigger = 9;  // asked by a save before anything is sent

enum DataTypeCode : int { kString = 1, kLongText = 2, kDate = 3, kTime = 4, kInteger = 5, kNumber = 6, kBoolean = 7,
                    kExpression = 9 };






bool EndsWithId(const String& name) { return name.size() > 3 && UpperCase(name.substr(name.size() - 3)) == u"_ID"; }




template <class T>
T* Make(TComponent* owner, TWinControl* parent, const String& name, int left, int width) {
  T* control = new T(owner);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, 5, width, 21);
  return control;
}

template <class T>
void Styled(T* edit) {
  if (dmMain != nullptr && dmMain->sc != nullptr) edit->Style()->SetStyleController(dmMain->sc);
}

// The box sizes itself to its caption. It is measured once, when caption, alignment and place are
// all set, rather than again at each of them.
TcxCheckBox* MakeCheck(TComponent* owner, TWinControl* parent, const String& name, int left, int width,
                       const String& caption, TAlignment alignment) {
  auto* box = new TcxCheckBox(owner);
  box->SetAutoSize(false);
  box->SetName(name);
  box->SetParent(parent);
  box->SetBounds(left, 5, width, 21);
  box->SetCaption(caption);
  box->Properties()->SetAlignment(alignment);
  box->Style()->SetButtonStyle(btsSimple);
  Styled(box);
  box->SetAutoSize(true);
  return box;
}

void SetUpFieldChoice(TcxLookupComboBox* combo, TDataSource* source, bool sorted) {
  TcxLookupComboBoxProperties* p = combo->Properties();
  p->SetKeyFieldNames(u"Table_Field_ID");
  p->SetListFieldNames(u"Field_Caption;Field_Name");
  p->SetListSource(source);
  p->ListOptions()->SetShowHeader(false);
  p->SetClearKey(ShortCut(VK_DELETE, {}));
  if (sorted && p->ListColumns()->Count() > 0) p->ListColumns()->Items(0)->SetSortOrder(soAscending);
}

}  // namespace

bool TfrmTable::LocateField(double id) { return mdFields->Locate(u"Table_Field_ID", Variant(id), {}); }

void TfrmTable::ChangeField(double id, const std::function<void()>& change, bool postOnlyWhenNotEditing) {
  if (!LocateField(id)) return;
  const bool editing = mdFields->State() == dsEdit || mdFields->State() == dsInsert;
  if (!editing) mdFields->Edit();
  change();
  if (!postOnlyWhenNotEditing || !editing) mdFields->Post();
}

TfrmTable::TFieldColumns TfrmTable::FieldColumns() const {
  const auto column = [this](const char16_t* name) { return FieldOf(mdFields, name); };
  return TFieldColumns{column(u"Table_Field_ID"), column(u"Field_Order_Number"), column(u"Data_Type_ID"),
                       column(u"Virtual_Bool"), column(u"Field_Name"), column(u"Field_Caption"),
                       column(u"Field_NULLable_Type_ID"), column(u"Unique_Level_Percent"), column(u"Visible_Bool"),
                       column(u"Field_Format"), column(u"Default_Value"), column(u"Table_ID_Field_ID"),
                       column(u"Data_Type_ID_Field_ID")};
}

const TfrmTable::TPanelEvents& TfrmTable::PanelEvents() {
  if (!panelEvents_)
    panelEvents_ = std::make_unique<TPanelEvents>(TPanelEvents{
        TMouseMoveEvent(this, &TfrmTable::FieldPanelMouseMove), TNotifyEvent(this, &TfrmTable::CaptionChanged),
        TNotifyEvent(this, &TfrmTable::FieldCheckBoxClick), TNotifyEvent(this, &TfrmTable::UniqueLevelPercentChanged),
        TNotifyEvent(this, &TfrmTable::FormatChanged), TNotifyEvent(this, &TfrmTable::DefaultTextChanged),
        TNotifyEvent(this, &TfrmTable::DefaultNumberChanged), TNotifyEvent(this, &TfrmTable::TableIDFieldChanged),
        TNotifyEvent(this, &TfrmTable::DataTypeIDFieldChanged),
        TcxEditButtonClickEvent(this, &TfrmTable::ExpressionButtonClick)});
  return *panelEvents_;
}

// One field's panel as it is built: its row's columns, its handlers, and the names of its controls.
struct TfrmTable::TFieldPanel {
  TFieldPanel(const TFieldColumns& columns, const TPanelEvents& events)
      : F(columns),
        Events(events),
        FieldId(utils::FieldNumber(columns.Id)),
        Id(IdText(FieldId)),
        DataType(static_cast<int>(utils::FieldNumber(columns.DataType))),
        IsVirtual(utils::FieldTrue(columns.Virtual)),
        FieldName(utils::FieldText(columns.Name)) {
    nameBuffer_.reserve(24 + Id.size());
  }
  // The controls' names are made in one buffer: each control keeps a copy of its own.
  const String& Named(std::u16string_view prefix) {
    nameBuffer_.assign(prefix);
    nameBuffer_ += Id;
    return nameBuffer_;
  }

  const TFieldColumns& F;
  const TPanelEvents& Events;
  const double FieldId;
  const String Id;
  const int DataType;
  const bool IsVirtual;
  const String FieldName;
  TPanel* Panel = nullptr;

 private:
  String nameBuffer_;
};

void TfrmTable::CreateFieldPanel() {
  const TFieldColumns own = fieldColumns_ == nullptr ? FieldColumns() : TFieldColumns{};
  TFieldPanel p(fieldColumns_ != nullptr ? *fieldColumns_ : own, PanelEvents());
  if (FindComponent(p.Named(u"pnlField_")) != nullptr) return;
  const int left = BuildFieldColumns(p);
  if (p.IsVirtual && p.DataType != kExpression) {
    FitFieldArea();
    return;
  }
  bool numberEditor = false;
  TControl* editor = BuildValueEditors(p, left, numberEditor);
  FitFieldArea();
  BuildIdFieldChoices(p, editor != nullptr ? editor->Left() + editor->Width() : left, numberEditor);
}

int TfrmTable::BuildFieldColumns(TFieldPanel& p) {
  const int order = static_cast<int>(utils::FieldNumber(p.F.Order));

  auto* panel = p.Panel = new TPanel(this);
  panel->SetName(p.Named(u"pnlField_"));
  panel->SetParent(pnlFields);
  panel->SetBounds(0, order * kPanelHeight + pnlFieldsHeader->Height() - kPanelHeight, pnlFieldsHeader->Width(),
                   kPanelHeight);
  panel->SetAnchors({akLeft, akTop, akRight});
  panel->SetCaption(String());
  panel->SetColor(pnlFields->Color());
  panel->SetBevelOuter(bvNone);
  panel->OnMouseMove = p.Events.PanelMouseMove;

  auto* number = new TLabel(this);
  number->SetParent(panel);
  number->SetBounds(5, 8, 14, 13);
  number->SetCaption(IntToStr(order));
  // Named once captioned: naming it first would caption and measure it by its name.
  number->SetName(p.Named(u"lON_"));

  auto* caption = Make<TcxTextEdit>(this, panel, p.Named(u"edtFieldCaption_"), 20, 150);
  caption->Properties()->SetMaxLength(255);
  caption->Font()->SetSize(7);
  Styled(caption);
  caption->SetText(utils::FieldText(p.F.Caption));
  caption->Properties()->OnChange = p.Events.CaptionChanged;

  auto* name = Make<TcxTextEdit>(this, panel, p.Named(u"edtFieldName_"), caption->Left() + caption->Width() + 10, 200);
  name->Properties()->SetReadOnly(true);
  name->Properties()->SetMaxLength(30);
  Styled(name);
  name->SetText(p.FieldName);
  if (p.IsVirtual) {
    name->Font()->SetStyle({fsItalic});
    name->Style()->SetColor(sb->Color());
  }

  auto* nullable = MakeCheck(this, panel, p.Named(u"ckNULLable_"), name->Left() + name->Width() + 10, 40, String(),
                             taRightJustify);
  switch (static_cast<int>(utils::FieldNumber(p.F.Nullable))) {
    case 1:
      nullable->Properties()->SetAllowGrayed(true);
      nullable->SetState(cbsGrayed);
      nullable->Properties()->SetReadOnly(true);
      break;
    case 3: nullable->SetChecked(true); break;
    default: nullable->SetChecked(false); break;
  }
  if (p.IsVirtual) {
    nullable->Properties()->SetReadOnly(true);
    nullable->SetVisible(false);
  }
  nullable->OnClick = p.Events.CheckBoxClick;

  auto* unique = Make<TcxSpinEdit>(this, panel, p.Named(u"seUniqueLevelPercent_"), nullable->Left() + nullable->Width() + 30, 50);
  unique->Properties()->SetMaxValue(99);
  // Named where a refusal of what was typed names it: the field's row has no label of its own.
  unique->SetHint(u"% уник. поля «" + utils::FieldText(p.F.Caption) + u"»");
  Styled(unique);
  if (const String text = utils::FieldText(p.F.UniqueLevel); !text.empty()) {
    double value = 0;
    if (ReadNumber(text, value)) unique->SetEditValue(Variant(value));
  }
  if (p.IsVirtual) unique->SetVisible(false);
  unique->Properties()->OnChange = p.Events.UniqueLevelPercentChanged;

  auto* visible = MakeCheck(this, panel, p.Named(u"ckVisible_"), unique->Left() + unique->Width() + 10, 40, String(),
                            taRightJustify);
  visible->SetChecked(utils::FieldTrue(p.F.Visible));
  visible->OnClick = p.Events.CheckBoxClick;

  return visible->Left() + visible->Width() + 10;
}

TControl* TfrmTable::BuildValueEditors(TFieldPanel& p, int left, bool& numberEditor) {
  if (p.DataType == kString || p.DataType == kExpression || (p.DataType == kNumber && !EndsWithId(p.FieldName))) {
    auto* format = Make<TcxTextEdit>(this, p.Panel, p.Named(u"edFormat_"), 1024, 50);
    format->Properties()->SetMaxLength(25);
    Styled(format);
    format->SetText(utils::FieldText(p.F.Format));
    format->Properties()->OnChange = p.Events.FormatChanged;
  }

  const String defaultValue = utils::FieldText(p.F.Default);
  // A default that is a check box: the system date of a date, or a flag's yes.
  const auto defaultCheck = [&](int width, const char16_t* caption, TAlignment alignment, bool checked) {
    auto* box = MakeCheck(this, p.Panel, p.Named(u"ckDefaultValue_"), left, width, caption, alignment);
    box->SetChecked(checked);
    box->OnClick = p.Events.CheckBoxClick;
    return box;
  };
  TControl* editor = nullptr;
  switch (p.DataType) {
    case kString:
    case kLongText: {
      auto* edit = Make<TcxTextEdit>(this, p.Panel, p.Named(u"edDefaultValue_"), left, 150);
      edit->Properties()->SetMaxLength(255);
      Styled(edit);
      edit->SetText(defaultValue);
      edit->Properties()->OnChange = p.Events.DefaultTextChanged;
      editor = edit;
      break;
    }
    case kDate:
    case kTime:
      editor = defaultCheck(110, u"системная дата", taRightJustify, defaultValue == u"SYSDATE");
      break;
    case kInteger:
    case kNumber: {
      double foreignTable = 0;
      bool hasReference = false, isLink = false;
      for (mdTableReferences->First(); !mdTableReferences->Eof(); mdTableReferences->Next()) {
        if (utils::FieldNumber(mdTableReferences, u"Master_Field_ID") != p.FieldId) continue;
        hasReference = true;
        const int type = static_cast<int>(utils::FieldNumber(mdTableReferences, u"Reference_Type_ID"));
        isLink = type == 2 || type == 3;
        foreignTable = utils::FieldNumber(mdTableReferences, u"Foreign_Table_ID");
        break;
      }
      if (isLink) {
        {
          // The link's editor looks its table up in the table list, whose row the user's windows show.
          TDataSet* tables = dmMain != nullptr ? dmMain->mddirTABLES : nullptr;
          const TBookmark tablesAt = tables != nullptr ? tables->GetBookmark() : TBookmark();
          if (tables != nullptr) tables->DisableControls();
          rtl::ScopeExit restore([tables, &tablesAt] {
            if (tables == nullptr) return;
            if (tables->BookmarkValid(tablesAt)) tables->GotoBookmark(tablesAt);
            tables->EnableControls();
          });
          BuildLinkEditor(p.Panel, p.Id, left, foreignTable);
        }
        editor = dynamic_cast<TControl*>(FindComponent(p.Named(u"beDefaultValue_")));
        if (editor == nullptr) editor = dynamic_cast<TControl*>(FindComponent(p.Named(u"lcDefaultValue_")));
      } else if (!hasReference) {
        auto* edit = Make<TcxCurrencyEdit>(this, p.Panel, p.Named(u"ceDefaultValue_"), left, 150);
        edit->Properties()->SetDisplayFormat(String());
        edit->SetHint(u"Значение по умолчанию поля «" + utils::FieldText(p.F.Caption) + u"»");
        Styled(edit);
        double value = 0;
        if (ReadNumber(defaultValue, value)) edit->SetEditValue(Variant(value));
        edit->Properties()->OnEditValueChanged = p.Events.DefaultNumberChanged;
        editor = edit;
        numberEditor = true;
      }
      break;
    }
    case kBoolean:
      editor = defaultCheck(30, u" ", taLeftJustify, defaultValue == u"1");
      break;
    case kExpression: {
      auto* button = Make<TcxButtonEdit>(this, p.Panel, p.Named(u"beExpression_"), left, 150);
      button->Properties()->Buttons()->Clear();
      button->Properties()->Buttons()->Add()->SetKind(bkEllipsis);
      button->Properties()->SetReadOnly(true);
      button->Properties()->SetViewStyle(vsHideCursor);
      Styled(button);
      button->SetText(u"Выражение");
      button->Properties()->OnButtonClick = p.Events.ExpressionButtonClick;
      editor = button;
      break;
    }
    default: break;
  }
  return editor;
}

void TfrmTable::BuildIdFieldChoices(TFieldPanel& p, int after, bool numberEditor) {
  auto tableIdField = [&](int width, bool sorted) {
    auto* combo = Make<TcxLookupComboBox>(this, p.Panel, p.Named(u"lcTableIDFieldID_"), after + 5, width);
    SetUpFieldChoice(combo, dsTableIDFields, sorted);
    Styled(combo);
    if (const double value = utils::FieldNumber(p.F.TableIdField); value != 0) combo->SetEditValue(Variant(value));
    combo->Properties()->OnEditValueChanged = p.Events.TableIDFieldChanged;
    return combo;
  };
  if ((p.DataType == kString || p.DataType == kLongText) && mdDataTypeIDFields->RecordCount() > 0) {
    if (mdTableIDFields->RecordCount() > 0)
      tableIdField(120, true)->SetVisible(utils::FieldNumber(p.F.DataTypeIdField) != 0);
    auto* combo = Make<TcxLookupComboBox>(this, p.Panel, p.Named(u"lcDataTypeIDFieldID_"), after + 160, 150);
    SetUpFieldChoice(combo, dsDataTypeIDFields, true);
    Styled(combo);
    if (const double value = utils::FieldNumber(p.F.DataTypeIdField); value != 0) combo->SetEditValue(Variant(value));
    combo->Properties()->OnChange = p.Events.DataTypeIDFieldChanged;
  } else if (numberEditor && mdTableIDFields->RecordCount() > 0) {
    tableIdField(150, false);
  }
}

// ---- what the panel's controls write ----

void TfrmTable::CaptionChanged(TObject* Sender) {
  if (!Visible()) return;
  auto* edit = dynamic_cast<TcxTextEdit*>(Sender);
  const String text = edit != nullptr ? edit->Text() : String();
  ChangeField(IdOf(Sender, 16), [&] { SetValue(mdFields, u"Field_Caption", Variant(text)); });
}

void TfrmTable::UniqueLevelPercentChanged(TObject* Sender) {
  if (!Visible()) return;
  auto* edit = dynamic_cast<TcxSpinEdit*>(Sender);
  double value = 0;
  if (edit != nullptr && !edit->IsEditValueNull()) {
    try {
      value = edit->Value().AsDouble();
    } catch (const Exception&) {
      value = 0;  // not a number: no level, as an empty edit
    }
  }
  ChangeField(IdOf(Sender, 21), [&] { SetValue(mdFields, u"Unique_Level_Percent", Variant(value > 0.1 ? value : 0.0)); });
}

void TfrmTable::FormatChanged(TObject* Sender) {
  auto* edit = dynamic_cast<TcxTextEdit*>(Sender);
  const String text = edit != nullptr ? edit->Text() : String();
  ChangeField(IdOf(Sender, 9), [&] { SetValue(mdFields, u"Field_Format", Variant(text)); });
}

void TfrmTable::DefaultTextChanged(TObject* Sender) {
  auto* edit = dynamic_cast<TcxTextEdit*>(Sender);
  const String text = edit != nullptr ? edit->Text() : String();
  ChangeField(IdOf(Sender, 15), [&] { SetValue(mdFields, u"Default_Value", Variant(text)); });
}

void TfrmTable::DefaultNumberChanged(TObject* Sender) {
  auto* edit = dynamic_cast<TcxCurrencyEdit*>(Sender);
  String text;
  if (edit != nullptr && !edit->IsEditValueNull()) {
    try {
      text = PointNumber(edit->EditValue().AsDouble());
    } catch (const Exception&) {
      text.clear();  // not a number: no default, as an empty edit
    }
  }
  ChangeField(IdOf(Sender, 15), [&] { SetValue(mdFields, u"Default_Value", text.empty() ? Variant() : Variant(text)); });
}

void TfrmTable::FieldCheckBoxClick(TObject* Sender) {
  auto* box = dynamic_cast<TcxCheckBox*>(Sender);
  if (box == nullptr || box->Properties()->ReadOnly()) return;
  const String name = box->Name();
  const bool checked = box->Checked();
  if (name.rfind(u"ckNULLable_", 0) == 0) {
    ChangeField(IdOf(Sender, 11), [&] { SetValue(mdFields, u"Field_NULLable_Type_ID", Variant(checked ? 3.0 : 2.0)); });
  } else if (name.rfind(u"ckVisible_", 0) == 0) {
    ChangeField(IdOf(Sender, 10), [&] { SetValue(mdFields, u"Visible_Bool", Variant(checked ? 1 : 0)); });
  } else if (name.rfind(u"ckDefaultValue_", 0) == 0) {
    ChangeField(IdOf(Sender, 15), [&] {
      const bool boolean = static_cast<int>(utils::FieldNumber(mdFields, u"Data_Type_ID")) == kBoolean;
      const String value = boolean ? (checked ? u"1" : u"0") : (checked ? u"SYSDATE" : u"0");
      SetValue(mdFields, u"Default_Value", Variant(value));
    });
  }
}

void TfrmTable::TableIDFieldChanged(TObject* Sender) {
  if (!Visible()) return;
  auto* combo = dynamic_cast<TcxLookupComboBox*>(Sender);
  double value = 0;
  const bool chosen = combo != nullptr && !combo->IsEditValueNull() &&
                      TryStrToFloatAnySeparator(VarToStr(combo->EditValue()), value) && value > 0.1;
  ChangeField(
      IdOf(Sender, 17), [&] { SetValue(mdFields, u"Table_ID_Field_ID", chosen ? Variant(value) : Variant()); }, true);
}

void TfrmTable::DataTypeIDFieldChanged(TObject* Sender) {
  if (!Visible()) return;
  auto* combo = dynamic_cast<TcxLookupComboBox*>(Sender);
  const double fieldId = IdOf(Sender, 20);
  double value = 0;
  const bool chosen = combo != nullptr && !combo->IsEditValueNull() &&
                      TryStrToFloatAnySeparator(VarToStr(combo->EditValue()), value) && value > 0.1;
  auto* sibling = dynamic_cast<TcxLookupComboBox*>(FindComponent(u"lcTableIDFieldID_" + IdText(fieldId)));
  ChangeField(fieldId, [&] { SetValue(mdFields, u"Data_Type_ID_Field_ID", chosen ? Variant(value) : Variant()); });
  if (sibling == nullptr) return;
  sibling->SetVisible(chosen);
  if (!chosen) sibling->SetEditValue(Variant());
}

void TfrmTable::FieldPanelMouseMove(TObject* Sender, TShiftState, int X, int Y) {
  auto* panel = dynamic_cast<TPanel*>(Sender);
  if (panel == nullptr) return;
  CurrentFieldPanel = panel;
  if (X >= 2 && Y >= 2 && X <= panel->Width() - 2 && Y <= panel->Height() - 2) {
    if (pnlMoveOrderNumber->Parent() == panel && pnlMoveOrderNumber->Visible()) return;
    pnlMoveOrderNumber->SetParent(panel);
    pnlMoveOrderNumber->SetBounds(15, 5, pnlMoveOrderNumber->Width(), pnlMoveOrderNumber->Height());
    pnlMoveOrderNumber->SetVisible(true);
  } else {
    pnlMoveOrderNumber->SetVisible(false);
    CurrentFieldPanel = nullptr;
  }
}

// ---- order ----

void TfrmTable::btnMoveTopClick(TObject*) { MoveField(true); }

void TfrmTable::btnMoveBottomClick(TObject*) { MoveField(false); }

void TfrmTable::MoveField(bool up) {
  if (CurrentFieldPanel == nullptr) return;
  const double id = IdOf(CurrentFieldPanel, 9);
  if (!LocateField(id)) return;
  const int n = static_cast<int>(utils::FieldNumber(mdFields, u"Field_Order_Number"));
  if ((up && n == 1) || (!up && n == mdFields->RecordCount())) {
    Beep();
    return;
  }
  const int target = up ? n - 1 : n + 1;
  if (!mdFields->Locate(u"Field_Order_Number", Variant(target), {})) return;
  const double neighbourId = utils::FieldNumber(mdFields, u"Table_Field_ID");
  auto* neighbour = dynamic_cast<TPanel*>(FindComponent(u"pnlField_" + IdText(neighbourId)));
  if (neighbour == nullptr) return;
  const int step = up ? kPanelHeight : -kPanelHeight;
  neighbour->SetTop(neighbour->Top() + step);
  CurrentFieldPanel->SetTop(CurrentFieldPanel->Top() - step);
  TControlScrollBar* bar = sb->VertScrollBar();
  if (up) {
    if (bar->Position() < 36)
      Mouse->SetCursorPos({Mouse->CursorPos().X, Mouse->CursorPos().Y - kPanelHeight});
    else
      bar->SetPosition(bar->Position() - kPanelHeight);
  } else {
    if (bar->Range() - bar->Position() < 36)
      Mouse->SetCursorPos({Mouse->CursorPos().X, Mouse->CursorPos().Y + kPanelHeight});
    else
      bar->SetPosition(bar->Position() + kPanelHeight);
  }
  mdFields->Edit();
  SetValue(mdFields, u"Field_Order_Number", Variant(n));
  mdFields->Post();
  if (auto* label = dynamic_cast<TLabel*>(FindComponent(u"lON_" + IdText(neighbourId)))) label->SetCaption(IntToStr(n));
  if (!LocateField(id)) return;
  mdFields->Edit();
  SetValue(mdFields, u"Field_Order_Number", Variant(target));
  mdFields->Post();
  if (auto* label = dynamic_cast<TLabel*>(FindComponent(u"lON_" + IdText(id)))) label->SetCaption(IntToStr(target));
}

// ---- the rows of mdFields ----

void TfrmTable::mdFieldsAfterInsert(TDataSet*) {
  SetValue(mdFields, u"Field_Order_Number", Variant(mdFields->RecordCount() + 1));
}

void TfrmTable::mdFieldsBeforePost(TDataSet*) {
  if (mdFields->State() == dsInsert) SetValue(mdFields, u"Field_Order_Number", Variant(mdFields->RecordCount() + 1));
  if (TField* name = FieldOf(mdFields, u"Field_Name"); name != nullptr && !name->IsNull())
    name->SetAsString(UpperCase(name->AsString()));
  if (static_cast<int>(utils::FieldNumber(mdFields, u"Data_Type_ID")) == kExpression)
    SetValue(mdFields, u"Virtual_Bool", Variant(1));
}

// ---- a new field ----

TMinder* TfrmTable::NewFieldMinder() {
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  minder->AddManualParameter(u"Field_NULLable_Type_ID", 6, Variant(2.0));
  minder->AddManualParameter(u"Table_ID", 6, Variant(TableId));
  minder->AddManualParameter(u"Virtual_Bool", 7, Variant(false));
  minder->AddManualParameter(u"Visible_Bool", 7, Variant(true));
  minder->AddManualParameter(u"User_Can_Edit_Bool", 7, Variant(true));
  minder->AddManualParameter(u"Primary_Key_Bool", 7, Variant(false));
  return minder;
}

// A field's least value is not offered: its number editor left empty would store 0, which refuses
// every negative value of the field.
std::unique_ptr<TStringList> TfrmTable::FieldFormHidden() {
  auto hidden = std::make_unique<TStringList>();
  for (const char16_t* name : {u"Table_ID", u"Field_NULLable_Type_ID", u"Primary_Key_Bool", u"Default_Value",
                               u"Field_Order_Number", u"Table_ID_Field_ID", u"Data_Type_ID_Field_ID", u"Virtual_Bool",
                               u"Visible_Bool", u"User_Can_Edit_Bool", u"Min_Value"})
    hidden->Add(name);
  return hidden;
}

// The record form of TABLES_FIELDS on a record the designer gives, saved into its rows only. Its
// save refuses a name another field has, while the user can still change it.
void TfrmTable::OpenFieldForm(const AnsiString& record, TStringList* hidden, TStringList* readOnly) {
  TMinder* form = NewFieldMinder();
  minder::TOpenParams params;
  params.TableName = u"TABLES_FIELDS";
  params.HiddenFields = hidden;
  params.ReadOnlyFields = readOnly;
  params.DataSet = mdFields;
  params.WorkOnlyWithDataSet = true;
  params.StyleSheet = dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr;
  params.DataModule = dmMain;
  params.Parent = Host();
  if (!minder::BuildForm(*form, params, record)) {
    delete form;
    return;
  }
  TChangesTracer* tracer = form->ChangesTracer();
  if (tracer == nullptr) return;
  AnsiString text = record;
  const double id = TPacker(&text).GetDouble(u"Table_Field_ID");
  const TComponentWatch designer(this);
  tracer->TriggerRunner = [this, designer, form, tracer, id](TObject* sender, int type) {
    if (type == kBeforeSaveTrigger && designer.IsAlive() && !FieldNameFree(*form, id)) return false;
    return tracer->RunSystemTriggers(sender, type);
  };
}

bool TfrmTable::FieldNameFree(TMinder& form, double id) {
  TCustomForm* window = form.State().CreatedForm;
  auto* edit = window != nullptr ? dynamic_cast<TcxCustomEdit*>(window->FindComponent(u"edtFIELD_NAME")) : nullptr;
  if (edit == nullptr) return true;
  const String name = UpperCase(Trim(edit->Text()));
  if (name.empty()) return true;
  bool taken = false;
  String other;  // the caption of the field that has the name
  {
    utils::CursorKeeper keep(mdFields);
    for (mdFields->First(); !mdFields->Eof() && !taken; mdFields->Next()) {
      taken = utils::FieldNumber(mdFields, u"Table_Field_ID") != id &&
              UpperCase(Trim(utils::FieldText(mdFields, u"Field_Name"))) == name;
      if (taken) other = Trim(utils::FieldText(mdFields, u"Field_Caption"));
    }
  }
  if (!taken) return true;
  const TComponentWatch alive(edit);
  FlashControlFrame(edit, static_cast<TColor>(255), 3, true, 300);
  Beep();
  Application->MessageBox(u"В таблице уже есть поле " + name + (other.empty() ? String() : u" («" + other + u"»)") +
                              u". Дайте новому полю другое имя.",
                          u"Внимание", MB_OK | MB_ICONWARNING);
  if (alive.IsAlive() && edit->CanFocus()) edit->SetFocus();
  return false;
}

AnsiString TfrmTable::RowPacket(TDataSet* rows) {
  AnsiString text;
  TPacker record(&text);
  for (int i = 0; i < rows->FieldCount(); ++i) {
    TField* f = rows->Fields()->Fields(i);
    if (f->IsNull() || f->FieldKind() != fkData || SameText(f->FieldName(), u"RecId")) continue;
    switch (f->DataType()) {
      case ftFloat: record.AddDouble(f->FieldName(), f->AsFloat()); break;
      case ftInteger:
      case ftSmallint: record.AddInteger(f->FieldName(), f->AsInteger()); break;
      default: record.AddString(f->FieldName(), f->AsString()); break;
    }
  }
  return record.GetPacket();
}

// A new field: a record of its own temporary id, entered in the record form.
void TfrmTable::btnNewFieldClick(TObject*) {
  TMinder* owner = Minder();
  if (owner == nullptr || owner->ChangesTracer() == nullptr) return;
  AnsiString text;
  TPacker record(&text);
  record.AddDouble(u"Table_Field_ID", owner->ChangesTracer()->NewTempID());
  record.AddDouble(u"Table_ID", TableId);
  std::unique_ptr<TStringList> hidden = FieldFormHidden();
  auto readOnly = std::make_unique<TStringList>();
  OpenFieldForm(record.GetPacket(), hidden.get(), readOnly.get());
}

// ---- taking a new field back ----

TPanel* TfrmTable::ChosenFieldPanel() const {
  // The window is docked in the main window, whose focus is the user's.
  for (TControl* c = Screen != nullptr ? Screen->ActiveControl() : nullptr; c != nullptr; c = c->Parent())
    if (c->Parent() == pnlFields && c->Name().starts_with(u"pnlField_")) return static_cast<TPanel*>(c);
  return CurrentFieldPanel;
}

// A field not yet saved goes as it came: its row, its panel, the link it made with its companion,
// and the places it held in the preview and before child tables; the fields after it move up. The
// designer deletes no stored field.
void TfrmTable::btnDelFieldClick(TObject*) {
  TPanel* panel = ChosenFieldPanel();
  const double id = panel != nullptr ? IdOf(panel, 9) : 0;
  if (id == 0 || !LocateField(id)) {
    Beep();
    Application->MessageBox(u"Щелкните поле, которое нужно удалить, и нажмите «Удалить поле» ещё раз.", u"Внимание",
                            MB_OK | MB_ICONWARNING);
    return;
  }
  const String field = utils::FieldText(mdFields, u"Field_Caption") + u" (" + utils::FieldText(mdFields, u"Field_Name") +
                       u")";
  if (id > 0 || utils::FieldTrue(mdFields, u"Primary_Key_Bool")) {
    Beep();
    Application->MessageBox(u"Поле " + field + (id > 0 ? u" уже сохранено в таблице" : u" — ключ таблицы") +
                                u": удалить можно только новое поле, ещё не сохраненное.",
                            u"Внимание", MB_OK | MB_ICONWARNING);
    return;
  }
  if (Application->MessageBox(app::NamingItem(u"Удалить новое поле?", field), u"Удаление поля",
                              MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  // The link's companion is the field's own: it goes too, while it is new.
  double companion = 0;
  if (mdTableReferences->Locate(u"Master_Field_ID", Variant(id), {}) && LocateField(id)) {
    const String name = UpperCase(utils::FieldText(mdFields, u"Field_Name"));
    std::vector<String> names{name + u"_TEXT"};
    if (EndsWithId(name)) names.push_back(name.substr(0, name.size() - 3));
    utils::CursorKeeper keep(mdFields);
    for (mdFields->First(); !mdFields->Eof() && companion == 0; mdFields->Next())
      if (utils::FieldNumber(mdFields, u"Table_Field_ID") < 0 && utils::FieldTrue(mdFields, u"Virtual_Bool") &&
          std::find(names.begin(), names.end(), UpperCase(utils::FieldText(mdFields, u"Field_Name"))) != names.end())
        companion = utils::FieldNumber(mdFields, u"Table_Field_ID");
  }
  RemoveNewField(id);
  if (companion != 0) RemoveNewField(companion);
  FitFieldArea();
}

void TfrmTable::RemoveNewField(double id) {
  if (!LocateField(id)) return;
  const int order = static_cast<int>(utils::FieldNumber(mdFields, u"Field_Order_Number"));
  auto dropRows = [id](TDataSet* rows, const char16_t* field) {
    if (!rows->Active()) return;
    for (rows->First(); !rows->Eof();)
      if (utils::FieldNumber(rows, field) == id)
        rows->Delete();
      else
        rows->Next();
  };
  dropRows(mdTableReferences, u"Master_Field_ID");
  dropRows(mdRecordPreviewFields, u"Table_Field_ID");
  for (mdChildTables->First(); !mdChildTables->Eof(); mdChildTables->Next())
    if (utils::FieldNumber(mdChildTables, u"Show_Before_Field_ID") == id) {
      mdChildTables->Edit();
      SetValue(mdChildTables, u"Show_Before_Field_ID", Variant());
      mdChildTables->Post();
    }
  std::erase_if(NewLinks, [id](const TNewLink& l) { return l.MasterFieldID == id; });
  if (LocateField(id)) mdFields->Delete();
  if (auto* panel = dynamic_cast<TPanel*>(FindComponent(u"pnlField_" + IdText(id)))) {
    if (pnlMoveOrderNumber->Parent() == panel) {
      pnlMoveOrderNumber->SetVisible(false);
      pnlMoveOrderNumber->SetParent(pnlFields);
    }
    if (CurrentFieldPanel == panel) CurrentFieldPanel = nullptr;
    delete panel;
  }
  // The fields after it close the gap, in their rows and on the screen.
  for (mdFields->First(); !mdFields->Eof(); mdFields->Next()) {
    const int n = static_cast<int>(utils::FieldNumber(mdFields, u"Field_Order_Number"));
    if (n <= order) continue;
    const String other = IdText(utils::FieldNumber(mdFields, u"Table_Field_ID"));
    mdFields->Edit();
    SetValue(mdFields, u"Field_Order_Number", Variant(n - 1));
    mdFields->Post();
    if (auto* panel = dynamic_cast<TPanel*>(FindComponent(u"pnlField_" + other))) panel->SetTop(panel->Top() - kPanelHeight);
    if (auto* label = dynamic_cast<TLabel*>(FindComponent(u"lON_" + other))) label->SetCaption(IntToStr(n - 1));
  }
}

bool TfrmTable::CheckFieldNames() {
  std::vector<std::pair<String, String>> seen;  // name, caption
  utils::CursorKeeper keep(mdFields);
  for (mdFields->First(); !mdFields->Eof(); mdFields->Next()) {
    const String name = UpperCase(Trim(utils::FieldText(mdFields, u"Field_Name")));
    const String caption = Trim(utils::FieldText(mdFields, u"Field_Caption"));
    for (const auto& [other, otherCaption] : seen)
      if (other == name) {
        Application->MessageBox(u"Два поля таблицы названы " + name + u": «" + otherCaption + u"» и «" + caption +
                                    u"». Дайте одному из них другое имя.",
                                u"Внимание", MB_OK | MB_ICONWARNING);
        return false;
      }
    seen.emplace_back(name, caption);
  }
  return true;
}
