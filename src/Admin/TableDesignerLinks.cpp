// The table designer's links: new link fields with their reference and companion text field, the
// default-value editors of link fields, the expression form, the child tables and the record-preview
// fields.

#include "Admin/TableDesigner.h"

#include "Admin/TableDesignerRows.h"
#include "App/WindowParts.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Forms/ChangesTracer.h"
#include "Minder/Minder.h"
#include "Minder/MinderLinks.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <memory>

using namespace admin::rows;

namespace {

// Matches the Windows virtual-key code of the Insert key and is compared with Key in
// vRecordPreviewFieldsKeyDown.
constexpr WORD kInsertKey = 45;









// True while a row has been opened for change or appended and not yet posted. grdChildTablesExit
// relies on it, because Post needs a dataset in one of these two states.
bool Editing(TDataSet* dataSet) { return dataSet->State() == dsEdit || dataSet->State() == dsInsert; }

void AddList(TStringList& list, std::initializer_list<const char16_t*> names) {
  for (const char16_t* name : names) list.Add(name);
}


// Scans with the dataset's own cursor and does not put it back: on a match the cursor stays on the
// matching row, otherwise it ends at Eof. Read what you need from the current row before calling
// this, or locate the row again afterwards.
bool HasFieldNamed(TDataSet* fields, const String& name, bool ignoreCase) {
  for (fields->First(); !fields->Eof(); fields->Next()) {
    const String other = utils::FieldText(fields, u"Field_Name");
    if (ignoreCase ? UpperCase(other) == UpperCase(name) : other == name) return true;
  }
  return false;
}

// Returns the view, not the grid; callers reach the grid itself through view->Control(). The key
// field must identify a row uniquely within the source.
TcxGridDBBandedTableView* MakeGrid(TComponent* owner, TWinControl* parent, const char16_t* gridName,
                                   const char16_t* viewName, const char16_t* band, TDataSource* source,
                                   const char16_t* keyField) {
  auto* view = app::AddBandedView(app::Make<TcxGrid>(owner, parent, gridName), viewName, band, source);
  view->DataController()->SetKeyFieldNames(keyField);
  return view;
}

// The component name is the view name plus the field, so "GROUP_ID" in DoingsView becomes
// "DoingsViewGROUP_ID" and the same field can appear in both grids under one owner. A width of 0
// leaves the column's default width alone.
TcxGridColumn* AddColumn(TcxGridDBBandedTableView* view, const String& field, int width, const String& caption) {
  auto* column = view->CreateColumn();
  column->SetName(view->Name() + field);
  column->DataBinding()->SetFieldName(field);
  column->SetCaption(caption);
  if (width > 0) column->SetWidth(width);
  return column;
}

// The properties class has to be set first, since Properties() only then returns a lookup object
// for the cast to find. Several list fields can be given in one string, separated by semicolons.
// Immediate posting hands a choice to the dataset at once instead of waiting for the cell to be
// left.
void LookupColumn(TcxGridColumn* column, TDataSource* source, const String& key, const String& list) {
  column->SetPropertiesClass(&TcxLookupComboBoxProperties::StaticClass());
  if (auto* p = dynamic_cast<TcxLookupComboBoxProperties*>(column->Properties())) {
    p->SetKeyFieldNames(key);
    p->SetListFieldNames(list);
    p->SetListSource(source);
    p->SetImmediatePost(true);
  }
}

// Builds an empty strip sized for the given number of buttons, to be filled by ToolButton. The
// strip starts hidden. The caption is cleared after the name is set because the VCL otherwise
// shows the name as the caption.
TPanel* MakeTools(TComponent* owner, TWinControl* parent, const char16_t* name, int buttons) {
  auto* tools = new TPanel(owner);
  tools->SetName(name);
  tools->SetParent(parent);
  tools->SetCaption(String());
  // Each button takes 26 pixels and the strip adds 4. Two buttons give a strip 56 wide placed 58
  // from the parent's right edge; four give 108 wide, placed at 110.
  tools->SetBounds(parent->Width() - (buttons * 26 + 6), 22, buttons * 26 + 4, 27);
  tools->SetAnchors({akTop, akRight});
  tools->SetVisible(false);
  return tools;
}

TcxButton* ToolButton(TComponent* owner, TPanel* tools, const char16_t* name, const char16_t* caption,
                      const char16_t* hint, int index) {
  auto* button = new TcxButton(owner);
  button->SetName(name);
  button->SetParent(tools);
  // Keeps the same 26-pixel step as MakeTools: indexes 0 to 3 start at 2, 28, 54 and 80, so the
  // fourth button ends at 104 inside a strip of 108. An index at or beyond the count given to
  // MakeTools would fall outside the strip.
  button->SetBounds(2 + index * 26, 2, 24, 23);
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetShowHint(true);
  return button;
}

}  // namespace

// ---- the bottom grids ----

