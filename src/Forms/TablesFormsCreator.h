#pragma once
// Hand-made windows registered for a table in FORMS_TABLES: one for the browse view and one for the
// record view, the latter possibly chosen by the value of a type field of the record. The window
// is created by its class name, embedded, handed the form controller and opened through the entry
// operation of its execute type. When nothing usable is registered the caller builds the generated
// window.

#include "Forms/MinderBase.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/Component.h"

class TMenuItem;
class TWinControl;

// Keeps the request of a choice popup; owned by the popup.
class TPopupClickHandler : public TComponent {
  VESK_CLASS(TPopupClickHandler)

 public:
  TPopupClickHandler(TComponent* popup, const String& tableName, int viewType, TComponent* owner, TWinControl* parent,
                     TCustomMinder* minder, const AnsiString* packetText, double recordId, const String& typeField,
                     TDataSet* directory, const String& keyField, const String& displayField);

  void ItemClick(TObject* Sender);
  void Notification(TComponent* component, TOperation operation) override;

  String TableName;
  double TableId = 0;
  int ViewType = 0;
  TComponent* FormOwner = nullptr;
  TWinControl* ParentControl = nullptr;
  TCustomMinder* Minder = nullptr;
  std::unique_ptr<AnsiString> PacketText;
  double RecordId = 0;
  String TypeField;
  TDataSet* Directory = nullptr;
  String KeyField;
  String DisplayField;
};

// True when a registered window was opened or a choice popup was shown; false when the caller is
// to build its own window.
bool CreateTableForm(const String& tableName, int viewType, TComponent* owner, TDataSet* recordDataSet, double recordId,
                     const AnsiString* packetText, TCustomMinder* minder, TWinControl* parent);
