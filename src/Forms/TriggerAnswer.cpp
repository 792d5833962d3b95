// A system trigger's answer applied to its window, in a fixed order: the message, field values,
// editor and detail-grid properties, tidy tabs, returned rows (own, ancestors, dynamic links,
// environment), client commands and the menu result. And the mirror on the request side: the
// current state of the same editors and panels under the same keys.

#include "Forms/ChangesTracer.h"

#include "App/GridUtils.h"
#include "Forms/FormCreator.h"
#include "Forms/FormCreatorXml.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Forms/Systemtriggercommandmanager.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEdit.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/ImgList.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/TypInfo.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

namespace {

// A length beyond that of a control or data set name, so Copy returns everything from the start
// position on.
constexpr std::ptrdiff_t kToEnd = 1 << 30;
// These hints also store state: a detail panel whose edit button shows kViewHint counts as
// read-only, both when a later answer is applied and when the panel's state is packed. Changing
// the hint elsewhere changes that state.
constexpr const char16_t* kViewHint = u"Просмотр";
constexpr const char16_t* kChangeHint = u"Изменить";
constexpr const char16_t* kExecutionResult = u"System_Trigger_Execution_Result_Bool";
inline constexpr const char16_t* kRowNotFound = u"Запись не нашел и это не инсерт!!!";

using rtl::StartsWith;

// An entry that is present but empty counts as not named, so it changes nothing.
bool HasEntry(TPacker* p, const String& key) { return p->Exists(key) && !p->IsEmpty(key); }

// The editor-properties object, when the control is one of the editors.
TcxCustomEditProperties* EditorProperties(TControl* control) {
  auto* edit = dynamic_cast<TcxCustomEdit*>(control);
  return edit != nullptr ? edit->Properties() : nullptr;
}

// Null for a control that is not a button edit, and for one without buttons.
TcxEditButton* FirstButton(TControl* control) {
  auto* edit = dynamic_cast<TcxCustomButtonEdit*>(control);
  if (edit == nullptr) return nullptr;
  TcxEditButtons* buttons = edit->Properties()->Buttons();
  return buttons->Count() > 0 ? buttons->Items(0) : nullptr;
}

// Methods and object-valued properties are ruled out because the callers read and write the
// property as a plain Boolean.
bool HasPublished(TControl* control, const char16_t* name) {
  const vcl::TPropInfo* info = GetPropInfo(control, name);
  return info != nullptr && info->Kind != vcl::TTypeKind::Method && info->Kind != vcl::TTypeKind::Class;
}

// A detail-grid panel's tool buttons.
struct TPanelButtons {
  TcxButton* add = nullptr;
  TcxButton* addExisting = nullptr;
  TcxButton* edit = nullptr;
  TcxButton* del = nullptr;
  TcxButton* view = nullptr;