void TfrmTable::BuildReferences() {
  // Builds the lower pane in one pass: the child-table grid on the left, the preview-field grid in
  // the remaining space, and a strip of buttons for each. Every component is owned by the frame,
  // so it needs no explicit delete, and the names set here are what FindComponent later searches.
  pnlReferences = new TPanel(this);
  pnlReferences->SetName(u"pnlReferences");
  pnlReferences->SetParent(this);
  pnlReferences->SetAlign(alBottom);
  pnlReferences->SetHeight(155);
  pnlReferences->SetCaption(String());
  Splitter = new TSplitter(this);
  Splitter->SetName(u"Splitter");
  Splitter->SetParent(this);
  Splitter->SetAlign(alBottom);
  Splitter->SetHeight(4);

  // RecId is the row key that TdxMemData itself maintains, so rows are told apart without relying
  // on a column of the table.
  DoingsView = MakeGrid(this, pnlReferences, u"grdChildTables", u"DoingsView", u"Зависимые таблицы", dsChildTables,
                        u"RecId");
  grdChildTables = DoingsView->Control();
  grdChildTables->SetAlign(alLeft);
  grdChildTables->SetWidth(ClientWidth() / 2 + 80);
  DoingsView->OptionsView()->SetColumnAutoWidth(true);
  // These two columns only say which table and field refer here, so they cannot be edited. Sorting
  // by them is off because the row order is carried by Reference_Order_Number.
  for (const char16_t* name : {u"Foreign_Table", u"Foreign_Field"}) {
    auto* column = AddColumn(DoingsView, name, 150, String(name) == u"Foreign_Table" ? u"Таблица" : u"Поле связи");
    column->Options()->SetEditing(false);
    column->Options()->SetSorting(false);
  }
  AddColumn(DoingsView, u"Show_In_Parent_Form_Bool", 47, u"В форме")->SetPropertiesClass(&TcxCheckBoxProperties::StaticClass());
  LookupColumn(AddColumn(DoingsView, u"Show_Before_Field_ID", 259, u"Перед полем"), dsFields, u"Table_Field_ID",
               u"Field_Caption;Field_Name");
  auto* order = AddColumn(DoingsView, u"Reference_Order_Number", 52, u"№");
  order->Options()->SetEditing(false);
  // The grid sorts by the stored number, so the move buttons reorder rows just by changing
  // numbers. The column is read-only, which keeps typed values from upsetting that numbering.
  order->SetSortOrder(soAscending);
  LookupColumn(AddColumn(DoingsView, u"GROUP_ID", 0, u"Группа"), dsTableGroups, u"TABLES_FIELDS_GROUPS_ID", u"GROUP_NAME");
  grdChildTables->OnExit = TNotifyEvent(this, &TfrmTable::grdChildTablesExit);
  pnlToolsReferences = MakeTools(this, pnlReferences, u"pnlToolsReferences", 2);
  // MakeTools places a strip against the right edge of its parent, but this grid fills only the
  // left part of the pane. The strip is therefore moved to the grid's own right edge, with the
  // same offset of 2 * 26 + 6 = 58, and anchored left because the grid keeps its width when the
  // pane is resized.
  pnlToolsReferences->SetLeft(grdChildTables->Width() - 58);
  pnlToolsReferences->SetAnchors({akTop, akLeft});
  btnMoveUpReference = ToolButton(this, pnlToolsReferences, u"btnMoveUpReference", u"▲", u"Выше", 0);
  btnMoveDownReference = ToolButton(this, pnlToolsReferences, u"btnMoveDownReference", u"▼", u"Ниже", 1);
  btnMoveUpReference->OnClick = TNotifyEvent(this, &TfrmTable::btnMoveUpReferenceClick);
  // Both buttons share one handler, which tells the direction by comparing Sender with
  // btnMoveDownReference.
  btnMoveDownReference->OnClick = TNotifyEvent(this, &TfrmTable::btnMoveUpReferenceClick);

  vRecordPreviewFields = MakeGrid(this, pnlReferences, u"grdRecordPreviewFields", u"vRecordPreviewFields",
                                  u"Поля краткого отображения", dsRecordPreviewFields, u"RECORD_PREVIEW_FIELD_ID");
  grdRecordPreviewFields = vRecordPreviewFields->Control();
  grdRecordPreviewFields->SetAlign(alClient);
  LookupColumn(AddColumn(vRecordPreviewFields, u"Table_Field_ID", 145, u"Поле"), dsFields, u"Table_Field_ID",
               u"Field_Caption;Field_Name");
  AddColumn(vRecordPreviewFields, u"Prefix", 121, u"Префикс");
  auto* seeBy = AddColumn(vRecordPreviewFields, u"See_By_Order_Number", 0, u"№");
  seeBy->Options()->SetEditing(false);
  seeBy->SetSortOrder(soAscending);
  // The key handler builds button names from the name of this grid, so the grid and its four
  // buttons have to be renamed together.
  vRecordPreviewFields->OnKeyDown = TKeyEvent(this, &TfrmTable::vRecordPreviewFieldsKeyDown);
  grdRecordPreviewFields->OnExit = TNotifyEvent(this, &TfrmTable::grdChildTablesExit);
  pnlToolsRecordPreviewFields = MakeTools(this, pnlReferences, u"pnlToolsRecordPreviewFields", 4);
  btnAddRecordPreviewField = ToolButton(this, pnlToolsRecordPreviewFields, u"btnAddRecordPreviewField", u"+", u"Добавить", 0);
  btnDelRecordPreviewField = ToolButton(this, pnlToolsRecordPreviewFields, u"btnDelRecordPreviewField", u"−", u"Удалить", 1);
  btnMoveUpRecordPreviewField =
      ToolButton(this, pnlToolsRecordPreviewFields, u"btnMoveUpRecordPreviewField", u"▲", u"Выше", 2);
  btnMoveDownRecordPreviewField =
      ToolButton(this, pnlToolsRecordPreviewFields, u"btnMoveDownRecordPreviewField", u"▼", u"Ниже", 3);
  btnAddRecordPreviewField->OnClick = TNotifyEvent(this, &TfrmTable::btnAddRecordPreviewFieldClick);
  btnDelRecordPreviewField->OnClick = TNotifyEvent(this, &TfrmTable::btnDelRecordPreviewFieldClick);
  btnMoveUpRecordPreviewField->OnClick = TNotifyEvent(this, &TfrmTable::btnMoveUpRecordPreviewFieldClick);
  btnMoveDownRecordPreviewField->OnClick = TNotifyEvent(this, &TfrmTable::btnMoveDownRecordPreviewFieldClick);
}

