// The conditions of a table's search window, kept in the table's section of the layout ini file
// and offered again the next time; a preset packet from the caller ticks, fills and locks rows.

#include "Selector/Selector.h"
#include "Selector/SearchNames.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <cmath>
#include <memory>

using namespace selector;

namespace {

// The value editors' name endings and the keys they are kept under.
struct Ending {
  const char16_t* name;
  const char16_t* key;
};
// Checked in order against the end of the name. A field may have a control for more than one
// ending, so a range keeps its two bounds under separate keys.
constexpr Ending kEndings[] = {{u"_Search", u".SearchValue"}, {u"_Beg", u".BegValue"}, {u"_End", u".EndValue"}};

// "dtiF_Beg_Simple" after its prefix: F, the key of its ending and S.
bool SplitValueName(const String& rest, String& F, const char16_t*& key, String& S) {
  String body;
  // The suffix comes off first, because the ending sits before it and the test below looks at the
  // end of the name.
  SplitSuffix(rest, body, S);
  for (const Ending& e : kEndings)
    if (EndsWith(body, e.name)) {
      // Cuts the matched ending: "Price_Beg" is 9 characters less 4, which leaves "Price".
      F = body.substr(0, body.size() - std::char_traits<char16_t>::length(e.name));
      key = e.key;
      return true;
    }
  // F and key are left as they came in, although S is already set, so callers must skip the
  // control on false.
  return false;
}

// The part of a row a control's name makes it (the prefixes exclude one another); the control's
// class only confirms it. Told first, so that the window's thousands of other components cost a
// comparison of names each, not a cast through the classes.
enum class RowPart { None, Switch, Kinds, Text, Value, Picker, Lookup };

RowPart PartOf(const String& name) {
  if (StartsWith(name, u"Enabled_")) return RowPart::Switch;
  if (StartsWith(name, u"pke")) return RowPart::Kinds;
  if (StartsWith(name, u"edt")) return RowPart::Text;
  if (StartsWith(name, u"dti") || StartsWith(name, u"spn") || StartsWith(name, u"cur")) return RowPart::Value;
  if (StartsWith(name, u"bdt")) return RowPart::Picker;
  if (StartsWith(name, u"dle")) return RowPart::Lookup;
  return RowPart::None;
}

// Reads the box as it stands in the window, not the saved entry. A row without a box counts as
// unticked, so its saved value is not brought back.
bool Ticked(const TComponent* window, const String& name) {
  auto* c = FindOwned<TcxCheckBox>(window, u"Enabled_" + name);
  return c != nullptr && c->Checked();
}

// Invariant format keeps the stored number independent of the user's regional decimal separator.
String FloatText(double value) { return FloatToStr(value, TFormatSettings::Invariant()); }

}  // namespace

// The name's prefix decides which cast is tried first. If the class does not bear the prefix out,
// the control is tried as the three classes in turn. A null or foreign control gives an empty
// result, which callers test before using it.
TValueEditor selector::ValueEditorOf(TComponent* c, std::u16string_view name) {
  TValueEditor v;
  if (c == nullptr) return v;
  if (StartsWith(name, u"dti") && (v.date = dynamic_cast<TcxDateEdit*>(c)) != nullptr) return v;
  if (StartsWith(name, u"spn") && (v.spin = dynamic_cast<TcxSpinEdit*>(c)) != nullptr) return v;
  if (StartsWith(name, u"cur") && (v.money = dynamic_cast<TcxCurrencyEdit*>(c)) != nullptr) return v;
  // Each assignment ends the chain once its cast succeeds, so no more than one of the three
  // pointers is set.
  if ((v.date = dynamic_cast<TcxDateEdit*>(c)) == nullptr && (v.spin = dynamic_cast<TcxSpinEdit*>(c)) == nullptr)
    v.money = dynamic_cast<TcxCurrencyEdit*>(c);
  return v;
}