  // For the grid DynamicGRD12 the add button is btnDynamicGRD12AddButton. A button the panel lacks
  // stays null, so test the pointer before use.
  TPanelButtons(TComponent* owner, const String& grid) {
    add = FindOwned<TcxButton>(owner, u"btn" + grid + u"AddButton");
    addExisting = FindOwned<TcxButton>(owner, u"btn" + grid + u"AddExistsButton");
    edit = FindOwned<TcxButton>(owner, u"btn" + grid + u"EditButton");
    del = FindOwned<TcxButton>(owner, u"btn" + grid + u"DelButton");
    view = FindOwned<TcxButton>(owner, u"btn" + grid + u"ViewButton");
  }
};

// One pixel less than the bottom edge, so stacked buttons share a border line: top 10 and height
// 25 give 34.
int Below(TControl* c) { return c->Top() + c->Height() - 1; }

// The table view of a detail grid: its own named view, else the grid's first.
TcxGridTableView* PanelView(TComponent* owner, TcxGrid* grid, const String& ref) {
  if (auto* view = FindOwned<TcxGridTableView>(owner, u"DynamicGRDV" + ref)) return view;
  if (grid != nullptr && grid->ViewCount() > 0) return dynamic_cast<TcxGridTableView*>(grid->Views(0));
  return nullptr;
}

String ColumnField(TcxGridColumn* column) {
  return column->DataBinding() != nullptr ? column->DataBinding()->FieldName() : String();
}

// A string field accepts a value of another type as text. Other fields take just their own type.
bool CopyableField(TField* target, TField* source) {
  return target->DataType() == ftString || target->DataType() == ftWideString ||
         target->DataType() == source->DataType();
}

// How the returned rows find their row in a window data set: a window without form controller
// looks the key up as text and tells of a row it lacks; one with a controller looks it up as a
// number and passes such a row over.
enum class TKeyLookup { AsText, AsNumber };

// Writes returned rows into a window data set: "D" deletes the row with the key, "I" appends, "R"
// appends when the key is missing, any other kind edits the row with the key. A field is copied
// only where the target can hold it, so a column the server typed otherwise does not stop the rows
// half written. The traced record, when there is one, learns the keys: "R" adds, others remove.
void ApplyReturnedRows(TDataSet* rows, TField* kind, TDataSet* target, TField* targetKey, TTracingDataSet* traced,
                       TKeyLookup lookup) {
  const String keyField = targetKey->FieldName();
  TField* rowKey = rows->FindField(keyField);
  for (rows->First(); !rows->Eof(); rows->Next()) {
    const String change = UpperCase(kind->AsString());
    // A missing or null key column is looked up as key 0.
    const double key = rowKey == nullptr || rowKey->IsNull() ? 0 : rowKey->AsFloat();
    const bool found = lookup == TKeyLookup::AsText ? target->Locate(keyField, FloatToStr(key), TLocateOptions())
                                                    : target->Locate(keyField, key, TLocateOptions());
    // "I" and "R" may go on without a match because they can append. A "D" or an edit has nothing
    // to work on, so its row is skipped.
    if (!found && change != u"I" && change != u"R") {
      if (lookup == TKeyLookup::AsText) ShowMessage(kRowNotFound);
      continue;
    }
    if (change == u"D") {
      target->Delete();
      // After the delete the cursor is on another record, so the key comes from the returned row
      // and not from the target.
      if (traced != nullptr) traced->RemoveRecordID(key);
      continue;
    }
    // "I" appends even when the key is already there, while "R" with a known key edits that row.
    if (change == u"I" || !found)
      target->Append();
    else
      target->Edit();
    for (int f = 0; f < target->FieldCount(); ++f) {
      TField* field = target->Fields()->Fields(f);
      // RECID is the memory data set's own row number and must not be taken from the returned
      // rows.
      if (SameText(field->FieldName(), u"RECID")) continue;
      TField* source = rows->FindField(field->FieldName());
      if (source != nullptr && CopyableField(field, source)) field->SetValue(source->Value());
    }
    target->Post();
    if (traced != nullptr) {
      // The key is read from the posted row, so the tracer gets what the data set really holds,
      // even when the key column was not copied.
      const double stored = targetKey->IsNull() ? 0 : targetKey->AsFloat();
      if (change == u"R")
        traced->AddRecordID(stored);
      else
        traced->RemoveRecordID(stored);
    }
  }
}

// Whether the answer names anything under the prefix: a form of the tree it names nothing of is
// left as it is.
bool NamesPrefix(TPacker* answer, const String& prefix) {
  // Both sides are upper-cased, so the case of the names does not matter.
  const String upper = UpperCase(prefix);
  for (int i = 0; i < answer->Count(); ++i)
    if (StartsWith(UpperCase(answer->ParameterAt(i)->Name), upper)) return true;
  return false;
}

// Writes an answer into a form of the tree. The answer changes only what it names: a record's
// defaults are not written again over what the user typed, and the record's read-only state stays
// as it is unless the answer names it.
void SowAnswer(TSowerReaper* reaper, TComponent* form, TPacker* answer, bool* readOnly, bool* readOnlyChanged,
               const String& prefix, bool applyDirectives, double tableId, const TCustomMinder* minder) {
  // The marker and the read-only entry are lent to the answer for one call. They are taken out
  // again on success and on an exception, because the same answer is then sown into other forms
  // and searched for the names it holds. Entries the server sent itself are kept.
  const bool marked = answer->Exists(kExecutionResult);
  if (!marked) answer->AddInteger(kExecutionResult, 1);
  const String readOnlyKey = prefix + GetPrimaryKeyField(tableId) + u".ReadOnly";
  const bool named = HasEntry(answer, readOnlyKey);
  // The form's present mode is put in as if the answer had named it, so the sowing finds the state
  // the form already has. With the prefix "ParentForm1." and the key field ORDER_ID the entry is
  // "ParentForm1.ORDER_ID.ReadOnly", and it is 1 when FormMode is 1.
  if (!named && minder != nullptr) answer->AddInteger(readOnlyKey, minder->State().FormMode == 1 ? 1 : 0);
  try {
    reaper->Sow(form, answer, readOnly, readOnlyChanged, prefix, applyDirectives, tableId);
  } catch (...) {
    if (!named && minder != nullptr) answer->Delete(readOnlyKey);
    if (!marked) answer->Delete(kExecutionResult);
    throw;
  }
  if (!named && minder != nullptr) answer->Delete(readOnlyKey);
  if (!marked) answer->Delete(kExecutionResult);
}

}  // namespace