// ---- link fields ----

String TfrmTable::CompanionName(TDataSet* fields, const String& name) {
  // Picks a free name for the text field that goes with a link. "Client_ID" gives "Client"; if
  // that is taken, "Client_ID_Text"; if both are taken, an empty string, which tells the caller to
  // add no companion. A name without the suffix, or "_ID" alone, simply gets "_Text" appended.
  // Comparison ignores case, and the checks move the cursor of the dataset.
  if (name.size() > 3 && UpperCase(name.substr(name.size() - 3)) == u"_ID") {
    const String base = name.substr(0, name.size() - 3);
    if (!HasFieldNamed(fields, base, true)) return base;
    const String text = name + u"_Text";
    return HasFieldNamed(fields, text, true) ? String() : text;
  }
  return name + u"_Text";
}

// First half of adding a link: the user picks a table, its primary key supplies the name and
// caption, and the field form opens with these values. The reference row is not written here. It
// is written in mdFieldsAfterPost, which recognises the new field by the temporary id stored in
// NewLinks.
void TfrmTable::btnNewRefernceClick(TObject*) {
  TMinder* owner = Minder();
  if (owner == nullptr || owner->ChangesTracer == nullptr || dmMain == nullptr) return;
  double picked = 0;
  minder::TPickerRequest request;
  request.Key = &picked;
  request.TableID = GetTableId(u"Tables");
  request.Form = this;
  // No host: the list is modal, so that the choice is made before it is read (a docked list would
  // write it later into this frame).
  minder::SelectFromList(*owner, request);
  // The picker writes through the pointer to this local, and a value still at 0 means nothing was
  // chosen.
  if (picked == 0) return;
  TDataSet* tables = dmMain->mddirTABLES;
  if (!tables->Locate(u"Table_ID", Variant(picked), {})) return;
  const String key = utils::FieldText(tables, u"Primary_Key_Field");
  TDataSet* allFields = dmMain->mddirTABLES_FIELDS;
  // Field names repeat between tables, so the key field is looked up by table and name together.
  // Its row supplies both the caption and the id the reference will point to.
  if (!allFields->Locate(u"Table_ID;Field_Name", VarArrayOf({Variant(picked), Variant(key)}), {})) return;
  const String caption = utils::FieldText(allFields, u"Field_Caption");
  const double foreignField = utils::FieldNumber(allFields, u"Table_Field_ID");
  const double masterField = owner->ChangesTracer->NewTempID();
  // Has to be stored before the form opens, because the after-post handler looks for this id as
  // soon as the new field is posted.
  NewLinks.push_back({picked, foreignField, masterField});

  String name = key, fieldCaption = caption;
  if (HasFieldNamed(mdFields, key, false)) {
    // Tries suffixes from 1 until one is free and gives the caption the same number. With
    // "Client_ID" and "Client_ID1" present, the new field becomes "Client_ID2" and the caption
    // "Client" becomes "Client2".
    for (int i = 1;; ++i)
      if (!HasFieldNamed(mdFields, key + IntToStr(i), false)) {
        name = key + IntToStr(i);
        fieldCaption = caption + IntToStr(i);
        break;
      }
  }
  std::unique_ptr<TStringList> hidden = FieldFormHidden();
  auto readOnly = std::make_unique<TStringList>();
  // These three are preset in the packet below and locked in the form, so the user can change the
  // name and caption but not the shape of the link column.
  AddList(*readOnly, {u"Data_Type_ID", u"Field_Size", u"Field_Precision"});
  AnsiString text;
  TPacker record(&text);
  record.AddDouble(u"Table_Field_ID", masterField);
  record.AddDouble(u"Data_Type_ID", 6);
  record.AddDouble(u"Table_ID", TableId);
  record.AddInteger(u"Field_Size", 11);
  record.AddDouble(u"Field_Precision", 0);
  record.AddString(u"Field_Name", name);
  record.AddString(u"Field_Caption", fieldCaption);
  // The form receives bare pointers to the lists, while this method keeps ownership and frees them
  // on return.
  OpenFieldForm(record.GetPacket(), hidden.get(), readOnly.get());
}

