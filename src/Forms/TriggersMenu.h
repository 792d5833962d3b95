#pragma once
// The trigger menu of a control: the menu triggers (type 12) of a table, offered on a lookup edit or
// any control, each item running its trigger through the change tracer's trigger check.

#include "Forms/ParameterButtonEditInfo.h"

class TControl;

// Creates the popup menu "Menu" + the control's name, owned by the control's owner, with one item
// per menu trigger of the table; the menu is found by its name, not assigned to the control. An
// unknown table gives an empty menu.
void CreateTriggersPopupMenu(TControl* control, double tableId, double* idHolder);
// Pops the control's trigger menu up under the screen's active control; a menu made here, for the
// info's table and id holder, ends with an item that only closes it.
void ShowTriggersMenu(TParameterButtonEditInfo& info, TControl* control);

inline constexpr const char16_t* kTriggersMenuCancel = u"Отмена";