// Messages are processed between the steps, so controls and data sets may vanish while the answer
// is being applied. The methods called here therefore work with indexes and check them again. The
// rows argument is a work area, refilled for each returned table. The result is true whatever the
// answer holds.
bool TChangesTracer::ApplyTriggerAnswer(TPacker* answer, TObject* sender, TdxCustomMemData* rows) {
  const String message = answer->GetString(u"ShowMessage");
  // In the text entries read by this method, "-" means the same as an empty text: nothing to do.
  if (!message.empty() && message != u"-")
    Application->MessageBox(message, GetLangText(u"trigger_message", 0), MB_OK | MB_ICONINFORMATION);
  Application->ProcessMessages();

  // Owner decides the path: with a form controller the whole tree of forms can be changed, without
  // one just this tracer's data sets.
  auto* minder = Owner() != nullptr && Owner()->Name() == u"Minder" ? dynamic_cast<TCustomMinder*>(Owner()) : nullptr;
  bool readOnly = false;
  bool readOnlyChanged = false;
  auto* control = dynamic_cast<TControl*>(sender);
  // A sender that is not a control, or is null, falls back to the window that owns the form
  // controller.
  TComponent* window = control != nullptr ? control->Owner() : (minder != nullptr ? minder->Owner() : nullptr);
  if (SowerReaper != nullptr && answer->Count() > 0 && window != nullptr) {
    // The window's own handlers fire as values land; the re-entry mark keeps them from calling again.
    SowAnswer(SowerReaper, minder != nullptr ? minder->Owner() : window, answer, &readOnly, &readOnlyChanged,
              String(), false, TableID, minder);
  }
  Application->ProcessMessages();
  // Sowing has filled both flags by now. They extend a change of the record's read-only state to
  // the single controls and detail panels.
  ApplyTriggerProperties(answer, readOnlyChanged, readOnly);
  HideEmptyTabs(Owner());
  Application->ProcessMessages();
  if (minder == nullptr)
    ApplyOwnRows(answer, rows);
  else
    ApplyTreeRows(answer, rows);

  // Commands run after the rows are written, so a command that refreshes or opens something meets
  // the updated data.
  const String commands = answer->GetString(u"SystemTriggerCommands");
  if (!commands.empty() && commands != u"-")
    ExecuteSystemTriggerCommands(commands, minder, sender);

  MenuResultText = answer->GetString(u"MenuResultText");
  // Reset first, so the value from an earlier answer does not survive one without a menu result.
  MenuResultValue = 0;
  if (!MenuResultText.empty() && MenuResultText != u"-") MenuResultValue = answer->GetDouble(u"MenuResultValue");
  return true;
}

