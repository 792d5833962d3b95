// The search request: the switched-on rows of the active sheet become a typed packet, the packet
// goes through the fetch routine, and the answer fills the result list. The packet is the contract
// with the server's search: every key, its type and when it is present.

#include "Selector/Selector.h"
#include "Selector/SearchNames.h"

#include "App/EventsKeeper.h"
#include "App/GridUtils.h"
#include "DynoForms/KeySearch.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Rtl/PerClass.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

using namespace selector;

namespace {

// A found text wider than this is cut rather than pushing the other columns out of sight.
constexpr int kWidestFittedColumn = 300;

bool Shown(const TControl* c) { return c != nullptr && c->Visible(); }

// The sheet of the active page: 0 none, 1 simple, 2 standard.
int ActiveSheet(const TcxPageControl* pages) {
  const TcxTabSheet* page = pages != nullptr ? pages->ActivePage() : nullptr;
  if (page == nullptr) return 0;
  if (SameText(page->Name(), u"SimpleTabSheet")) return 1;
  if (SameText(page->Name(), u"StandartTabSheet")) return 2;
  return 0;
}

// A refused value: the beep, the editor's page brought forward and the focus in the editor.
void Refuse(TComponent* window, TWinControl* editor) {
  Beep();
  auto* pages = FindOwned<TcxPageControl>(window, u"SearchPageControl");
  if (pages != nullptr && editor != nullptr) {
    for (TWinControl* p = editor->Parent(); p != nullptr; p = p->Parent())
      if (auto* sheet = dynamic_cast<TcxTabSheet*>(p); sheet != nullptr && sheet->PageControl() == pages) {
        pages->SetActivePage(sheet);
        break;
      }
  }
  if (editor == nullptr) return;
  if (auto* form = dynamic_cast<TCustomForm*>(window); form != nullptr && editor->CanFocus())
    form->FocusControl(editor);
  else if (editor->CanFocus())
    editor->SetFocus();
}

// Whether a component is of class T, asked once per class: a failed cast walks the class's chain,
// comparing the names of its types.
template <class T>
struct IsA {
  static bool Of(const TComponent& c) { return dynamic_cast<const T*>(&c) != nullptr; }
};

// A row's controls on the window by name, each name made in one buffer.
class RowControls {
 public:
  RowControls(const TComponent* window, const String& suffix) : window_(window), suffix_(suffix) {}
  // The row's field, and its switch, whose row panel holds the row's other controls.
  void SetRow(const String& field, const TControl* sw) {
    field_ = &field;
    row_.clear();
    if (const TWinControl* panel = sw->Parent())
      for (int i = 0; i < panel->ControlCount(); ++i) row_.push_back(panel->Controls(i));
  }
  template <class T>
  T* Find(std::u16string_view prefix, std::u16string_view end = {}) {
    name_.assign(prefix).append(*field_).append(end).append(suffix_);
    // The row's few controls first: a look-up among the window's thousands of names misses the
    // caches, more so the larger the window. Names are unique among the window's components.
    // The lengths first, then the letters as made (the window made both names): the comparison
    // without regard to case is a call that folds every letter.
    for (TControl* c : row_)
      if (const String& n = c->Name();
          n.size() == name_.size() && c->Owner() == window_ && (n == name_ || SameText(n, name_)))
        return rtl::PerClass<IsA<T>>(*c) ? static_cast<T*>(c) : nullptr;
    return FindOwned<T>(window_, name_);
  }
  // The row's shown editor that holds typed text which is no value of its kind, or null.
  TcxCustomEdit* Refused() const {
    for (TControl* c : row_)
      if (auto* e = dynamic_cast<TcxCustomEdit*>(c); e != nullptr && e->Visible() && e->TextRefused()) return e;
    return nullptr;
  }

 private:
  const TComponent* window_;
  const String& suffix_;
  const String* field_ = nullptr;
  String name_;
  std::vector<TControl*> row_;
};

// Whether a component is of the switches' class.
struct SwitchFact {
  static bool Of(const TComponent& c) { return dynamic_cast<const TcxCheckBox*>(&c) != nullptr; }
};

}  // namespace