// Second half of adding a link. A virtual field, or one whose id is not waiting in NewLinks, only
// gets its panel. A waiting one also gets its reference row and, when a name is free, a companion
// text field.
void TfrmTable::mdFieldsAfterPost(TDataSet*) {
  if (utils::FieldTrue(mdFields, u"Virtual_Bool")) {
    CreateFieldPanel();
    return;
  }
  const double id = utils::FieldNumber(mdFields, u"Table_Field_ID");
  auto link = std::find_if(NewLinks.begin(), NewLinks.end(), [&](const TNewLink& l) { return l.MasterFieldID == id; });
  if (link == NewLinks.end()) {
    CreateFieldPanel();
    return;
  }
  // Copied because the iterator must not be relied on once other datasets are posted and NewLinks
  // may change; everything below works from the copy.
  const TNewLink pending = *link;
  mdTableReferences->Append();
  SetValue(mdTableReferences, u"Master_Table_ID", Variant(TableId));
  SetValue(mdTableReferences, u"Master_Field_ID", Variant(pending.MasterFieldID));
  SetValue(mdTableReferences, u"Foreign_Table_ID", Variant(pending.ForeignTableID));
  SetValue(mdTableReferences, u"Foreign_Field_ID", Variant(pending.ForeignFieldID));
  SetValue(mdTableReferences, u"Reference_Type_ID", Variant(2.0));
  SetValue(mdTableReferences, u"Show_In_Parent_Form_Bool", Variant(0));
  SetValue(mdTableReferences, u"Replicable_Bool", Variant(0));
  SetValue(mdTableReferences, u"Drop_If_Not_Applicable_Bool", Variant(0));
  mdTableReferences->Post();
  // Both the panel and the name read below come from the current row of mdFields, so the cursor is
  // put back on the posted field first.
  if (!mdFields->Locate(u"Table_Field_ID", Variant(id), {})) return;
  CreateFieldPanel();
  // The entry is used up here, so a later post of the same field does not append a second
  // reference. This also precedes the companion's post, which carries a new id of its own and so
  // matches no entry.
  NewLinks.erase(std::find_if(NewLinks.begin(), NewLinks.end(),
                              [&](const TNewLink& l) { return l.MasterFieldID == pending.MasterFieldID; }));
  // Name and caption are read before CompanionName, whose scan moves the cursor off this row.
  const String name = utils::FieldText(mdFields, u"Field_Name");
  const String caption = utils::FieldText(mdFields, u"Field_Caption");
  const String companion = CompanionName(mdFields, name);
  if (companion.empty()) return;
  AppendGeneratedField(NewTempID(), companion, caption, true, 1, 255, 1, false);
  mdFields->Post();
}

// ---- default values of link fields ----