void TChangesTracer::ApplyTriggerProperties(TPacker* answer, bool readOnlyChanged, bool readOnly) {
  // The primary key field stands for the form itself: for a table with the key ORDER_ID,
  // "ORDER_ID.Caption" is the window title.
  const String captionKey = GetPrimaryKeyField(TableID) + u".Caption";
  if (HasEntry(answer, captionKey)) {
    TComponent* target = Owner();
    if (target != nullptr && target->Name() == u"Minder") target = target->Owner();
    if (auto* form = dynamic_cast<TControl*>(target)) form->SetCaption(answer->GetString(captionKey));
  }

  for (std::size_t i = 0; i < Controls.size(); ++i) {
    Application->ProcessMessages();
    // Processing messages may have shortened the list, so the index is checked again before use.
    if (i >= Controls.size()) break;
    TControl* control = Controls[i]->Control;
    if (control == nullptr) continue;
    // Positions count from 1, so this drops a three-character prefix: edtPRICE gives PRICE, the
    // name the answer uses.
    const String field = Copy(control->Name(), 4, kToEnd);
    // A change of the record's state reaches each control, even one the answer does not name.
    const bool setReadOnly = readOnlyChanged || HasEntry(answer, field + u".ReadOnly");
    const bool setVisible = HasEntry(answer, field + u".Visible");
    const bool setColour = HasEntry(answer, field + u".Color");
    const bool setHint = HasEntry(answer, field + u".Hint");
    const bool setFilter = HasEntry(answer, field + u".Filter") && MayLoadLookupData(TableID, field);
    const bool setCaption = HasEntry(answer, field + u".Caption");
    if (!(setReadOnly || setVisible || setColour || setHint || setFilter || setCaption)) continue;
    TComponent* owner = control->Owner();
    auto* label = FindOwned<TLabel>(owner, u"l" + field);
    // The label's parent is taken as the row panel. Without a label there is no row, and hint,
    // colour and caption are left alone.
    TWinControl* row = label != nullptr ? label->Parent() : nullptr;

    if (setFilter) {
      if (auto* combo = dynamic_cast<TcxCustomLookupComboBox*>(control)) {
        bool sendRows = combo->Tag() == 4;
        TDataSource* source = combo->Properties()->ListSource();
        if (source != nullptr) {
          TDataSet* list = source->DataSet();
          // A list named MDDIR is a shared directory, and loading filtered rows into it would
          // change it for its other users. The combo gets a data set of its own, owned by the
          // control's owner, and later filters reuse it.
          if (list == nullptr || Pos(u"MDDIR", UpperCase(list->Name())) > 0) {
            list = new TdxMemDataFast(owner);
            source->SetDataSet(list);
            sendRows = false;
          }
          LoadLookupData(TableID, field, answer->GetString(field + u".Filter"), sendRows, list);
        }
      }
    }
    if (setHint && row != nullptr) {
      row->SetShowHint(true);
      row->SetHint(answer->GetString(field + u".Hint"));
    }
    if (setCaption && label != nullptr) {
      const int before = label->Height();
      label->SetCaption(answer->GetString(field + u".Caption"));
      // The label may wrap to more lines with the new text. Growing from 13 to 26 makes the row 18
      // higher and moves the panels by the same 18. A label that shrinks leaves the row as it is.
      const int grown = label->Height() - before;
      if (grown > 0 && row != nullptr) {
        row->SetHeight(row->Height() + grown + 5);
        ShiftRowPanels(label, grown + 5, TableID);
      }
    }
    if (setColour && row != nullptr) row->SetColor(static_cast<TColor>(answer->GetInteger(field + u".Color")));
    if (setVisible) {
      // An exception ends the work on this property alone, so one unusable value does not stop the
      // remaining controls.
      try {
        const bool visible = answer->GetInteger(field + u".Visible") == 1;
        control->SetVisible(visible);
        TWinControl* parent = control->Parent();
        // The label remembers whether the row is shown. Comparing with it keeps a repeated answer
        // from shifting the panels twice: hiding a row of height 30 moves them by -30 once, and
        // showing it again by 30.
        if ((parent == nullptr || parent->Visible() != visible) && label != nullptr && label->Visible() != visible) {
          const int height = row != nullptr ? row->Height() : 0;
          ShiftRowPanels(label, visible ? height : -height, TableID);
          label->SetVisible(visible);
          if (row != nullptr && StartsWith(row->Name(), u"DynamicPanel")) row->SetVisible(visible);
          if (visible && control->Width() > 600) control->SetWidth(600);
        }
      } catch (const Exception&) {
      }
    }
    if (setReadOnly) {
      try {
        // A read-only record wins: an entry of 0 for a single field does not unlock it.
        const bool value = readOnly || answer->GetInteger(field + u".ReadOnly") == 1;
        // An editor that publishes ReadOnly is set directly. For the others the properties object
        // is used, and the colour and the button have to be changed here as well.
        if (HasPublished(control, u"ReadOnly")) {
          SetPropValue(control, u"ReadOnly", value);
        } else if (TcxCustomEditProperties* properties = EditorProperties(control)) {
          properties->SetReadOnly(value);
          static_cast<TcxCustomEdit*>(control)->Style()->SetColor(
              static_cast<TColor>(value ? kReadOnlyEditorColor : kEditableEditorColor));
          // The button's visibility is also what PutPropertiesToPacket reads back as the state, so
          // the two must change together.
          if (TcxEditButton* button = FirstButton(control)) button->SetVisible(!value);
        }
      } catch (const Exception&) {
      }
    }
  }

  auto* images = FindOwned<TCustomImageList>(MetadataModule, u"ButtonImages");
  for (std::size_t d = 0; d < DataSets.size(); ++d) {
    Application->ProcessMessages();
    if (d >= DataSets.size()) break;
    TDataSet* dataSet = DataSets[d]->DataSet;
    if (dataSet == nullptr || !StartsWith(dataSet->Name(), u"DynamicMD")) continue;
    // "DynamicMD" has nine characters, so DynamicMD12 gives the reference 12, and its entries
    // begin with "chg_12".
    const String ref = Copy(dataSet->Name(), 10, kToEnd);
    const String key = u"chg_" + ref;
    TComponent* owner = dataSet->Owner();
    if (auto* label = FindOwned<TLabel>(owner, u"lReference" + ref); label != nullptr && HasEntry(answer, key + u".Caption"))
      label->SetCaption(answer->GetString(key + u".Caption"));
    double referenceId = 0;
    // The label's caption is set before this test, so it changes even when the name does not end
    // in the number of a known reference.
    if (!TryStrToFloat(ref, referenceId) || GetTableReference(referenceId) == nullptr) continue;

    auto* grid = FindOwned<TcxGrid>(owner, u"DynamicGRD" + ref);
    if (HasEntry(answer, key + u".Visible") && grid != nullptr) {
      const bool visible = answer->GetInteger(key + u".Visible") == 1;
      // The panels shift just when the state really changes, as with the rows above. The height is
      // that of the panel around the grid.
      if (grid->Visible() != visible) {
        const int height = grid->Parent() != nullptr ? grid->Parent()->Height() : 0;
        ShiftRowPanels(grid, visible ? height : -height, TableID);
        grid->SetVisible(visible);
        if (grid->Parent() != nullptr) grid->Parent()->SetVisible(visible);
      }
    }
    if (grid == nullptr) continue;
    TPanelButtons b(owner, grid->Name());
    bool panelReadOnly = false;
    if (readOnly || HasEntry(answer, key + u".ReadOnly")) {
      panelReadOnly = readOnly || answer->GetInteger(key + u".ReadOnly") == 1;
      if (b.view != nullptr) continue;
      if (b.edit != nullptr) {
        b.edit->SetHint(panelReadOnly ? kViewHint : kChangeHint);
        TBitmap picture;
        picture.SetSize(16, 16);
        if (images != nullptr && GetImageListBitmap(images, panelReadOnly ? 9 : 3, &picture))
          b.edit->Glyph()->Assign(picture);
      }
      // Turning read-only hides these buttons, but turning editable does not show them again. That
      // takes their own ".Visible" entries, handled below.
      if (panelReadOnly)
        for (TcxButton* hidden : {b.add, b.addExisting, b.del})
          if (hidden != nullptr) hidden->SetVisible(false);
    }
    // When the answer leaves the read-only state out, it is recovered from the hint an earlier
    // answer set.
    if (!panelReadOnly && b.edit != nullptr) panelReadOnly = b.edit->Hint() == kViewHint || b.view != nullptr;
    const std::pair<const char16_t*, TcxButton*> keys[] = {
        {u".btnAdd.Visible", b.add}, {u".btnAddE.Visible", b.addExisting}, {u".btnEdit.Visible", b.edit},
        {u".btnDel.Visible", b.del}};
    for (const auto& [suffix, button] : keys) {
      if (!HasEntry(answer, key + suffix) || button == nullptr) continue;
      const bool visible = answer->GetInteger(key + suffix) == 1;
      // On a read-only panel the edit button serves for viewing, so its visibility is left alone.
      // The others are shown just when the entry is 1 and the panel is editable.
      if (button == b.edit) {
        if (!panelReadOnly) button->SetVisible(visible);
      } else {
        button->SetVisible(visible && !panelReadOnly);
      }
    }
    // False means the reference is absent or hidden, or there is no button to move; the button
    // then keeps its place and the caller can try another reference.
    auto stack = [](TcxButton* button, TcxButton* reference) {
      if (button == nullptr || reference == nullptr || !reference->Visible()) return false;
      button->SetTop(Below(reference));
      return true;
    };
    // The order matters, since each position is computed from a button already placed. With an add
    // button at top 0 and heights of 25, edit goes to 24, delete to 48 and add-existing to 72.
    // With edit hidden, delete goes to 24 and add-existing to 48. This first call is the fallback
    // for add-existing when both edit and delete are hidden.
    stack(b.addExisting, b.add);
    stack(b.edit, b.add);
    if (!stack(b.del, b.edit)) stack(b.del, b.add);
    if (!stack(b.addExisting, b.del) && b.add != nullptr && b.add->Visible()) stack(b.addExisting, b.edit);

    if (TcxGridTableView* view = PanelView(owner, grid, ref)) {
      for (int c = 0; c < view->ColumnCount(); ++c) {
        Application->ProcessMessages();
        TcxGridColumn* column = view->Columns(c);
        // The key has the reference and the field name, as in "chg_12.PRICE.Visible".
        const String columnKey = key + u"." + ColumnField(column) + u".Visible";
        if (HasEntry(answer, columnKey)) column->SetVisible(answer->GetInteger(columnKey) == 1);
      }
    }
  }
}

