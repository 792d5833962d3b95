#pragma once
// The link edits of a system trigger's parameter dialog: a parameter that names a record of a
// table is picked from the table's list or search window, found by a quick search of the typed
// text, or offered by the table's menu triggers. The chosen key waits behind the edit's
// "ButtonEditInfo" + name until the dialog is confirmed.

#include "Forms/ParameterButtonEditInfo.h"
#include "Platform/Vcl/Controls.h"

class TcxButtonEdit;
class TcxGrid;

// Gives the dialog's link edit its state, its handlers and its trigger menu.
TParameterButtonEditInfo* HookParameterLinkEdit(TComponent* form, TcxButtonEdit* edit, const String& parameterName,
                                                double tableId, int linkClass);
// Button 0 picks a record (the list for link classes 1 and 2, the search window for 3); button 1
// opens the picked record.
void OnLinkButtonClick(TParameterButtonEditInfo& info, TObject* sender, int button);
// Delete frees a linked edit, Ctrl or Alt with Enter picks, Ctrl+Space runs the quick search.
void OnLinkEditKeyDown(TParameterButtonEditInfo& info, TObject* sender, WORD& key, TShiftState shift);
// Links the search edit to the quick-search list's current row; no grid clears the link.
void TakeQuickSearchResult(TParameterButtonEditInfo& info, TcxGrid* grid);