void TfrmTable::BuildLinkEditor(TPanel* panel, const String& id, int left, double foreignTableId) {
  TDataSet* tables = dmMain != nullptr ? dmMain->mddirTABLES : nullptr;
  if (tables == nullptr || !tables->Locate(u"Table_ID", Variant(foreignTableId), {})) return;
  const String foreignName = utils::FieldText(tables, u"Table_Name");
  const String key = utils::FieldText(tables, u"Primary_Key_Field");
  const String defaultValue = utils::FieldText(mdFields, u"Default_Value");
  if (utils::FieldNumber(tables, u"Link_Object_Class_ID") != 1) {
    auto* edit = new TcxButtonEdit(this);
    // This prefix and "lcDefaultValue_" below are both 15 characters long, the length the handlers
    // pass to IdOf to get the field's id. Changing either prefix means changing that number too.
    edit->SetName(u"beDefaultValue_" + id);
    edit->SetParent(panel);
    edit->SetBounds(left, 5, 150, 21);
    // The record is picked with the first button and opened with the second.
    edit->Properties()->Buttons()->Clear();
    edit->Properties()->Buttons()->Add()->SetKind(bkEllipsis);
    TcxEditButton* open = edit->Properties()->Buttons()->Add();
    open->SetKind(bkText);
    open->SetCaption(u"→");
    open->SetHint(u"Открыть запись");
    // Text cannot be typed, because the stored value is the record's id and not its caption. It
    // changes through the first button or the Delete key.
    edit->Properties()->SetReadOnly(true);
    if (dmMain->sc != nullptr) edit->Style()->SetStyleController(dmMain->sc);
    edit->SetText(String());
    double value = 0;
    if (ReadNumber(defaultValue, value)) {
      try {
        const String text = GetLinkDefaultText(foreignTableId, key, value);
        // Tag is what the second button opens, and 0 stands for no record. It is set only after
        // the text was read, so both are filled together.
        edit->SetTag(static_cast<std::intptr_t>(value));
        edit->SetText(text);
      } catch (const Exception&) {
        // The text only names the default record: one that does not read leaves the edit empty
        // and the stored default as it is.
        edit->SetTag(0);
        edit->SetText(String());
      }
    }
    edit->Properties()->OnButtonClick = TcxEditButtonClickEvent(this, &TfrmTable::DefaultLinkButtonClick);
    edit->OnKeyDown = TKeyEvent(this, &TfrmTable::DefaultValueKeyDown);
    return;
  }
  auto* combo = new TcxLookupComboBox(this);
  combo->SetName(u"lcDefaultValue_" + id);
  combo->SetParent(panel);
  combo->SetBounds(left, 5, 150, 21);
  if (dmMain->sc != nullptr) combo->Style()->SetStyleController(dmMain->sc);
  auto* source = new TDataSource(this);
  // The list comes from a dataset of the data module named after the table: "Clients" is looked up
  // as "mddirClients". If there is none, the user is told and an empty dataset takes its place, so
  // the combo still has a source.
  auto* rows = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddir" + foreignName));
  if (rows == nullptr) {
    ShowMessage(u"Lookup ссылка на несправочную таблицу \"" + foreignName + u"\"");
    rows = new TdxMemData(this);
  }
  source->SetDataSet(rows);
  // Chooses the column to show by trying names in turn. For the key "Client_ID" these are
  // "Client", "Client_ID_text" and "Client_Name"; when none exists, the table's record-preview
  // fields are used.
  const String base = key.size() > 3 ? key.substr(0, key.size() - 3) : key;
  String list;
  if (rows->FindField(base) != nullptr)
    list = base;
  else if (rows->FindField(key + u"_text") != nullptr)
    list = key + u"_text";
  else if (rows->FindField(base + u"_Name") != nullptr)
    list = base + u"_Name";
  else
    list = GetPreviewFieldNames(foreignTableId, dmMain->mdRECORD_PREVIEW_FIELDS);
  TcxLookupComboBoxProperties* p = combo->Properties();
  p->SetKeyFieldNames(key);
  p->SetListFieldNames(list);
  p->SetListSource(source);
  if (!list.empty() && p->ListColumns()->Count() > 0) p->ListColumns()->Items(0)->SetSortOrder(soAscending);
  double value = 0;
  if (ReadNumber(defaultValue, value)) combo->SetEditValue(Variant(value));
  // Connected after the initial value is set, so that filling the editor does not count as a
  // user's change and write the default back.
  p->OnEditValueChanged = TNotifyEvent(this, &TfrmTable::DefaultLookupChanged);
  combo->OnKeyDown = TKeyEvent(this, &TfrmTable::DefaultValueKeyDown);
}

// Loads the record into a temporary dataset and returns its text: the field named like the key
// without its last three characters if there is one, otherwise the record-preview text. A failed
// search or an empty answer gives an empty string. Exceptions are left to the caller.
String TfrmTable::GetLinkDefaultText(double tableId, const String& keyName, double value) {
  TdxMemData answer(nullptr);
  if (!Search(&answer, tableId, keyName, value, true)) return String();
  const String base = keyName.size() > 3 ? keyName.substr(0, keyName.size() - 3) : keyName;
  if (answer.FindField(base) != nullptr) return answer.RecordCount() > 0 ? utils::FieldText(&answer, base) : String();
  if (dmMain == nullptr || answer.RecordCount() == 0) return String();
  return GetRecordPreviewText(&answer, dmMain->mdRECORD_PREVIEW_FIELDS, tableId);
}

