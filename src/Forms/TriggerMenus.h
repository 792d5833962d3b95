#pragma once
// The menu triggers of a link edit (type 12): the item's click runs the trigger on a tracer of its
// own and, when the trigger names a record, links the edit to it.

#include "Forms/ChangesTracer.h"
#include "Platform/Rtl/Strings.h"

class TObject;
class TComponent;
class TParameterButtonEditInfo;

// Sends a menu trigger's call; false when the call failed (the store has shown why).
bool ExecuteMenuTrigger(const AnsiString& packet, AnsiString& answer);
// The click of a trigger-menu item named "MenuItem" + trigger id; errors are logged, not shown.
// The call goes through `execute` (ExecuteMenuTrigger when empty) with the metadata of
// `dataModule` (the main data module when null): a form's controller passes its own.
void OnTriggerMenuItemClick(TParameterButtonEditInfo& info, TObject* sender, TExecuteTriggerEvent execute = {},
                            TComponent* dataModule = nullptr);