// Walks the window's components and writes each recognised one to the table's section, under an
// entry made from the control's name. Values are written whether or not their row is ticked; it is
// the restore that asks for the tick. Without a known table or the page control nothing is
// written.
void TSelector::SaveSearchConditions(TComponent* window) {
  THookData* hook = FindHookData(window);
  const TTableInfo* info = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  auto* pages = FindOwned<TcxPageControl>(window, u"SearchPageControl");
  if (info == nullptr || pages == nullptr) return;
  const String activePage = pages->ActivePage() != nullptr ? pages->ActivePage()->Name() : String();
  // 1 is the simple sheet, 2 the standard one, and 0 another or none, in which case the focus is
  // not moved below.
  const int sheet = SameText(activePage, u"SimpleTabSheet") ? 1 : SameText(activePage, u"StandartTabSheet") ? 2 : 0;
  const String& section = info->TableName;
  TMemIniFile* ini = GetLayoutIniFile();
  auto* form = dynamic_cast<TCustomForm*>(window);
  for (int i = 0; i < window->ComponentCount(); ++i) {
    TComponent* c = window->Components(i);
    const String& name = c->Name();
    const RowPart part = PartOf(name);
    if (part == RowPart::None) continue;
    // The cast is made just for the part the name promises. A control with a matching prefix but
    // another class falls through the whole chain and is ignored.
    if (auto* sw = part == RowPart::Switch ? dynamic_cast<TcxCheckBox*>(c) : nullptr) {
      // A preset locks the switches it sets, so a read-only tick is not the user's choice, and the
      // entry saved earlier stays as it was.
      if (sw->Properties()->ReadOnly()) continue;
      // The focus leaves the editor being typed into, so that its text is taken.
      if (form != nullptr && form->Active() && sheet != 0 && EndsWith(name, kSimpleSuffix) == (sheet == 1) &&
          sw->CanFocus())
        form->FocusControl(sw);
      // Drops the 8 characters of "Enabled_" and keeps the suffix, so the same field has a
      // separate tick on each sheet.
      ini->WriteInteger(section, name.substr(8) + u".Checked", sw->Checked() ? 1 : 0);
    } else if (auto* kinds = part == RowPart::Kinds ? dynamic_cast<TcxComboBox*>(c) : nullptr) {
      const String N = name.substr(3);
      const auto type = FFieldDataTypes.find(N);
      // Fields of type 1 are stored with kind 0 whatever the box shows; the others store the
      // selected index.
      const bool text = type != FFieldDataTypes.end() && type->second == 1;
      ini->WriteInteger(section, N + u".SearchType", text ? 0 : kinds->ItemIndex());
    } else if (auto* edit = part == RowPart::Text ? dynamic_cast<TcxTextEdit*>(c) : nullptr) {
      ini->WriteString(section, name.substr(3) + u".Value", edit->Text());
    } else if (const TValueEditor editor = part == RowPart::Value ? ValueEditorOf(c, name) : TValueEditor(); editor) {
      String F, S;
      const char16_t* key = nullptr;
      if (!SplitValueName(name.substr(3), F, key, S)) continue;
      // The ending's key moves behind the suffix: without a suffix, "dtiOpened_Beg" becomes
      // "Opened.BegValue". The restore builds the same name, so the two must change together.
      const String ident = F + S + key;
      if (TcxDateEdit* d = editor.date) {
        // A cleared date is stored as empty text, not as the number behind NullDate.
        ini->WriteString(section, ident, d->Date() == NullDate ? String() : FloatText(d->Date()));
      } else if (TcxSpinEdit* n = editor.spin) {
        const Variant v = n->Value();
        // An empty box is stored as 0, and a fraction is cut off: 7.9 becomes 7.
        ini->WriteInteger(section, ident, v.IsNull() ? 0 : static_cast<int>(v.AsDouble()));
      } else {
        // Amounts keep their fraction (a whole number would search for another amount).
        ini->WriteFloat(section, ident, editor.money->Value());
      }
    } else if (auto* picker = part == RowPart::Picker ? dynamic_cast<TcxButtonEdit*>(c) : nullptr) {
      const String N = name.substr(3);
      // A picker needs its id and its shown text, since the restore puts both back without looking
      // the record up. The table id is added when the picker has a link.
      ini->WriteFloat(section, N + u".IDValue", GetButtonEditValue(picker));
      ini->WriteString(section, N + u".TextValue", picker->Text());
      if (FButtonEditLinks != nullptr)
        if (const TCreatedButtonEditLink* link = FButtonEditLinks->Find(picker))
          ini->WriteFloat(section, N + u".TableIDValue", link->SecondValue);
    } else if (auto* lookup = part == RowPart::Lookup ? dynamic_cast<TcxLookupComboBox*>(c) : nullptr) {
      const String N = name.substr(3);
      const Variant v = lookup->EditValue();
      // A value left behind an empty text does not count. It is stored as id 0, which makes the
      // restore try to preselect the first item.
      const bool has = !lookup->Text().empty() && !v.IsNull() && !v.IsEmpty();
      ini->WriteFloat(section, N + u".IDValue", has ? v.AsDouble() : 0);
      ini->WriteString(section, N + u".TextValue", lookup->Text());
    }
  }
  // The entries above change the ini file in memory; this one call writes them to disk together.
  ini->UpdateFile();
}