void TfrmTable::DefaultLinkButtonClick(TObject* Sender, int AButtonIndex) {
  auto* edit = dynamic_cast<TcxButtonEdit*>(Sender);
  TMinder* owner = Minder();
  const double id = IdOf(Sender, 15);
  if (edit == nullptr || owner == nullptr || dmMain == nullptr || !LocateField(id)) return;
  // The field row does not say which table it points to; that is kept in the reference row whose
  // master field is this one.
  if (!mdTableReferences->Locate(u"Master_Field_ID", Variant(id), {})) return;
  const double foreignTable = utils::FieldNumber(mdTableReferences, u"Foreign_Table_ID");
  TDataSet* tables = dmMain->mddirTABLES;
  if (!tables->Locate(u"Table_ID", Variant(foreignTable), {})) return;
  if (AButtonIndex == 0) {
    double picked = 0;
    minder::TPickerRequest request;
    request.Key = &picked;
    request.TableID = foreignTable;
    request.Form = this;
    // Modal, as the new link's list: the choice is read right after.
    if (utils::FieldNumber(tables, u"Link_Object_Class_ID") == 2)
      minder::SelectFromList(*owner, request);
    else
      minder::SelectBySearch(*owner, request);
    if (picked == 0) return;
    const String key = utils::FieldText(tables, u"Primary_Key_Field");
    // The id goes to Tag for the open button, the readable text to the editor, and the id in text
    // form to Default_Value, where BuildLinkEditor reads it back with ReadNumber.
    edit->SetTag(static_cast<std::intptr_t>(picked));
    edit->SetText(GetLinkDefaultText(foreignTable, key, picked));
    ChangeField(id, [&] { SetValue(mdFields, u"Default_Value", Variant(PointNumber(picked))); });
  } else if (AButtonIndex == 1 && edit->Tag() != 0) {
    TMinder* form = minder::CreateMinder(nullptr, nullptr);
    minder::TOpenParams params;
    params.TableID = foreignTable;
    params.RecordID = static_cast<double>(edit->Tag());
    params.StyleSheet = dmMain->MainGridStyleScheet;
    params.DataModule = dmMain;
    params.Parent = Host();
    minder::OpenAndRelease(form, params);
  }
}

// Delete clears the default in both kinds of editor: first what is displayed, then the stored
// value, which becomes null. Other keys and other senders are left alone.
void TfrmTable::DefaultValueKeyDown(TObject* Sender, WORD& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  std::size_t prefix = 15;
  if (auto* edit = dynamic_cast<TcxButtonEdit*>(Sender)) {
    edit->SetText(String());
    edit->SetTag(0);
  } else if (auto* combo = dynamic_cast<TcxLookupComboBox*>(Sender)) {
    // DefaultLookupChanged treats 0 as no choice, so if this assignment triggers it, it stores
    // null as well and agrees with the line that follows the branches.
    combo->SetEditValue(Variant(0.0));
  } else {
    return;
  }
  ChangeField(IdOf(Sender, prefix), [&] { SetValue(mdFields, u"Default_Value", Variant()); });
  mdFields->SetSortedField(String());
  mdFields->Refresh();
}

void TfrmTable::DefaultLookupChanged(TObject* Sender) {
  auto* combo = dynamic_cast<TcxLookupComboBox*>(Sender);
  if (combo == nullptr) return;
  double value = 0;
  // A choice counts only if it is a number of at least 1. An id of 12 is stored as text, while
  // null, unreadable text or 0 clears the default.
  const bool chosen = !combo->IsEditValueNull() && TryStrToFloatAnySeparator(VarToStr(combo->EditValue()), value) &&
                      value >= 1;
  ChangeField(IdOf(Sender, 15),
              [&] { SetValue(mdFields, u"Default_Value", chosen ? Variant(PointNumber(value)) : Variant()); });
}

// Reuses the general field form as an expression editor by hiding every other field. The names to
// hide are taken from the metadata of Tables_Fields itself, so columns added there later are
// hidden too. LocateField comes first because RowPacket sends the current row of mdFields.
void TfrmTable::ExpressionButtonClick(TObject* Sender, int) {
  const double id = IdOf(Sender, 13);
  if (!LocateField(id) || dmMain == nullptr) return;
  auto hidden = std::make_unique<TStringList>();
  TDataSet* allFields = dmMain->mddirTABLES_FIELDS;
  const double fieldsTable = GetTableId(u"Tables_Fields");
  for (allFields->First(); !allFields->Eof(); allFields->Next()) {
    if (utils::FieldNumber(allFields, u"Table_ID") != fieldsTable) continue;
    const String name = utils::FieldText(allFields, u"Field_Name");
    if (UpperCase(name) != u"EXPRESSION") hidden->Add(name);
  }
  OpenFieldForm(RowPacket(mdFields), hidden.get(), nullptr);
}

// ---- child tables ----

void TfrmTable::mdChildTablesBeforePost(TDataSet*) {
  if (utils::FieldTrue(mdChildTables, u"Show_In_Parent_Form_Bool")) return;
  for (const char16_t* name : {u"Show_Before_Field_ID", u"GROUP_ID"})
    if (TField* f = FieldOf(mdChildTables, name); f != nullptr && !f->IsNull()) f->Clear();
}

