#pragma once
// The text and state of the link edits of a hooked form: showing a linked record in its edit, and
// the history check box of a link field.

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/SysUtils.h"

class TComponent;
class THookData;

// Stores the id (in idHolder when given, and in the edit's link through the form's "Minder") and
// shows the record's short text in the edit, which becomes read-only. hook null: the form's.
void ShowLinkValue(TComponent* edit, double* idHolder, TDataSet* record, THookData* hook, const String& linkFieldName,
                   double id);
// The checked state of the history check box of the link field behind a button edit; false for a
// field whose table comes from another field, and without hook data (with a beep).
bool IsUserButtonChecked(TComponent* control);