// Writes the keys that ApplyTriggerProperties reads, so a change to a key name or to the way a
// state is stored has to be made in both methods.
void TChangesTracer::PutPropertiesToPacket(TPacker* packet) {
  for (std::size_t i = 0; i < Controls.size(); ++i) {
    Application->ProcessMessages();
    if (i >= Controls.size()) break;
    TControl* control = Controls[i]->Control;
    if (control == nullptr) continue;
    const String field = Copy(control->Name(), 4, kToEnd);
    // Controls whose name does not lead to a field of this table are left out.
    if (GetFieldId(field, TableID) == 0) continue;
    // This value stands when the control has neither a published ReadOnly nor editor properties,
    // or when reading them fails.
    int readOnly = packet->Exists(field + u".ReadOnly") ? 1 : 0;
    int visible = packet->Exists(field + u".Visible") ? 1 : 0;
    if (auto* label = FindOwned<TLabel>(control->Owner(), u"l" + field))
      packet->AddString(field + u".Caption", label->Caption());
    visible = control->Visible() ? 1 : 0;
    try {
      if (HasPublished(control, u"ReadOnly")) {
        readOnly = GetPropValue(control, u"ReadOnly").AsBoolean() ? 1 : 0;
      } else if (TcxCustomEditProperties* properties = EditorProperties(control)) {
        readOnly = properties->ReadOnly() ? 1 : 0;
        // The button outranks the properties object: a hidden button means read-only, as the
        // applying side leaves it.
        if (TcxEditButton* button = FirstButton(control)) readOnly = button->Visible() ? 0 : 1;
      }
    } catch (const Exception&) {
    }
    packet->AddInteger(field + u".ReadOnly", readOnly);
    packet->AddInteger(field + u".Visible", visible);
  }

  for (std::size_t d = 0; d < DataSets.size(); ++d) {
    Application->ProcessMessages();
    if (d >= DataSets.size()) break;
    TDataSet* dataSet = DataSets[d]->DataSet;
    if (dataSet == nullptr || !StartsWith(dataSet->Name(), u"DynamicMD")) continue;
    const String ref = Copy(dataSet->Name(), 10, kToEnd);
    const String key = u"chg_" + ref;
    TComponent* owner = dataSet->Owner();
    if (auto* label = FindOwned<TLabel>(owner, u"lReference" + ref)) packet->AddString(key + u".Caption", label->Caption());
    double referenceId = 0;
    if (!TryStrToFloat(ref, referenceId) || GetTableReference(referenceId) == nullptr) continue;
    auto* grid = FindOwned<TcxGrid>(owner, u"DynamicGRD" + ref);
    // Looks at the control and its direct parent, because showing or hiding a detail changes both.
    // A null control does not count as hidden, so a detail without a grid is reported as visible.
    auto hidden = [](TControl* c) {
      return c != nullptr && (!c->Visible() || (c->Parent() != nullptr && !c->Parent()->Visible()));
    };
    bool shown = !hidden(grid);
    // The named view may sit on a level of another grid. If that grid is hidden, the detail is
    // reported as hidden too.
    if (auto* view = FindOwned<TcxCustomGridView>(owner, u"DynamicGRDV" + ref); view != nullptr && view->Level() != nullptr)
      if (hidden(view->Level()->Control())) shown = false;
    packet->AddInteger(key + u".Visible", shown ? 1 : 0);
    bool panelReadOnly = false;
    if (grid != nullptr) {
      TPanelButtons b(owner, grid->Name());
      // A panel with a view button, or with the view hint on its edit button, is read-only.
      panelReadOnly = b.view != nullptr || (b.edit != nullptr && b.edit->Hint() == kViewHint);
    }
    packet->AddInteger(key + u".ReadOnly", panelReadOnly ? 1 : 0);
    if (TcxGridTableView* view = PanelView(owner, grid, ref)) {
      for (int c = 0; c < view->ColumnCount(); ++c) {
        Application->ProcessMessages();
        TcxGridColumn* column = view->Columns(c);
        packet->AddInteger(key + u"." + ColumnField(column) + u".Visible", column->Visible() ? 1 : 0);
      }
    }
  }
}

