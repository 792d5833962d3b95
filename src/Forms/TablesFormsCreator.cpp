/*
 * Turns a table and view type into an opened window by reading the row registered for them in
 * FORMS_TABLES, the data set held by dmMain. CreateTableForm is the way in. For view type 2 with a
 * type field, the class comes from a second lookup by the record's value in that field. Without a
 * record id a popup offers the possible values instead, and TPopupClickHandler keeps the request
 * until an item is clicked. Both paths end in OpenRegistered, which creates, embeds and opens the
 * window.
 */
#include "Forms/TablesFormsCreator.h"

#include "App/TableForm.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

namespace {

// Null covers a missing data module, a closed data set and one without TABLE_ID. Callers treat all
// three as nothing being registered.
TDataSet* FormsTables() {
  if (dmMain == nullptr || dmMain->mddirFORMS_TABLES == nullptr) return nullptr;
  TDataSet* ds = dmMain->mddirFORMS_TABLES;
  return ds->Active() && ds->FindField(u"TABLE_ID") != nullptr ? ds : nullptr;
}

// Makes, embeds and opens the registered window.
void OpenRegistered(const TMetaClass& meta, TComponent* owner, TCustomMinder* minder, TWinControl* parent,
                    int executeType, const AnsiString* packetText, double recordId) {
  TComponent* made = meta.Create(owner);
  auto* form = dynamic_cast<TCustomForm*>(made);
  // The window becomes the owner of minder here. The name matters: TChangesTracer recognises a
  // form controller by its owner being named "Minder". CreatedForm stays null when the made
  // component is not a TCustomForm.
  if (minder != nullptr) {
    minder->SetName(u"Minder");
    made->InsertComponent(minder);
    minder->State().CreatedForm = form;
  }
  if (auto* control = dynamic_cast<TControl*>(made)) {
    control->SetParent(parent);
    // Without a parent the window keeps its own border and placement.
    if (parent != nullptr) {
      if (form != nullptr) form->SetBorderStyle(bsNone);
      control->SetAlign(alClient);
    }
  }
  const String params = packetText != nullptr ? rtl::AnsiToString(*packetText) : String();
  CallEntryOperation(dynamic_cast<TTableForm*>(made), executeType, params, recordId);
}

// The class registered under the name, as a window this program holds.
const TMetaClass* RegisteredClass(const String& name) { return FindFormClass(name); }

// The row must also have VISIBLE_BOOL 1, so a hidden registration is not found. On success the
// cursor stays on the row, and the callers read CLASS from it.
bool LocateByValue(TDataSet* forms, double tableId, int viewType, double value) {
  return forms->Locate(u"TABLE_ID;VIEW_TYPE_ID;FIELD_VALUE;VISIBLE_BOOL",
                       VarArrayOf({tableId, viewType, value, 1}), {});
}

// Releases the popup once the message loop runs again: never from inside its own item's click.
void ReleaseLater(TPopupMenu* popup) {
  // A click and the end of CreateTableForm can both queue a release of the same popup. The lookup
  // by name makes the second one find nothing, and the pointer is compared without being followed.
  // Passing popup as the second argument lets RemovePosted cancel the call.
  const String name = popup->Name();
  Application->Post(
      [popup, name] {
        if (Application->FindComponent(name) == popup) delete popup;
      },
      popup);
}

}  // namespace

VESK_DEFINE_CLASS(TPopupClickHandler, TComponent, nullptr, nullptr)