// Fills each row from the ini file first and from the preset second, so the preset wins where both
// have a value. Preset entries for switches and value editors are looked up without the sheet
// suffix, so one entry serves the field on both sheets. The other parts are looked up by the full
// rest of the name.
void TSelector::RestoreSearchConditions(TComponent* window) {
  THookData* hook = FindHookData(window);
  const TTableInfo* info = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  if (info == nullptr) return;
  const String section = info->TableName;
  TMemIniFile* ini = GetLayoutIniFile();
  // The packer works on a local copy, which leaves FPresetPacket itself unchanged.
  AnsiString presetText = FPresetPacket;
  TPacker preset(&presetText);
  preset.AutoUpdate = false;
  // Without a preset no row asks it (a preset that did not read still raises at the first row).
  const bool anyPreset = preset.Count() > 0 || !preset.ErrorText().empty();
  auto has = [&](const String& key) { return anyPreset && preset.Exists(key); };
  // A preset entry counts when it is there and not empty.
  auto counts = [&](const String& key) { return has(key) && !preset.IsEmpty(key); };
  // The panel height is set inside this block too, so an entry that raises also leaves the panel
  // as it was.
  try {
    // The order of the components matters: an editor asks for its row's tick through Ticked, so
    // the row's switch has to be restored before its editors are reached.
    for (int i = 0; i < window->ComponentCount(); ++i) {
      TComponent* c = window->Components(i);
      const String& name = c->Name();
      const RowPart part = PartOf(name);
      if (part == RowPart::None) continue;
      if (auto* sw = part == RowPart::Switch ? dynamic_cast<TcxCheckBox*>(c) : nullptr) {
        const String N = name.substr(8);
        String F, S;
        SplitSuffix(N, F, S);
        sw->SetChecked(ini->ReadInteger(section, N + u".Checked", 0) != 0);
        // A preset of 0 counts as well: it unticks the row and locks it that way.
        if (counts(F + u".Checked")) {
          sw->SetChecked(preset.GetInteger(F + u".Checked") > 0);
          sw->Properties()->SetReadOnly(true);
        }
      } else if (auto* kinds = part == RowPart::Kinds ? dynamic_cast<TcxComboBox*>(c) : nullptr) {
        const String N = name.substr(3);
        // A kind the box does not offer now (the external systems find by equality only) is equality.
        const int saved = ini->ReadInteger(section, N + u".SearchType", 0);
        kinds->SetItemIndex(saved < kinds->Properties()->Items()->Count() ? saved : 0);
        if (counts(N + u".SearchType")) {
          kinds->SetItemIndex(preset.GetInteger(N + u".SearchType"));
          kinds->Properties()->SetReadOnly(true);
        }
      } else if (auto* edit = part == RowPart::Text ? dynamic_cast<TcxTextEdit*>(c) : nullptr) {
        const String N = name.substr(3);
        if (Ticked(window, N)) edit->SetText(ini->ReadString(section, N + u".Value", String()));
        // Asks for presence alone, so an empty preset text clears the box and locks it.
        if (has(N + u".Value")) {
          edit->SetText(preset.GetString(N + u".Value"));
          edit->Properties()->SetReadOnly(true);
        }
      } else if (const TValueEditor editor = part == RowPart::Value ? ValueEditorOf(c, name) : TValueEditor(); editor) {
        String F, S;
        const char16_t* key = nullptr;
        if (!SplitValueName(name.substr(3), F, key, S)) continue;
        const bool on = Ticked(window, F + S);
        auto* e = static_cast<TcxCustomEdit*>(c);
        if (TcxDateEdit* d = editor.date) {
          if (on) {
            // A missing entry defaults to today.
            const String text = ini->ReadString(section, F + S + key, FloatText(Date()));
            double day = 0;
            // The whole part is the day, so 45000.75 gives 45000 and the time is dropped. Text
            // that does not parse gives today.
            d->SetDate(TryStrToFloatAnySeparator(text, day) ? std::floor(day) : Date());
          }
          // An empty preset entry is meaningful for a date: it clears the editor. For the number
          // editors below it is passed over.
          if (has(F + key)) {
            if (preset.IsEmpty(F + key))
              d->SetDate(NullDate);
            else
              d->SetDate(preset.GetDateTime(F + key));
          }
        } else if (TcxSpinEdit* n = editor.spin) {
          if (on) n->SetValue(Variant(ini->ReadInteger(section, F + S + key, 0)));
          if (counts(F + key)) n->SetValue(Variant(preset.GetInteger(F + key)));
        } else if (TcxCurrencyEdit* m = editor.money) {
          if (on) m->SetValue(ini->ReadFloat(section, F + S + key, 0));
          if (counts(F + key)) m->SetValue(preset.GetDouble(F + key));
        }
        // Repeats the test under which the value was set above, so an editor is locked exactly
        // when the preset decided its value.
        const bool presetTouches = editor.date != nullptr ? has(F + key) : counts(F + key);
        if (presetTouches) e->Properties()->SetReadOnly(true);
      } else if (auto* picker = part == RowPart::Picker ? dynamic_cast<TcxButtonEdit*>(c) : nullptr) {
        const String N = name.substr(3);
        // Shared by the saved and the preset values. When both apply it runs twice, and the second
        // run replaces the text and id of the first.
        auto apply = [&](const String& text, double id, bool hasTable, double table) {
          picker->SetText(text);
          SetButtonEditValue(picker, -1, id);
          // A filled picker becomes read-only even when the value comes from the ini file, so the
          // text cannot be typed away from the id behind it.
          if (!text.empty()) {
            picker->Properties()->SetReadOnly(true);
            picker->Properties()->SetHideCursor(true);
          }
          if (!hasTable || FButtonEditLinks == nullptr) return;
          // The table id goes to this picker's link if that link is flagged SecondValueNegative; a
          // link without the flag keeps the table it has.
          for (int l = 0; l < FButtonEditLinks->Count(); ++l)
            if (TCreatedButtonEditLink* link = FButtonEditLinks->Items(l); link->Edit == picker && link->SecondValueNegative) {
              link->SecondValue = table;
              break;
            }
        };
        // A saved row passes its table id on in every case, with -1 when none was stored.
        if (Ticked(window, N))
          apply(ini->ReadString(section, N + u".TextValue", String()), ini->ReadFloat(section, N + u".IDValue", 0), true,
                ini->ReadFloat(section, N + u".TableIDValue", -1));
        // The preset changes the link's table just when it names one; otherwise the table set
        // above stays.
        if (counts(N + u".IDValue"))
          apply(preset.GetString(N + u".TextValue"), preset.GetDouble(N + u".IDValue"), counts(N + u".TableIDValue"),
                preset.GetDouble(N + u".TableIDValue"));
      } else if (auto* lookup = part == RowPart::Lookup ? dynamic_cast<TcxLookupComboBox*>(c) : nullptr) {
        const String N = name.substr(3);
        auto apply = [&](const String& text, double id) {
          lookup->SetText(text);
          lookup->SetEditValue(Variant(id));
          // Id 0 means nothing was chosen, so the first item may take its place, depending on the
          // field.
          if (id == 0) PreselectFirstLookupItem(lookup);
        };
        if (Ticked(window, N))
          apply(ini->ReadString(section, N + u".TextValue", String()), ini->ReadFloat(section, N + u".IDValue", 0));
        if (counts(N + u".IDValue")) {
          apply(preset.GetString(N + u".TextValue"), preset.GetDouble(N + u".IDValue"));
          lookup->Properties()->SetReadOnly(true);
        }
      }
    }
    if (auto* bottom = FindOwned<TControl>(window, u"pnlBottom")) {
      auto* form = dynamic_cast<TControl*>(window);
      const int H = form != nullptr ? form->Height() : 0;
      int height = bottom->Height();
      const int percent = ini->ReadInteger(section, u"pnlBottomPercentHeight", -1);
      // Without a saved percentage the panel's present height goes through the limits below, and
      // the -1 is not used.
      if (ini->ValueExists(section, u"pnlBottomPercentHeight"))
        height = static_cast<int>(std::trunc(percent * H * 0.01));
      // The limits apply in this order and the last one wins. At H = 600 a saved 80 percent gives
      // 480, is cut to 420 by the 0.7 limit and then to 350, leaving 250 for the rest of the
      // window. In a low window the last limit can go below a fifth: H = 300 gives 50.
      if (height < H / 5) height = H / 5;
      if (height > H * 0.7) height = static_cast<int>(std::trunc(H * 0.7));
      if (height > H - 250) height = H - 250;
      bottom->SetHeight(height);
    }
  } catch (const std::exception&) {
    // A damaged entry ends the restore; the rows after it keep what they had.
  }
}