void TChangesTracer::HideEmptyTabs(TComponent* component) {
  // The tabs are looked for beside the component, among the components of its owner, so one
  // without an owner has nothing to tidy.
  if (component == nullptr || component->Owner() == nullptr) return;
  TComponent* owner = component->Owner();
  // The layout is renewed before the tabs are judged, and the height is fitted last, when the set
  // of visible tabs is settled.
  if (auto* xml = FindOwned<TFormCreatorXML>(owner, u"FormCreatorXML" + FloatToStr(TableID))) xml->Relayout(nullptr);
  auto* pages = FindOwned<TcxPageControl>(owner, u"pnlPageControl");
  if (pages == nullptr) return;
  for (int p = 0; p < pages->PageCount(); ++p) {
    TcxTabSheet* sheet = pages->Pages(p);
    bool any = false;
    // Visible is the control's own flag and does not depend on the tab. Controls on a hidden tab
    // still count, so the tab comes back once one of them is made visible.
    for (int c = 0; c < sheet->ControlCount() && !any; ++c) any = sheet->Controls(c)->Visible();
    sheet->SetTabVisible(any);
  }
  FitPageControlHeight(pages);
}

void TChangesTracer::ApplyOwnRows(TPacker* answer, TdxCustomMemData* rows) {
  for (int n = 0; n <= 20; ++n) {
    Application->ProcessMessages();
    const String number = IntToStr(n);
    // Tables are numbered without gaps from 0 to at most 20. With Table0, Table1 and Table3 in the
    // answer, reading stops at 2.
    if (!answer->Exists(u"Table" + number + u".TableID")) break;
    TTracingDataSet* traced = nullptr;
    for (const auto& d : DataSets)
      if (d->PacketIndex == n) {
        traced = d.get();
        break;
      }
    // A table without a data set of the same packet index is passed over, and the next number is
    // still tried.
    if (traced == nullptr) continue;
    GetDataSetFromPacket(answer, rows, n, false);
    TField* kind = rows->FindField(u"Sys_Change_Type");
    // Without the change type there is no telling whether a row is to be added, edited or deleted,
    // so the table is skipped.
    if (kind == nullptr) continue;
    TDataSet* target = traced->DataSet;
    target->DisableControls();
    const bool assignTempId = traced->AssignTempID;
    // Switched off while the rows are written, since their keys come from the answer. The old
    // setting returns on both ways out.
    traced->AssignTempID = false;
    try {
      ApplyReturnedRows(rows, kind, target, target->FieldByName(traced->KeyField), traced, TKeyLookup::AsText);
    } catch (...) {
      traced->AssignTempID = assignTempId;
      target->EnableControls();
      target->First();
      throw;
    }
    traced->AssignTempID = assignTempId;
    target->EnableControls();
    target->First();
    Application->ProcessMessages();
  }
}