// Serves both grids: the preview grid posts its own rows, any other sender posts the child tables.
// An edit still open when focus leaves is thus kept.
void TfrmTable::grdChildTablesExit(TObject* Sender) {
  TDataSet* rows = Sender == grdRecordPreviewFields ? static_cast<TDataSet*>(mdRecordPreviewFields) : mdChildTables;
  if (Editing(rows)) rows->Post();
}

// Finds the nearest number actually in use, since the numbering may have gaps. With 1, 2 and 5,
// going down from 2 gives 5, going up from 2 gives 1, and going down from 5 gives -1. Numbers
// below 1 are not considered. The cursor returns to the starting row, which the caller goes on to
// edit.
int TfrmTable::FindNeighbourOrderNumber(TDataSet* dataSet, const String& fieldName, bool down, int n) {
  int greatest = 0;
  const TBookmark at = dataSet->GetBookmark();
  dataSet->DisableControls();
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
    greatest = std::max(greatest, static_cast<int>(utils::FieldNumber(dataSet, fieldName)));
  int found = -1;
  if (down) {
    for (int p = n + 1; p <= greatest && found < 0; ++p)
      if (dataSet->Locate(fieldName, Variant(IntToStr(p)), {})) found = p;
  } else {
    for (int p = n - 1; p > 0 && found < 0; --p)
      if (dataSet->Locate(fieldName, Variant(IntToStr(p)), {})) found = p;
  }
  if (dataSet->BookmarkValid(at)) dataSet->GotoBookmark(at);
  dataSet->EnableControls();
  return found;
}

void TfrmTable::btnMoveUpReferenceClick(TObject* Sender) {
  const bool down = Sender == btnMoveDownReference;
  if (mdChildTables->RecordCount() == 0 || mdChildTables->Eof()) {
    Beep();
    return;
  }
  const int n = static_cast<int>(utils::FieldNumber(mdChildTables, u"Reference_Order_Number"));
  const int target = FindNeighbourOrderNumber(mdChildTables, u"Reference_Order_Number", down, n);
  if (target == -1) {
    Beep();
    return;
  }
  mdChildTables->DisableControls();
  auto renumber = [&](int to) {
    mdChildTables->Edit();
    SetValue(mdChildTables, u"Reference_Order_Number", Variant(to));
    mdChildTables->Post();
  };
  // Swaps two numbers in three steps, with 1000 as a temporary place. Moving row 2 down to 3: it
  // becomes 1000, the row numbered 3 becomes 2, then the row at 1000 becomes 3. Without this step
  // both rows would briefly hold 3 and Locate could not tell them apart. 1000 must therefore not
  // be an ordinary order number. The cursor ends on the moved row.
  renumber(1000);
  if (mdChildTables->Locate(u"Reference_Order_Number", Variant(IntToStr(target)), {})) renumber(n);
  if (mdChildTables->Locate(u"Reference_Order_Number", Variant(IntToStr(1000)), {})) renumber(target);
  mdChildTables->EnableControls();
}

// ---- record-preview fields ----