bool TSelector::BuildSearchPacket(TPacker* packet, int& weight, TComponent* window) {
  THookData* hook = FindHookData(FForm);
  if (hook == nullptr) {
    Beep();
    return false;
  }
  auto* pages = FindOwned<TcxPageControl>(window, u"SearchPageControl");
  if (pages == nullptr) return false;
  const int sheet = ActiveSheet(pages);
  if (GetTableInfo(hook->TableId) == nullptr) {
    Beep();
    return false;
  }
  packet->AddDouble(dynoforms::kSearchInTableId, hook->TableId);
  packet->AddDouble(u"SEARCH_MODE", 1);
  for (const auto& [name, key] : {std::pair{u"chkExtSearch", u"EXT_SEARCH_ENABLED"},
                                  std::pair{u"chkTreeSearch", u"TREE_SEARCH_ENABLED"}}) {
    auto* c = FindOwned<TcxCheckBox>(window, name);
    if (Shown(c) && c->Checked()) packet->AddInteger(key, 1);
  }
  packet->AddInteger(u"USE_HISTORY", IsHistoryChecked() ? 1 : 0);
  if (hook->SubTableID > 0) {
    packet->AddDouble(u"Sub_Table_ID", hook->SubTableID);
    packet->AddInteger(u"Dont_Use_Standart_Relation_Bool", 1);
  }
  if (!hook->AdditionalFrom.empty()) packet->AddString(u"Additional_From", FromAnsi(hook->AdditionalFrom));
  if (!hook->AdditionalCondition.empty())
    packet->AddString(u"Additional_Condition", FromAnsi(hook->AdditionalCondition));
  auto* history = FindOwned<TcxCheckBox>(window, u"SearchInHistoryBool");
  packet->AddInteger(u"Search_In_History_Bool", history != nullptr && history->Checked() ? 1 : 0);
  if (sheet == 0) return true;
  const String S = sheet == 1 ? String(kSimpleSuffix) : String();

  // The switches by their class, asked once per class, then by their names: a cast of each of the
  // window's thousands of components costs more, and reading each one's name misses the caches.
  RowControls controls(window, S);
  String key;
  for (int i = 0; i < window->ComponentCount(); ++i) {
    TComponent* c = window->Components(i);
    if (!rtl::PerClass<SwitchFact>(*c)) continue;
    auto* sw = StartsWith(c->Name(), u"Enabled_") ? static_cast<TcxCheckBox*>(c) : nullptr;
    // The sheet by the name just read, before the state of the other sheet's switches is read too.
    if (sw == nullptr || EndsWith(sw->Name(), kSimpleSuffix) != (sheet == 1) || !sw->Checked()) continue;
    String F = sw->Name().substr(8);
    if (sheet == 1) F.resize(F.size() - S.size());
    const int T = static_cast<int>(sw->Tag());
    // A condition on the table a link leads to is narrowed by that link too: the search by link
    // offers every field of that table, and each searches alone.
    const int rowWeight = static_cast<int>(GetConditionWeight(F + S, hook->TableId));
    weight += hook->SubTableID > 0 ? std::max(rowWeight, kEnoughSearchWeight) : rowWeight;
    controls.SetRow(F, sw);
    // Text that is no value of its kind is refused as a record form refuses it, not searched without.
    if (TcxCustomEdit* refused = controls.Refused()) {
      const String bound = LabelBefore(*refused);
      ShowRefusedText(*refused, Trim(sw->Caption()) + (bound.empty() ? String() : u" " + bound));
      return false;
    }
    // The keys of the row's values, each made in one buffer reused.
    const auto keyOf = [&](std::u16string_view end) -> const String& { return key.assign(F).append(end); };
    auto type = [&](int code) { packet->AddInteger(keyOf(u"_Search_Type"), code); };
    auto dataType = [&](int t) { packet->AddInteger(keyOf(u"_Search_Data_Type"), t); };

    if (auto* kinds = controls.Find<TcxComboBox>(u"pke")) {
      const int k = kinds->ItemIndex();
      auto* picker = T == 6 ? controls.Find<TcxButtonEdit>(u"bdt") : nullptr;
      auto* lookup = T == 6 && picker == nullptr ? controls.Find<TcxLookupComboBox>(u"dle") : nullptr;
      if (picker != nullptr || lookup != nullptr) {
        TcxCustomEdit* editor = picker != nullptr ? static_cast<TcxCustomEdit*>(picker) : lookup;
        if (k == 0) {
          if (editor->Text().empty()) {
            Refuse(window, editor);
            return false;
          }
          type(0);
          dataType(6);
          const double value = picker != nullptr ? GetButtonEditValue(picker)
                                                 : (lookup->EditValue().IsNull() ? 0 : lookup->EditValue().AsDouble());
          packet->AddDouble(keyOf(u"_Search_Value"), value);
          if (picker != nullptr && FButtonEditLinks != nullptr) {
            for (int l = 0; l < FButtonEditLinks->Count(); ++l) {
              const TCreatedButtonEditLink* link = FButtonEditLinks->Items(l);
              if (link->Edit != picker || !link->SecondValueNegative) continue;
              const TFldInfo* field = GetFieldInfo(GetFieldId(F, hook->TableId));
              const TFldInfo* tableField = field != nullptr ? GetFieldInfo(field->TableIdFieldId) : nullptr;
              if (tableField == nullptr) continue;
              const String& C = tableField->FieldName;
              dynoforms::AddKeyCondition(*packet, C, link->SecondValue);
            }
          }
        } else if (k == 1 || k == 2) {
          type(k == 1 ? 5 : 0);
          dataType(6);
          packet->AddString(keyOf(u"_Search_Value"), String());
        } else {
          dataType(6);
        }
        continue;
      }
      if (k < 0) continue;  // no kind chosen yet: the row sends nothing
      if (T == 1 || T == 2) {
        auto* e = controls.Find<TcxTextEdit>(u"edt");
        if (e == nullptr || k > 3) continue;
        if (e->Text().empty()) {
          Refuse(window, e);
          return false;
        }
        type(k);
        dataType(T);
        packet->AddString(keyOf(u"_Search_Value"), e->Text());
        continue;
      }
      if (T < 3 || T > 6 || k > 3) continue;
      const std::u16string_view prefix = T == 5 ? u"spn" : T == 6 ? u"cur" : u"dti";
      auto* single = controls.Find<TcxCustomEdit>(prefix, u"_Search");
      auto* beg = controls.Find<TcxCustomEdit>(prefix, u"_Beg");
      auto* end = controls.Find<TcxCustomEdit>(prefix, u"_End");
      if (T == 6 && kinds->Properties()->Items()->Count() == 2 && (single != nullptr || beg != nullptr))
        packet->AddInteger(keyOf(u".RangeBool"), 1);
      // A date editor that holds no date is refused like an empty text.
      auto value = [&](TcxCustomEdit* e, std::u16string_view ending) -> bool {
        const TValueEditor v = ValueEditorOf(e, prefix);
        if (TcxDateEdit* d = v.date) {
          if (d->Date() == NullDate || d->Date() == 0) return false;
          packet->AddDateTime(keyOf(ending), d->Date());
        } else if (TcxSpinEdit* n = v.spin) {
          const Variant held = n->Value();
          packet->AddInteger(keyOf(ending), held.IsNull() ? 0 : static_cast<std::int32_t>(held.AsDouble()));
        } else if (TcxCurrencyEdit* c = v.money) {
          if (c->HoldsAmount())
            packet->AddCurrency(keyOf(ending), c->CurrencyValue());
          else
            packet->AddDouble(keyOf(ending), c->Value());
        }
        return true;
      };
      auto number = [&](TcxCustomEdit* e) -> double {
        const TValueEditor v = ValueEditorOf(e, prefix);
        if (v.date != nullptr) return v.date->Date();
        if (v.spin != nullptr) return v.spin->Value().IsNull() ? 0 : v.spin->Value().AsDouble();
        if (v.money != nullptr) return v.money->Value();
        return 0;
      };
      if (k == 1) {
        type(1);
        dataType(T);
        if (beg != nullptr && !value(beg, u"_Search_Value_Beg")) {
          Refuse(window, beg);
          return false;
        }
        if (end != nullptr && !value(end, u"_Search_Value_End")) {
          Refuse(window, end);
          return false;
        }
        if (beg != nullptr && end != nullptr && number(beg) > number(end)) {
          Refuse(window, beg);
          return false;
        }
      } else {
        if (single == nullptr) continue;
        type(k);
        dataType(T);
        if (!value(single, u"_Search_Value")) {
          Refuse(window, single);
          return false;
        }
      }
      continue;
    }
    if (auto* flag = controls.Find<TcxCheckBox>(u"chk")) {
      type(0);
      dataType(7);
      packet->AddString(keyOf(u"_Search_Value"), flag->Checked() ? u"1" : u"0");
    }
    if (auto* context = controls.Find<TcxTextEdit>(u"edt")) {
      if (Trim(context->Text()).empty()) {
        Refuse(window, context);
        return false;
      }
      weight += kEnoughSearchWeight;
      type(0);
      dataType(8);
      packet->AddString(keyOf(u"_Search_Value"), context->Text());
      String index;
      if (FContextIndexes != nullptr && FContextIndexes->Active()) {
        utils::CursorKeeper keep(FContextIndexes);
        for (FContextIndexes->First(); !FContextIndexes->Eof(); FContextIndexes->Next())
          if (utils::FieldNumber(FContextIndexes->FindField(u"Table_ID")) == hook->TableId) {
            if (TField* name = FContextIndexes->FindField(u"Index_Name")) index = name->AsString();
            break;
          }
      }
      packet->AddString(keyOf(u"_Context_Index"), index);
    }
  }
  return true;
}

