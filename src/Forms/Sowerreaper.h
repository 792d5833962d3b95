#pragma once
// Moves a record between a parameter packet and the editors of a record form: writing a record in
// (values, defaults of a new record, per-field directives, the record's read-only state, the
// status bar), reading it back into a packet or a data-set row, and one editor's value either way.
// Editors are found by name: a three-letter prefix and the field's name, as the form builder names
// them.

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/Variant.h"
#include "Platform/Vcl/Component.h"

class TControl;
class TPacker;
struct TFldInfo;
class TCreatedButtonEditLinks;

// The style colour of a read-only editor, and of an editable one.
inline constexpr int kReadOnlyEditorColor = 0xECEFF0;
inline constexpr int kEditableEditorColor = 0xFFFFFF;

class TSowerReaper {
 public:
  // The form controller passes 0 as reserved; the links are its list, not owned.
  TSowerReaper(TComponent* tablesFields, int reserved, TDataSet* references, TComponent* metadataModule,
               TCreatedButtonEditLinks* buttonEditLinks);
  TSowerReaper(const TSowerReaper&) = delete;
  TSowerReaper& operator=(const TSowerReaper&) = delete;

  // Writing. False when the table is unknown or an error ended the work; fields written stay.
  bool Sow(TComponent* form, TPacker* packet, bool* readOnly, bool* readOnlyChanged, const String& prefix,
           bool applyDirectives, double tableId);

  // Reading. Either target may be null.
  bool Reap(TComponent* form, TPacker* packet, const String& prefix, bool withStates, TDataSet* dataSet,
            double tableId);
  void ReapReadOnly(TComponent* form, TPacker* packet, const String& prefix, double tableId);
  // False when the mandatory check refused the control (framed red and focused) or an error occurred.
  bool ReapControl(TComponent* control, TPacker* packet, const String& prefix, double tableId, bool checkMandatory);
  // Null for no value, an unnamed control or a class that holds no field value. Conversion errors
  // reach the caller.
  void GetControlValue(TComponent* control, Variant& value);
  void SetControlValue(TComponent* control, const Variant& value);
  void ClearFieldsOnNew(TComponent* form, double tableId);

  // The record id held for a lookup button edit (0 when none), and its link class.
  double GetLinkValue(TComponent* control, double* linkClassId);
  // Stores the record id; runs the edit's value-changed handler.
  void SetLinkValue(TComponent* control, double linkClassId, double recordId);
  double GetLinkClassId(const String& fieldName, double tableId);
  // The display text of a record, asked of the server.
  String GetLinkedRecordPreview(double tableId, const String& keyField, double recordId);

  TCreatedButtonEditLinks* ButtonEditLinks() const { return buttonEditLinks_; }

 private:
  bool SowReadOnly(TComponent* form, TPacker* packet, bool* readOnly, bool* changed, const String& prefix,
                   double tableId);
  void SowField(double tableId, const TFldInfo& field, bool recordReadOnly, bool recordReadOnlyChanged,
                const String& prefix, bool applyDirectives, bool existing, TComponent* form, TPacker* packet);
  void SowDefault(const TFldInfo& field, const String& prefix, TComponent* form, TPacker* packet);
  void SowStatusBar(TComponent* form, TPacker* packet);
  void ReapField(const String& fieldName, int dataType, const String& prefix, bool withStates, TComponent* form,
                 TDataSet* dataSet, TPacker* packet);

  TComponent* tablesFields_;
  int reserved_;
  TDataSet* references_;
  TComponent* metadataModule_;
  TCreatedButtonEditLinks* buttonEditLinks_;
};

// Reloads a lookup's list from the server with a filter; with send rows only the list's own rows are
// filtered, and rows without a key are dropped afterwards.
void LoadLookupData(double tableId, const String& fieldName, const String& filterText, bool sendRows,
                    TDataSet* listDataSet);

// Whether the user's roles let her view the table a lookup field refers to: a list filtered on the
// server is asked for only then (the server refuses the rest), and otherwise keeps the rows it has.
bool MayLoadLookupData(double tableId, const String& fieldName);
