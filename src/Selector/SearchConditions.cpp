// The condition rows of the search window: one row per searchable field with its switch, its kind
// box and the editors of its data type. Nothing keeps pointers to a row's controls: every handler
// finds them again by name on the window, so the names below are the contract.

#include "Selector/Selector.h"
#include "Selector/SearchNames.h"

#include "App/GridUtils.h"
#include "App/MainWindow.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/System/ControlUtils.h"

#include <cmath>

using namespace selector;

namespace {

// The kinds a row offers, by language key, in item order.
constexpr const char16_t* kTextKinds[] = {u"s_type_equal", u"s_type_in", u"s_type_beg", u"s_type_end"};
constexpr const char16_t* kValueKinds[] = {u"s_type_equal", u"s_type_period", u"s_type_geq", u"s_type_leq"};
constexpr const char16_t* kRangeKinds[] = {u"s_type_contain", u"s_type_cross"};
constexpr const char16_t* kReferenceKinds[] = {u"s_type_equal", u"s_type_any", u"s_type_noone"};

template <std::size_t N>
void FillKinds(TcxComboBox* box, const char16_t* const (&keys)[N], std::size_t count) {
  TStrings* items = box->Properties()->Items();
  for (std::size_t i = 0; i < std::min(count, N); ++i) items->Add(Lang(keys[i]));
}

// Replaces every occurrence (the twin of a range field).
String ReplaceAll(String text, const String& from, const String& to) {
  for (std::size_t at = text.find(from); at != String::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The kind boxes show their kinds whole: the screen's font is wider than the one the rows' 85 pixels
// were measured for. All boxes take one width, so the editors stand in line; what stands right of a
// box moves over and the stretched editors give the room. A row of two range editors has nothing to
// give: its editors move past the designed width, and the sheet's cells widen to hold them.
constexpr int kKindBoxChrome = 30;  // frame, padding and the drop-down button

void FitKindBox(TcxComboBox* kinds, TWinControl* row, int width) {
  const int extra = width - kinds->Width();
  if (extra <= 0) return;
  const int right = kinds->Left() + kinds->Width();
  kinds->SetWidth(kinds->Width() + extra);
  for (int i = 0; i < row->ControlCount(); ++i) {
    TControl* c = row->Controls(i);
    if (c == kinds || c->Left() < right) continue;
    const bool stretched = c->Anchors().Contains(akRight);
    c->SetLeft(c->Left() + extra);
    if (stretched) c->SetWidth(c->Width() - extra);
  }
}

bool HasMarker(const String& name, const String& marker) {
  return name.find(marker + u"_") != String::npos || name.find(u"_" + marker) != String::npos;
}

}  // namespace

int TSelector::KindBoxWidth(const TFont& font) {
  TKindBoxFit& fit = FKindBoxFit;
  const void* metrics = &vcl::Metrics();
  if (fit.width >= 0 && fit.metrics == metrics && fit.fontName == font.Name() && fit.fontSize == font.Size() &&
      fit.fontStyle == font.Style())
    return fit.width;
  int widest = 0;
  const auto measure = [&](const auto& keys) {
    for (const char16_t* key : keys) widest = std::max(widest, vcl::TextWidth(font, Lang(key)));
  };
  measure(kTextKinds);
  measure(kValueKinds);
  measure(kRangeKinds);
  measure(kReferenceKinds);
  fit = {metrics, font.Name(), font.Size(), font.Style(), widest + kKindBoxChrome};
  return fit.width;
}

namespace selector {

String RowSuffix(const TComponent* container) {
  return container != nullptr && container->Tag() != 0 ? String() : String(kSimpleSuffix);
}

void SplitSuffix(const String& name, String& field, String& suffix) {
  if (EndsWith(name, kSimpleSuffix)) {
    field = name.substr(0, name.size() - std::char_traits<char16_t>::length(kSimpleSuffix));
    suffix = kSimpleSuffix;
  } else {
    field = name;
    suffix.clear();
  }
}

TColor Background(const TColorScheme* colors) { return colors != nullptr ? (*colors)[0] : clBtnFace; }

namespace {

int ConditionCellWidth(const TWinControl* container) {
  int width = kConditionRowWidth;
  if (container == nullptr) return width;
  for (int r = 0; r < container->ControlCount(); ++r) {
    const auto* row = dynamic_cast<const TWinControl*>(container->Controls(r));
    if (row == nullptr) continue;
    // Stretched editors follow the row's width; the others need their place.
    for (int i = 0; i < row->ControlCount(); ++i)
      if (const TControl* c = row->Controls(i); !c->Anchors().Contains(akRight))
        width = std::max(width, c->Left() + c->Width() + 1);
  }
  return width;
}

}  // namespace

void ArrangeConditionRows(TWinControl* standard, TWinControl* simple) {
  ArrangeNumberedControls(standard, u"pnlCondition", ConditionCellWidth(standard));
  ArrangeNumberedControls(simple, u"pnlCondition%_Simple", ConditionCellWidth(simple));
}

}  // namespace selector

void TSelector::ApplyFormatLetters(TcxCustomEdit* editor, const String& format, const String& suffix) {
  auto* text = dynamic_cast<TcxCustomTextEdit*>(editor);
  if (text == nullptr) return;
  if (format.find(u'U') != String::npos) text->Properties()->SetCharCase(ecUpperCase);
  const bool russian = format.find(u'R') != String::npos;
  if (!russian && format.find(u'E') == String::npos) return;
  auto* holder = new TKeyboardLayoutInfo(editor);
  holder->SetName(u"KeyboardLayoutInfo" + suffix);
  holder->LayoutName = russian ? kRussianLayout : kEnglishLayout;
  editor->OnEnter = TNotifyEvent(this, &TSelector::ConditionEditorEnter);
  editor->OnExit = TNotifyEvent(this, &TSelector::ConditionEditorExit);
}

namespace {

// What every kind box and editor of a row starts with.
struct RowMaker {
  TSelector& selector;
  TComponent* owner;
  TPanel* row;
  TColor background;

  template <class T>
  T* Editor(const String& name, int left, int top, int width, std::initializer_list<TAnchorKind> anchors) {
    auto* e = new T(owner);
    e->SetName(name);
    e->SetParent(row);
    e->SetBounds(left, top, width, 21);
    e->SetAnchors(TAnchors(anchors));
    e->Properties()->SetReadOnly(true);
    e->Style()->SetColor(background);
    e->Style()->SetStyleController(dynamic_cast<TcxEditStyleController*>(selector.FEditStyleController));
    if (selector.FEvents != nullptr) e->OnKeyDown = selector.FEvents->ControlKeyDown;
    // Typing into a condition that is off switches it on: what is typed starts the value, it is
    // not lost to a read-only editor and today's date.
    e->OnKeyPress = TKeyPressEvent(
        [e, row = row](TObject*, WideChar& key) {
          if (key < u' ') return;
          for (int i = 0; i < row->ControlCount(); ++i) {
            auto* sw = dynamic_cast<TcxCheckBox*>(row->Controls(i));
            if (sw == nullptr || !rtl::StartsWith(sw->Name(), u"Enabled_") || sw->Checked() || !sw->Enabled()) continue;
            sw->SetChecked(true);
            if (!e->Properties()->ReadOnly()) e->Clear();
            return;
          }
        },
        e);
    return e;
  }

  // The kind box of a row that is off opens as any other: the mouse, F4 or Alt+Down on it switch
  // its row on first, which makes the box editable before it is asked to open.
  TcxComboBox* KindBox(const String& name, int left, int top) {
    auto* kinds = Editor<TcxComboBox>(name, left, top, 85, {akLeft});
    kinds->Properties()->SetDropDownListStyle(lsFixedList);
    auto switchOn = [row = row] {
      for (int i = 0; i < row->ControlCount(); ++i) {
        auto* sw = dynamic_cast<TcxCheckBox*>(row->Controls(i));
        if (sw == nullptr || !rtl::StartsWith(sw->Name(), u"Enabled_") || sw->Checked() || !sw->Enabled() ||
            sw->Properties()->ReadOnly())
          continue;
        sw->SetChecked(true);
        return;
      }
    };
    kinds->OnMouseDown = TMouseEvent(
        [switchOn](TObject*, TMouseButton button, TShiftState, int, int) {
          if (button == mbLeft) switchOn();
        },
        kinds);
    kinds->OnKeyDown = TKeyEvent(
        [switchOn, next = kinds->OnKeyDown](TObject* sender, WORD& key, TShiftState shift) {
          if ((key == VK_F1 + 3 && shift.Empty()) || (key == VK_DOWN && shift == TShiftState{ssAlt})) switchOn();
          if (next) next(sender, key, shift);
        },
        kinds);
    return kinds;
  }

  TLabel* Label(const String& name, const String& caption, int left, int top) {
    auto* l = new TLabel(owner);
    l->SetName(name);
    l->SetParent(row);
    l->SetAutoSize(true);
    l->SetCaption(caption);
    l->SetLeft(left);
    l->SetTop(top);
    l->SetAnchors(TAnchors{akLeft});
    return l;
  }
};

// The row panel and its switch; the row's height follows the switch.
TPanel* MakeRowPanel(TComponent* owner, TPanel* container, const String& name, const String& field, TColor background) {
  auto* row = new TPanel(owner);
  row->SetName(name);
  row->SetHint(field);
  row->SetParent(container);
  row->SetWidth(kConditionRowWidth);
  row->SetBevelOuter(bvNone);
  row->SetCaption(String());
  row->SetColor(background);
  return row;
}

}  // namespace

namespace selector {

TcxCheckBox* MakeSwitch(TSelector& s, TComponent* owner, TPanel* row, const String& name, int dataType,
                        const String& caption) {
  auto* c = new TcxCheckBox(owner);
  c->SetName(name);
  c->SetParent(row);
  c->SetTag(dataType);
  c->Properties()->SetAlignment(taRightJustify);
  c->Properties()->SetMultiLine(true);
  c->Constraints()->SetMaxWidth(120);
  c->SetBounds(10, 1, 120, 21);
  c->SetCaption(caption);
  c->SetAnchors(TAnchors{akLeft, akTop});
  c->SetChecked(false);
  c->Properties()->OnChange = TNotifyEvent(&s, &TSelector::ConditionEnabledChange);
  if (s.FEvents != nullptr) c->OnKeyDown = s.FEvents->ControlKeyDown;
  return c;
}

}  // namespace selector

TPanel* TSelector::AddConditionRow(const String& fieldName, const String& caption, double tableId, int row,
                                   TComponent* owner, TPanel* container, const String& fieldFormat, int dataType) {
  const String S = RowSuffix(container);
  const String& F = fieldName;
  String switchCaption = caption;
  bool range = false;
  if (dataType == 6) {
    for (const auto& [marker, other] : {std::pair<String, String>{u"BEG", u"END"}, {u"END", u"BEG"}}) {
      if (!HasMarker(F, marker)) continue;
      const TFldInfo* twin = GetFieldInfoByName(ReplaceAll(F, marker, other), tableId);
      if (twin == nullptr) continue;
      if (marker == u"END") return nullptr;
      range = true;
      switchCaption = GetLangTextFmt(u"s_search_range", 0, {caption, twin->FieldCaption});
      break;
    }
  }
  if (dataType == 8) switchCaption = GetLangTextFmt(u"s_search_context", 0, {caption});

  const TColor background = Background(FColors);
  TPanel* panel = MakeRowPanel(owner, container, u"pnlCondition" + IntToStr(row) + S, F, background);
  TcxCheckBox* sw = MakeSwitch(*this, owner, panel, u"Enabled_" + F + S, dataType, switchCaption);
  const TFldInfo* own = GetFieldInfoByName(F, tableId);
  const bool reduced = S == kSimpleSuffix && own != nullptr && own->ExactSearch;
  const int height = sw->Height() + 2;
  panel->SetHeight(height);
  const int mid = height / 2;
  RowMaker make{*this, owner, panel, background};

  TcxComboBox* kinds = nullptr;
  int shown = 0;
  auto kindBox = [&] {
    kinds = make.KindBox(u"pke" + F + S, 135, mid - 10);
  };
  // Editors of one value and of a range: "_Search", and "_Beg"/"_End" between two labels.
  auto valueEditors = [&]<class T>(const String& prefix) {
    make.Editor<T>(prefix + F + u"_Search" + S, 225, mid - 10, 85, {akLeft});
    TLabel* from = make.Label(u"lTmpLabel1_" + F + S, Lang(u"s_type_period_from"), 225, mid - 5);
    T* beg = make.Editor<T>(prefix + F + u"_Beg" + S, from->Left() + from->Width() + 5, mid - 10, 85, {akLeft});
    TLabel* till = make.Label(u"lTmpLabel2_" + F + S, Lang(u"s_type_period_till"), beg->Left() + 90, mid - 5);
    T* end = make.Editor<T>(prefix + F + u"_End" + S, till->Left() + till->Width() + 5, mid - 10, 85, {akLeft});
    return std::pair<T*, T*>{beg, end};
  };

  switch (dataType) {
    case 1:
    case 2: {
      kindBox();
      FillKinds(kinds, kTextKinds, reduced ? 1 : 4);
      auto* e = make.Editor<TcxTextEdit>(u"edt" + F + S, 225, mid - 10, 203, {akLeft, akRight});
      ApplyFormatLetters(e, fieldFormat, S);
      break;
    }
    case 3:
    case 4:
      kindBox();
      FillKinds(kinds, kValueKinds, reduced ? 2 : 4);
      valueEditors.operator()<TcxDateEdit>(u"dti");
      shown = 1;
      break;
    case 5:
      kindBox();
      FillKinds(kinds, kValueKinds, reduced ? 1 : 4);
      valueEditors.operator()<TcxSpinEdit>(u"spn");
      break;
    case 6: {
      kindBox();
      if (range)
        FillKinds(kinds, kRangeKinds, 2);
      else
        FillKinds(kinds, kValueKinds, reduced ? 1 : 4);
      auto [beg, end] = valueEditors.operator()<TcxCurrencyEdit>(u"cur");
      for (TcxCurrencyEdit* e : {beg, end, static_cast<TcxCurrencyEdit*>(owner->FindComponent(u"cur" + F + u"_Search" + S))}) {
        e->Properties()->SetDisplayFormat(String());
        e->SetValue(0);
      }
      if (!fieldFormat.empty()) {
        beg->Properties()->SetDisplayFormat(fieldFormat);
        end->Properties()->SetDisplayFormat(fieldFormat);
      }
      shown = range ? -1 : 0;
      break;
    }
    case 7: {
      auto* e = new TcxCheckBox(owner);
      e->SetName(u"chk" + F + S);
      e->SetParent(panel);
      e->SetCaption(String());
      e->SetLeft(135);
      e->SetTop(mid - e->Height() / 2);
      e->SetAnchors(TAnchors{akLeft});
      e->Properties()->SetReadOnly(true);
      if (FEvents != nullptr) e->OnKeyDown = FEvents->ControlKeyDown;
      break;
    }
    case 8:
      make.Editor<TcxTextEdit>(u"edt" + F + S, 135, mid - 10, 293, {akLeft, akRight});
      break;
    default:
      break;
  }
  if (kinds != nullptr) {
    FitKindBox(kinds, panel, KindBoxWidth(*kinds->Font()));
    if (shown >= 0)
      kinds->SetItemIndex(shown);
    else
      kinds->SetEditValue(Variant(Lang(u"s_type_equal")));  // none of the items: no kind chosen yet
    // The handler follows the kind shown once, not once more for the change that showed it.
    kinds->Properties()->OnChange = TNotifyEvent(this, &TSelector::ConditionKindChange);
    ConditionKindChange(kinds);
  }
  return panel;
}

TPanel* TSelector::AddReferenceConditionRow(TPanel* container, TComponent* owner, int row, double fieldId) {
  const TFldInfo* field = GetFieldInfo(fieldId);
  if (field == nullptr || field->DataTypeId != 6) return nullptr;
  double linkedTable = -1;
  if (field->TableIdFieldId == 0) {
    linkedTable = GetLinkedTableId(fieldId);
    if (linkedTable == 0 || GetTableInfo(linkedTable) == nullptr) return nullptr;
  }
  const String S = RowSuffix(container);
  const String& F = field->FieldName;
  const TColor background = Background(FColors);
  TPanel* panel = MakeRowPanel(owner, container, u"pnlCondition" + IntToStr(row) + S, F, background);
  TcxCheckBox* sw = MakeSwitch(*this, owner, panel, u"Enabled_" + F + S, field->DataTypeId, field->FieldCaption);
  const int height = sw->Height() + 2;
  panel->SetHeight(height);
  const int mid = height / 2;
  RowMaker make{*this, owner, panel, background};
  auto* kinds = make.KindBox(u"pke" + F + S, 135, mid - 10);
  FillKinds(kinds, kReferenceKinds, S == kSimpleSuffix && field->ExactSearch ? 1 : 3);

  const int linkClass =
      linkedTable < 0 ? 2 : static_cast<int>(std::trunc(GetLinkObjectClassId(F, field->TableId, field->TableId)));
  if (linkClass == 2 || linkClass == 3) {
    auto* e = make.Editor<TcxButtonEdit>(u"bdt" + F + S, 225, mid - 10, 203, {akLeft, akRight});
    e->Properties()->Buttons()->Clear();
    TcxEditButton* b = e->Properties()->Buttons()->Add();
    b->SetKind(bkEllipsis);
    b->SetHint(Lang(u"select"));
    b->SetVisible(false);
    e->SetShowHint(true);
    e->Properties()->SetHideCursor(true);
    e->SetText(String());
    if (FEvents != nullptr) {
      e->Properties()->OnButtonClick = FEvents->ButtonEditButtonClick;
      e->OnKeyDown = FEvents->ButtonEditKeyDown;
    }
    e->Properties()->OnChange = TNotifyEvent(this, &TSelector::LinkEditChange);
    if (FButtonEditLinks != nullptr) {
      TCreatedButtonEditLink* link = FButtonEditLinks->Add();
      link->Edit = e;
      link->Value = 0;
      link->LinkClassID = linkClass;
      link->SecondValue = linkedTable;
      link->Buttons = GetToolbarButtons(owner);
      link->PendingValue = 0;
      link->SecondValueNegative = linkedTable < 0;
    }
    if (linkedTable > 0) ApplyFormatLetters(e, GetLinkEditFormat(linkedTable, FRecordPreviewFields), S);
  } else if (linkClass == 1 || linkClass == 4 || linkClass == 5) {
    const TTableInfo* linked = GetTableInfo(linkedTable);
    const String key = GetPrimaryKeyField(linkedTable);
    auto* e = make.Editor<TLookupComboBoxEx>(u"dle" + F + S, 225, mid - 10, 203, {akLeft, akRight});
    TcxLookupComboBoxProperties* p = e->Properties();
    p->ListOptions()->SetShowHeader(false);
    TDataSource* source = GetDataSource(nullptr, linked->TableName, 0, owner, nullptr, false);
    if (source != nullptr) p->SetListSource(source);
    p->SetDropDownAutoSize(true);
    p->SetDropDownSizeable(true);
    p->SetKeyFieldNames(key);
    e->SetText(String());
    String list = GetPreviewFieldNames(linkedTable, FRecordPreviewFields);
    TDataSet* rows = source != nullptr ? source->DataSet() : nullptr;
    if (list.empty() && rows != nullptr && key.size() > 3) {
      const String stem = key.substr(0, key.size() - 3);
      for (const String& candidate : {stem, key + u"_text", stem + u"_Name"})
        if (rows->FindField(candidate) != nullptr) {
          list = candidate;
          break;
        }
    }
    if (list.empty()) {
      ShowMessage(GetLangTextFmt(u"no_list_field", 0, {linked->TableName}));
    } else {
      p->SetListFieldNames(list);
      if (p->ListColumns()->Count() > 0) {
        p->ListColumns()->Items(0)->SetSortOrder(soAscending);
        p->ListOptions()->SetShowHeader(p->ListColumns()->Count() > 1);
        p->ListColumns()->Items(0)->SetWidth(150);
        p->ListColumns()->Items(0)->SetFixed(true);
      }
    }
  }
  FitKindBox(kinds, panel, KindBoxWidth(*kinds->Font()));
  kinds->SetItemIndex(0);
  kinds->Properties()->OnChange = TNotifyEvent(this, &TSelector::ConditionKindChange);
  ConditionKindChange(kinds);
  return panel;
}

void TSelector::OfferEqualityOnly(TcxComboBox* kinds, bool only) {
  TStrings* items = kinds->Properties()->Items();
  const auto held = FAllKinds.find(kinds->Name());
  if (only && items->Count() > 1) {
    std::vector<String>& all = FAllKinds[kinds->Name()];
    all.clear();
    for (int i = 0; i < items->Count(); ++i) all.push_back(items->Strings(i));
    while (items->Count() > 1) items->Delete(items->Count() - 1);
  } else if (!only && held != FAllKinds.end()) {
    items->Clear();
    for (const String& kind : held->second) items->Add(kind);
    FAllKinds.erase(held);
  }
  // Not among the server's language texts, whose table is fixed.
  kinds->SetHint(only ? String(u"Во внешних системах ищется только совпадение") : String());
  kinds->SetShowHint(only);
  kinds->SetItemIndex(0);
}

void TSelector::ConditionEnabledChange(TObject* Sender) {
  auto* sw = dynamic_cast<TcxCheckBox*>(Sender);
  if (sw == nullptr || sw->Owner() == nullptr) return;
  String F, S;
  SplitSuffix(sw->Name().substr(8), F, S);
  TComponent* window = sw->Owner();
  const bool on = sw->Checked();
  auto* ext = dynamic_cast<TcxCheckBox*>(window->FindComponent(u"chkExtSearch"));
  const bool kindLocked = S == kSimpleSuffix && ext != nullptr && ext->Checked();
  const TColor background = Background(FColors);
  auto find = [&](const String& name) { return dynamic_cast<TcxCustomEdit*>(window->FindComponent(name)); };
  auto editable = [&](TcxCustomEdit* e, bool clear) {
    if (e == nullptr) return;
    e->Properties()->SetReadOnly(!on);
    e->Style()->SetColor(on ? clWindow : background);
    if (!on && clear) e->Clear();
  };
  const int tag = static_cast<int>(sw->Tag());
  if (tag >= 1 && tag <= 6) {
    if (TcxCustomEdit* k = find(u"pke" + F + S)) {
      k->Properties()->SetReadOnly(!on);
      k->Style()->SetColor(on ? clWindow : background);
      if (auto* box = dynamic_cast<TcxComboBox*>(k); box != nullptr && on && kindLocked) OfferEqualityOnly(box, true);
    }
  }
  switch (tag) {
    case 1:
    case 2:
    case 8:
      editable(find(u"edt" + F + S), true);
      break;
    case 3:
    case 4:
      for (const char16_t* end : {u"_Search", u"_Beg", u"_End"}) {
        auto* d = dynamic_cast<TcxDateEdit*>(find(u"dti" + F + end + S));
        editable(d, true);
        if (d != nullptr && on) d->SetDate(Date());
      }
      break;
    case 5:
      for (const char16_t* end : {u"_Search", u"_Beg", u"_End"}) {
        auto* e = dynamic_cast<TcxSpinEdit*>(find(u"spn" + F + end + S));
        editable(e, false);
        if (e != nullptr && !on) e->SetValue(Variant(0));
      }
      break;
    case 6: {
      for (const char16_t* end : {u"_Search", u"_Beg", u"_End"}) {
        auto* e = dynamic_cast<TcxCurrencyEdit*>(find(u"cur" + F + end + S));
        editable(e, false);
        if (e != nullptr && !on) e->SetValue(0);
      }
      if (auto* b = dynamic_cast<TcxButtonEdit*>(find(u"bdt" + F + S))) {
        // Switching off empties the text but keeps the link value, so the row can come back.
        editable(b, true);
        b->Properties()->SetHideCursor(!on);
        if (b->Properties()->Buttons()->Count() > 0) b->Properties()->Buttons()->Items(0)->SetVisible(on);
      }
      editable(find(u"dle" + F + S), true);
      break;
    }
    case 7:
      if (auto* c = dynamic_cast<TcxCheckBox*>(find(u"chk" + F + S))) {
        c->Properties()->SetReadOnly(!on);
        if (!on) c->SetChecked(false);
      }
      break;
    default:
      break;
  }
}

void TSelector::ConditionKindChange(TObject* Sender) {
  auto* box = dynamic_cast<TcxComboBox*>(Sender);
  if (box == nullptr || box->Owner() == nullptr) return;
  String F, S;
  SplitSuffix(box->Name().substr(3), F, S);
  TComponent* window = box->Owner();
  const int k = box->ItemIndex();
  auto show = [&](const String& name, bool visible) {
    if (auto* c = dynamic_cast<TControl*>(window->FindComponent(name))) c->SetVisible(visible);
  };
  show(u"lTmpLabel1_" + F + S, k == 1);
  show(u"lTmpLabel2_" + F + S, k == 1);
  for (const char16_t* prefix : {u"dti", u"spn", u"cur"}) {
    show(prefix + F + u"_Beg" + S, k == 1);
    show(prefix + F + u"_End" + S, k == 1);
    show(prefix + F + u"_Search" + S, k != 1);
  }
  show(u"dle" + F + S, k == 0);
  show(u"bdt" + F + S, k == 0);
}

double TSelector::GetConditionWeight(const String& name, double tableId) {
  String F, S;
  SplitSuffix(name, F, S);
  const TFldInfo* f = GetFieldInfoByName(F, tableId);
  return f != nullptr ? f->UniqueLevelPercent : 0;
}

double TSelector::GetButtonEditValue(TComponent* control) {
  if (FButtonEditLinks == nullptr) return -1;
  const TCreatedButtonEditLink* link = FButtonEditLinks->Find(control);
  return link != nullptr ? link->Value : -1;
}

void TSelector::SetButtonEditValue(TComponent* control, double kind, double value) {
  if (FButtonEditLinks == nullptr) return;
  if (TCreatedButtonEditLink* link = FButtonEditLinks->Find(control)) {
    link->Value = value;
    if (kind > 0) link->LinkClassID = kind;
    return;
  }
  TCreatedButtonEditLink* link = FButtonEditLinks->Add();
  link->Edit = dynamic_cast<TcxCustomEdit*>(control);
  link->Value = value;
  link->PendingValue = 0;
  link->SecondValueNegative = false;
  link->Buttons.set(0).set(1).set(2).set(4);
  if (kind != 0) link->LinkClassID = kind;
}

double TSelector::GetPendingValue(TComponent* control) {
  const TCreatedButtonEditLink* link = FButtonEditLinks != nullptr ? FButtonEditLinks->Find(control) : nullptr;
  return link != nullptr ? link->PendingValue : -1;
}

void TSelector::SetPendingValue(TComponent* control, double value) {
  if (GetButtonEditValue(control) == -1) return;
  FButtonEditLinks->Find(control)->PendingValue = value;
}

void TSelector::LinkEditChange(TObject* Sender) {
  auto* edit = dynamic_cast<TComponent*>(Sender);
  const double pending = GetPendingValue(edit);
  if (pending <= 0) return;
  SetButtonEditValue(edit, -1, pending);
  SetPendingValue(edit, 0);
}
