#pragma once
// The trigger menu of a control: the menu triggers (type 12) of a table, offered on a lookup edit or
// any control, each item running its trigger through the change tracer's trigger check.

#include "Platform/Vcl/Component.h"

class TControl;
class TDataSet;
class TStringListFast;

// The state behind a link edit, trigger menu item or file edit of a generated window; owned by the
// window that holds the control. It frees none of the objects it points to.
class TParameterButtonEditInfo : public TComponent {
  VESK_CLASS(TParameterButtonEditInfo)

 public:
  TParameterButtonEditInfo(TComponent* owner, double tableId, std::int32_t linkObjectClassId);

  TControl* SearchEdit = nullptr;
  TDataSet* ParametersDataSet = nullptr;
  double* IdRef = nullptr;
  double TableId = 0;
  double TriggerId = 0;
  std::int32_t LinkObjectClassId = 0;
  std::int32_t MenuTriggerId = 0;
  TControl* Control = nullptr;
  TStringListFast* DependentParameters = nullptr;
};

// Creates the popup menu "Menu" + the control's name, owned by the control's owner, with one item
// per menu trigger of the table; the menu is found by its name, not assigned to the control. An
// unknown table gives an empty menu.
void CreateTriggersPopupMenu(TControl* control, double tableId, double* idHolder);