// Saves the grid's layout under the table's name, then drops the links of the window's button
// edits while those edits still exist. Links left in the list would point at freed controls.
void TSelector::SearchWindowClose(TObject* Sender, TCloseAction& Action) {
  (void)Sender;
  THookData* hook = FindHookData(FForm);
  const TTableInfo* info = hook != nullptr ? GetTableInfo(hook->TableId) : nullptr;
  if (info != nullptr)
    if (auto* grid = FindOwned<TcxGrid>(FForm, u"grdMain")) SaveGridLayoutOf(grid, info->TableName);
  if (FForm != nullptr)
    for (int i = 0; i < FForm->ComponentCount(); ++i)
      if (auto* edit = dynamic_cast<TcxButtonEdit*>(FForm->Components(i))) RemoveButtonEditLink(edit);
  // The form is freed after this handler returns, so it can still be used up to here.
  Action = caFree;
}

// Removes every link to the given edit. The edit is compared by address, and nothing happens if it
// has none.
void TSelector::RemoveButtonEditLink(TComponent* edit) {
  if (FButtonEditLinks == nullptr) return;
  // Runs backwards because a deletion shifts the later items down, and a forward loop would skip
  // the one after it.
  for (int i = FButtonEditLinks->Count() - 1; i >= 0; --i)
    if (FButtonEditLinks->Items(i)->Edit == edit) FButtonEditLinks->Delete(i);
}