void TSelector::SearchButtonClick(TObject* Sender) {
  (void)Sender;
  if (IsInsideEncryption()) return;
  AnsiString text;
  auto packet = std::make_unique<TPacker>(&text);
  packet->AutoUpdate = false;
  SaveSearchConditions(FForm);
  if (FLinkPageActive) return;
  int weight = 0;
  if (!BuildSearchPacket(packet.get(), weight, FForm)) return;
  if (weight < kEnoughSearchWeight) {
    ShowMessage(GetLangText(u"s_not_enough_params", 0));
    Beep();
    return;
  }
  auto* tree = FindOwned<TcxDBTreeList>(FForm, u"grdMain");
  auto* grid = tree == nullptr ? FindOwned<TcxGrid>(FForm, u"grdMain") : nullptr;
  TControl* list = tree != nullptr ? static_cast<TControl*>(tree) : grid;
  if (list == nullptr) return;
  const bool wasVisible = list->Visible();
  auto* view = grid != nullptr && grid->ViewCount() > 0 ? dynamic_cast<TcxGridTableView*>(grid->Views(0)) : nullptr;
  TDataSource* source = tree != nullptr ? tree->DataController()->DataSource()
                        : view != nullptr ? view->DataController()->DataSource()
                                          : nullptr;
  packet->AddInteger(u"EnableTimeOutError", 1);
  if (auto* toggle = FindOwned<TImage>(FForm, u"iHideUnhide"); toggle != nullptr && toggle->Tag() != 0)
    if (FEvents != nullptr && FEvents->HideUnhideChildGrids) FEvents->HideUnhideChildGrids(toggle, mbLeft, TShiftState(), 0, 0);
  TDataSource* result = nullptr;
  try {
    result = GetDataSource(source, String(), 1, FForm, packet.get(), false);
  } catch (const Exception& e) {
    if (e.Message() == u"TimeoutException") {
      ShowMessage(GetLangText(u"s_timeout_exceed", 0));
      return;
    }
    throw;
  }
  if (result == nullptr) {
    ShowMessage(GetLangText(u"s_error_receiving", 0));
    return;
  }
  if (source == nullptr) {
    if (tree != nullptr) tree->DataController()->SetDataSource(result);
    if (view != nullptr) view->DataController()->SetDataSource(result);
  }
  THookData* hook = FindHookData(FForm);
  if (hook != nullptr) hook->AuditID = packet->GetDouble(u"AuditID");
  TDataSet* data = result->DataSet();
  if (data == nullptr || data->IsEmpty()) {
    ShowMessage(GetLangText(u"s_nothing_found", 0));
    return;
  }
  if (view != nullptr && view->ColumnCount() == 0) {
    AddFieldsToCXGridView(view, data, true, 0);
    view->OptionsBehavior()->SetIncSearch(true);
    for (int c = 0; c < view->ColumnCount(); ++c)
      if (EventsKeeper != nullptr) view->Columns(c)->OnHeaderClick = TNotifyEvent(EventsKeeper, &TEventsKeeper::GridColumnHeaderClick);
  }
  if (hook != nullptr && hook->SubTableID > 0 && grid != nullptr)
    if (const TTableInfo* base = GetTableInfo(hook->SubTableID)) LoadGridLayoutOf(grid, base->TableName);
  // The columns were fitted to their captions before any row came: the rows found must show whole.
  WidenColumnsToRows(view, kWidestFittedColumn);
  if (auto* splitter = FindOwned<TControl>(FForm, u"splH")) splitter->SetVisible(true);
  if (!wasVisible) {
    int total = 0;
    for (const char16_t* name : {u"splH", u"pnlAllSearchConditions", u"pnlToolBar", u"pnlButtons", u"pnlHeader"})
      if (auto* c = FindOwned<TControl>(FForm, name); Shown(c)) total += c->Height();
    list->SetVisible(true);
    if (TWinControl* parent = list->Parent()) parent->SetHeight(std::max(FForm->Height() - total, 150));
  }
  if (auto* focusable = dynamic_cast<TWinControl*>(list); focusable != nullptr && focusable->CanFocus())
    FForm->FocusControl(focusable);
}

void TSelector::ClearButtonClick(TObject* Sender) {
  if (FLinkPageActive) return;
  auto* button = dynamic_cast<TComponent*>(Sender);
  ClearConditions(button != nullptr && button->Owner() != nullptr ? button->Owner() : FForm);
}