TPopupClickHandler::TPopupClickHandler(TComponent* popup, const String& tableName, int viewType, TComponent* owner,
                                       TWinControl* parent, TCustomMinder* minder, const AnsiString* packetText,
                                       double recordId, const String& typeField, TDataSet* directory,
                                       const String& keyField, const String& displayField)
    : TComponent(popup),
      TableName(tableName),
      TableId(GetTableId(tableName)),
      ViewType(viewType),
      FormOwner(owner),
      ParentControl(parent),
      Minder(minder),
      PacketText(packetText != nullptr ? std::make_unique<AnsiString>(*packetText) : nullptr),
      RecordId(recordId),
      TypeField(typeField),
      Directory(directory),
      KeyField(keyField),
      DisplayField(displayField) {
  // The handler lives as long as the popup, and these objects may be destroyed earlier.
  // Notification then clears the matching pointer.
  for (TComponent* c : {owner, static_cast<TComponent*>(parent), static_cast<TComponent*>(minder),
                        static_cast<TComponent*>(directory)})
    if (c != nullptr) c->FreeNotification(this);
}

void TPopupClickHandler::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FormOwner) FormOwner = nullptr;
  if (component == ParentControl) ParentControl = nullptr;
  if (component == Minder) Minder = nullptr;
  if (component == Directory) Directory = nullptr;
}

void TPopupClickHandler::ItemClick(TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  TDataSet* forms = FormsTables();
  if (item == nullptr || Directory == nullptr || forms == nullptr) return;
  // A menu item carries just its caption, so the directory is searched by the displayed text to
  // get the key back. With key 3, for example, the registered row is the one whose FIELD_VALUE is
  // 3.
  if (!Directory->Locate(DisplayField, item->Caption(), {})) return;
  const double value = utils::FieldNumber(Directory->FieldByName(KeyField));
  if (!LocateByValue(forms, TableId, ViewType, value)) return;
  const String className = utils::FieldText(forms, u"CLASS");
  if (className.empty()) return;
  const int executeType = static_cast<int>(utils::FieldNumber(forms->FindField(u"EXECUTE_TYPE_ID")));
  if (executeType <= 0) return;
  const TMetaClass* meta = RegisteredClass(className);
  if (meta == nullptr) return;
  TCustomMinder* minder = Minder;
  Minder = nullptr;  // the window owns it from now on
  OpenRegistered(*meta, FormOwner, minder, ParentControl, executeType, PacketText.get(), RecordId);
  // The constructor made the popup the owner of this handler, so releasing the popup releases the
  // handler and its packet copy too.
  if (auto* popup = dynamic_cast<TPopupMenu*>(Owner())) ReleaseLater(popup);
}