// Selects the first item of the lookup's list for fields whose NullableTypeId is 1 or 3. For other
// fields, or when the list is closed, empty or has no key field, the edit keeps its value.
void TSelector::PreselectFirstLookupItem(TComponent* edit) {
  auto* lookup = dynamic_cast<TcxLookupComboBox*>(edit);
  if (lookup == nullptr) return;
  String F, S;
  // Drops the 3-character prefix and the sheet suffix, since the metadata knows the field by its
  // bare name.
  SplitSuffix(lookup->Name().substr(3), F, S);
  THookData* hook = FindHookData(lookup->Owner());
  const TFldInfo* field = hook != nullptr ? GetFieldInfoByName(F, hook->TableId) : nullptr;
  if (field == nullptr || (field->NullableTypeId != 1 && field->NullableTypeId != 3)) return;
  TDataSource* source = lookup->Properties()->ListSource();
  TDataSet* list = source != nullptr ? source->DataSet() : nullptr;
  if (list == nullptr || !list->Active()) return;
  // Moves the list's own cursor, because the key is read from the current record.
  list->First();
  if (list->IsEmpty()) return;
  TField* key = list->FindField(lookup->Properties()->KeyFieldNames());
  if (key != nullptr) lookup->SetEditValue(Variant(utils::FieldNumber(key)));
}