double TfrmTable::PreviewMaxNumber() {
  // Returns 0 for an empty list and leaves the cursor at the end, so callers have to restore their
  // row.
  double greatest = 0;
  for (mdRecordPreviewFields->First(); !mdRecordPreviewFields->Eof(); mdRecordPreviewFields->Next())
    greatest = std::max(greatest, utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number"));
  return greatest;
}

// Several preview rows may hold the same order number, and this counts them. Delete and move down
// depend on the count. The cursor is left at the end.
int TfrmTable::PreviewSharing(double n) {
  int sharing = 0;
  for (mdRecordPreviewFields->First(); !mdRecordPreviewFields->Eof(); mdRecordPreviewFields->Next())
    sharing += utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number") == n;
  return sharing;
}

bool TfrmTable::PreviewRowSelected() { return mdRecordPreviewFields->RecordCount() > 0; }

void TfrmTable::btnAddRecordPreviewFieldClick(TObject*) {
  const TBookmark at = mdRecordPreviewFields->GetBookmark();
  // The maximum is taken before the append, so the new row goes last: with 1, 2 and 3 present it
  // gets 4.
  const double greatest = mdRecordPreviewFields->RecordCount() > 0 ? PreviewMaxNumber() : 0;
  if (mdRecordPreviewFields->BookmarkValid(at)) mdRecordPreviewFields->GotoBookmark(at);
  double fieldId = 0;
  String caption;
  // Proposes the first field that is not virtual; the user can pick another in the grid. If all
  // are virtual, the last one scanned stays as the proposal. The scan leaves mdFields on a
  // different row.
  for (mdFields->First(); !mdFields->Eof(); mdFields->Next()) {
    fieldId = utils::FieldNumber(mdFields, u"Table_Field_ID");
    caption = utils::FieldText(mdFields, u"Field_Caption");
    if (!utils::FieldTrue(mdFields, u"Virtual_Bool")) break;
  }
  mdRecordPreviewFields->Append();
  SetValue(mdRecordPreviewFields, u"Table_ID", Variant(TableId));
  SetValue(mdRecordPreviewFields, u"Table_Field_ID", Variant(fieldId));
  SetValue(mdRecordPreviewFields, u"Table_Field", Variant(caption));
  SetValue(mdRecordPreviewFields, u"See_By_Order_Number", Variant(greatest + 1));
  mdRecordPreviewFields->Post();
}

void TfrmTable::btnDelRecordPreviewFieldClick(TObject*) {
  if (!PreviewRowSelected()) {
    Beep();
    return;
  }
  // Key and number are saved first because the scans below move the cursor; the row to delete is
  // found again by its key.
  const double key = utils::FieldNumber(mdRecordPreviewFields, u"Record_Preview_Field_ID");
  const double n = utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number");
  mdRecordPreviewFields->DisableControls();
  // The gap is closed only when no other row has this number. Deleting 2 from 1, 2, 3 turns 3 into
  // 2, but deleting one of the twos from 1, 2, 2, 3 leaves the rest as they are.
  if (PreviewSharing(n) == 1) {
    for (mdRecordPreviewFields->First(); !mdRecordPreviewFields->Eof(); mdRecordPreviewFields->Next()) {
      const double number = utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number");
      if (number <= n) continue;
      mdRecordPreviewFields->Edit();
      SetValue(mdRecordPreviewFields, u"See_By_Order_Number", Variant(number - 1));
      mdRecordPreviewFields->Post();
    }
  }
  if (mdRecordPreviewFields->Locate(u"Record_Preview_Field_ID", Variant(key), {})) mdRecordPreviewFields->Delete();
  mdRecordPreviewFields->EnableControls();
}

// Lowers only this row's number and does not swap with a neighbour, unlike the child tables.
// Moving the last of 1, 2, 3 up gives 1, 2, 2, so the two rows then share a place. Number 1 is the
// top and is refused.
void TfrmTable::btnMoveUpRecordPreviewFieldClick(TObject*) {
  if (!PreviewRowSelected() || utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number") == 1) {
    Beep();
    return;
  }
  mdRecordPreviewFields->Edit();
  SetValue(mdRecordPreviewFields, u"See_By_Order_Number",
           Variant(utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number") - 1));
  mdRecordPreviewFields->Post();
}

void TfrmTable::btnMoveDownRecordPreviewFieldClick(TObject*) {
  if (!PreviewRowSelected()) {
    Beep();
    return;
  }
  const double key = utils::FieldNumber(mdRecordPreviewFields, u"Record_Preview_Field_ID");
  const double n = utils::FieldNumber(mdRecordPreviewFields, u"See_By_Order_Number");
  const int sharing = PreviewSharing(n);
  const double greatest = PreviewMaxNumber();
  // Counting and finding the maximum both moved the cursor, so the chosen row is located again
  // before it is edited.
  mdRecordPreviewFields->Locate(u"Record_Preview_Field_ID", Variant(key), {});
  // A row alone on the highest number is already last, and raising it would only leave a gap. If
  // it shares that number it may move: 1, 2, 2 becomes 1, 2, 3.
  if (n == greatest && sharing == 1) {
    Beep();
    return;
  }
  mdRecordPreviewFields->Edit();
  SetValue(mdRecordPreviewFields, u"See_By_Order_Number", Variant(n + 1));
  mdRecordPreviewFields->Post();
}

// Turns keys into clicks on the strip's buttons, so keyboard and mouse run the same handlers. It
// works only while the save button is visible and enabled.
void TfrmTable::vRecordPreviewFieldsKeyDown(TObject*, WORD& Key, TShiftState Shift) {
  if (!btnSave->Visible() || !btnSave->Enabled()) return;
  const String grid = grdRecordPreviewFields->Name();
  // Drops the "grd" in front and the plural "s" at the end: "grdRecordPreviewFields" has 22
  // characters, and the 18 taken from position 3 are "RecordPreviewField". With "btnAdd" in front
  // this is the name of the add button.
  const String name = grid.substr(3, grid.size() - 4);
  String action;
  if (Key == kInsertKey)
    action = u"btnAdd";
  else if (Key == VK_DELETE)
    action = u"btnDel";
  else if (Key == VK_UP && Shift.Contains(ssCtrl))
    action = u"btnMoveUp";
  else if (Key == VK_DOWN && Shift.Contains(ssCtrl))
    action = u"btnMoveDown";
  else if (Key == VK_RETURN)
    action = u"btnEdit";
  else
    return;
  // If no button has the composed name, the cast gives null and the key does nothing here.
  if (auto* button = dynamic_cast<TcxButton*>(FindComponent(action + name))) button->Click();
}