void TChangesTracer::ApplyTreeRows(TPacker* answer, TdxCustomMemData* rows) {
  // The cast is unchecked: call this only when Owner is a form controller, as ApplyTriggerAnswer
  // has established.
  auto* minder = static_cast<TCustomMinder*>(Owner());
  int i = 1;
  // The direct parent is 1, its parent 2 and so on. The number also advances past forms that are
  // skipped, so it always states the distance. The dot after it keeps "ParentForm1." from matching
  // an entry of ParentForm10.
  for (TCustomMinder* a = minder->State().ParentMinder; a != nullptr; a = a->State().ParentMinder, ++i) {
    Application->ProcessMessages();
    if (a->State().SowerReaper == nullptr || !NamesPrefix(answer, u"ParentForm" + IntToStr(i) + u".")) continue;
    TChangesTracer* tracer = a->State().ChangesTracer;
    // The tag is 100 while an answer is written into the form. A tracer already at 100 was marked
    // further out, and its mark must outlast this step, so it is not cleared here.
    const bool marked = tracer != nullptr && tracer->Tag() != 100;
    if (marked) tracer->SetTag(100);
    try {
      SowAnswer(a->State().SowerReaper, a->Owner(), answer, nullptr, nullptr, u"ParentForm" + IntToStr(i) + u".", true,
                a->State().TableID, a);
    } catch (...) {
      if (marked) tracer->SetTag(0);
      throw;
    }
    if (marked) tracer->SetTag(0);
  }

  for (std::size_t c = 0; c < minder->State().ChildMinders.size(); ++c) {
    Application->ProcessMessages();
    // Processing messages may have removed child forms, so the index is checked again.
    if (c >= minder->State().ChildMinders.size()) break;
    TCustomMinder* child = minder->State().ChildMinders[c];
    TComponent* panel = child->Owner();
    if (panel == nullptr || !StartsWith(panel->Name(), u"pnlDynamicLink") || child->State().SowerReaper == nullptr ||
        child->State().Rebuilt)
      continue;
    // "pnlDynamicLink" has 14 characters, so the link's name starts at 15. The panel
    // pnlDynamicLink7 showing the table ORDERS gives "DynamicLink.7.ORDERS.".
    const String prefix =
        u"DynamicLink." + Copy(panel->Name(), 15, 50) + u"." + GetTableName(child->State().TableID) + u".";
    if (!NamesPrefix(answer, prefix)) continue;
    TChangesTracer* tracer = child->State().ChangesTracer;
    if (tracer != nullptr) tracer->SetTag(100);
    try {
      SowAnswer(child->State().SowerReaper, panel, answer, nullptr, nullptr, prefix, true, child->State().TableID,
                child);
    } catch (...) {
      if (tracer != nullptr) tracer->SetTag(0);
      throw;
    }
    if (tracer != nullptr) tracer->SetTag(0);
  }

  TEnvironment* environment = minder->State().Environment;
  // Without an environment the loop does not start. Otherwise it ends at the first number the
  // answer lacks.
  for (int c = 0; environment != nullptr; ++c) {
    Application->ProcessMessages();
    const String prefix = u"Environment.Table" + IntToStr(c);
    if (!answer->Exists(prefix + u".TableID")) break;
    const double tableId = answer->GetDouble(prefix + u".TableID");
    const String keyField = GetPrimaryKeyField(tableId);
    // The environment entry holds no rows itself: Index is the number of the returned table that
    // does, in the numbering ApplyOwnRows uses.
    const int index = answer->GetInteger(prefix + u".Index");
    TDataSet* target = nullptr;
    for (int e = 0; e < environment->Count(); ++e) {
      TEnvironmentElement& element = environment->Items(e);
      auto* dataSet = dynamic_cast<TDataSet*>(element.Component);
      if (element.TableID != tableId || dataSet == nullptr) continue;
      // The first data set of the table is taken, but one named DynamicMD replaces it, and a later
      // DynamicMD replaces an earlier one.
      if (target == nullptr || StartsWith(dataSet->Name(), u"DynamicMD")) target = dataSet;
    }
    if (target == nullptr) continue;
    GetDataSetFromPacket(answer, rows, index, false);
    TField* kind = rows->FindField(u"Sys_Change_Type");
    if (kind == nullptr) continue;
    rows->DisableControls();
    target->DisableControls();
    // May be null for a data set this tracer does not follow. The rows are then written without
    // any keys being recorded.
    TTracingDataSet* traced = FindDataSet(target);
    // Shared by the normal and the failing way out, so both data sets get their controls enabled
    // again.
    auto restore = [&] {
      target->EnableControls();
      rows->EnableControls();
      Application->ProcessMessages();
    };
    try {
      // A target without the table's key field cannot be matched and is left unchanged.
      if (TField* targetKey = target->FindField(keyField))
        ApplyReturnedRows(rows, kind, target, targetKey, traced, TKeyLookup::AsNumber);
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }
}