// Each false return comes before a window or popup is made and before minder is touched, so the
// caller can go on using minder for its own window.
bool CreateTableForm(const String& tableName, int viewType, TComponent* owner, TDataSet* recordDataSet, double recordId,
                     const AnsiString* packetText, TCustomMinder* minder, TWinControl* parent) {
  const double tableId = GetTableId(tableName);
  if (!(tableId > 0)) return false;
  TDataSet* forms = FormsTables();
  if (forms == nullptr) return false;
  utils::CursorKeeper keep(forms);
  if (!forms->Locate(u"TABLE_ID;VIEW_TYPE_ID;VISIBLE_BOOL", VarArrayOf({tableId, viewType, 1}), {})) return false;
  String className = utils::FieldText(forms, u"CLASS");
  if (className.empty()) return false;
  const int executeType = static_cast<int>(utils::FieldNumber(forms->FindField(u"EXECUTE_TYPE_ID")));
  if (executeType <= 0) return false;
  // A FIELD_ID of 0 means there is no type field, and the class of the row already found is used.
  const double fieldId = utils::FieldNumber(forms->FindField(u"FIELD_ID"));
  const String typeField = fieldId > 0 ? GetFieldName(fieldId) : String();

  if (!typeField.empty() && viewType == 2) {
    const String keyField = GetPrimaryKeyField(tableId);
    const double linkedTable = GetLinkedTableId(fieldId);
    auto* directory = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddir" + GetTableName(linkedTable)));
    if (directory == nullptr) return false;
    const String linkedKey = GetPrimaryKeyField(linkedTable);
    // Cutting three characters turns a key such as STATUS_ID into STATUS. The text column is then
    // the first that exists of STATUS, STATUS_TEXT and STATUS_ID_TEXT.
    String display = Copy(linkedKey, 1, static_cast<std::ptrdiff_t>(linkedKey.size()) - 3);
    if (directory->FindField(display) == nullptr) {
      if (directory->FindField(display + u"_TEXT") != nullptr)
        display += u"_TEXT";
      else if (directory->FindField(display + u"_ID_TEXT") != nullptr)
        display += u"_ID_TEXT";
      else
        return false;
    }
    if (!(recordId > 0)) {
      // One popup per table: one left from an earlier request goes before its name is taken again.
      const String popupName = u"pop" + tableName;
      if (auto* earlier = dynamic_cast<TPopupMenu*>(Application->FindComponent(popupName))) {
        // The queued release must go before the delete: it would otherwise compare a dead address
        // with the new popup of the same name, which may have been given the same memory.
        Application->RemovePosted(earlier);
        delete earlier;
      }
      auto* popup = new TPopupMenu(Application);
      popup->SetName(popupName);
      // The handler takes its own copy of the packet text, because the click may come after the
      // caller's text is gone.
      auto* handler = new TPopupClickHandler(popup, tableName, viewType, owner, parent, minder, packetText, recordId,
                                             typeField, directory, linkedKey, display);
      {
        // The inner block ends the keeper before the popup is shown, since a click moves the
        // cursor of this same directory.
        utils::CursorKeeper keepDirectory(directory);
        for (directory->First(); !directory->Eof(); directory->Next()) {
          auto* item = new TMenuItem(popup);
          item->SetCaption(directory->FieldByName(display)->AsString());
          item->OnClick = TNotifyEvent(handler, &TPopupClickHandler::ItemClick);
          popup->Items()->Add(item);
        }
      }
      // The popup opens at the lower left corner of the focused control, or at the screen origin
      // when nothing has the focus.
      TPoint at{};
      if (TCustomForm* active = Screen->ActiveForm())
        if (TWinControl* focused = active->FocusedControl()) at = focused->ClientToScreen(TPoint{0, focused->Height()});
      popup->Popup(at.X, at.Y);
      // Chosen or dismissed, the popup and its request are done with.
      ReleaseLater(popup);
      // True even if the user dismisses the popup, so the caller does not build a window of its
      // own.
      return true;
    }
    double value = 0;
    // With neither a data set nor a packet to read, the record is fetched by its key and packed
    // into the cleared request, from which the type value is read.
    if (recordDataSet == nullptr && packetText == nullptr) {
      TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
      if (store == nullptr) return false;
      AnsiString text;
      TPacker request(&text);
      dynoforms::AddKeySearch(request, tableId, keyField, recordId);
      TdxMemData record;
      if (!store->GetTableData(request, &record) || !record.Active() || record.IsEmpty()) return false;
      record.First();
      request.Clear();
      PutRecordToPacket(&record, nullptr, &request, String());
      if (request.Exists(typeField) && !request.IsEmpty(typeField)) value = request.GetDouble(typeField);
    } else {
      if (recordDataSet != nullptr && recordDataSet->Active()) {
        utils::CursorKeeper keepRecord(recordDataSet);
        if (recordDataSet->Locate(keyField, FloatToStr(recordId), {}))
          if (TField* f = recordDataSet->FindField(typeField)) value = utils::FieldNumber(f);
      }
      // The packet is the second source, used when the data set gave no value. TPacker needs a
      // writable string, hence the copy.
      if (value == 0 && packetText != nullptr) {
        AnsiString copy = *packetText;
        TPacker packet(&copy);
        if (packet.Exists(typeField) && !packet.IsEmpty(typeField)) value = packet.GetDouble(typeField);
      }
    }
    // A missing, empty or zero type value selects no class.
    if (!(value > 0)) return false;
    if (!LocateByValue(forms, tableId, viewType, value)) return false;
    className = utils::FieldText(forms, u"CLASS");
  }
  const TMetaClass* meta = RegisteredClass(Trim(className));
  if (meta == nullptr) return false;
  OpenRegistered(*meta, owner, minder, parent, executeType, packetText, recordId);
  return true;
}
