#pragma once
// The pieces the hand-built windows of the program, the reports and the administration share: a
// named control made on its parent, the header bar and the list windows' top with their buttons, the
// focus given now or when the window shows, whether the mouse is over a control (the tool panels
// that appear over their grids) and their buttons, lookup columns, and the list a condition's field
// is chosen from.

#include "Platform/Vcl/Forms.h"

class TcxButton;
class TcxGrid;
class TcxGridColumn;
class TcxGridDBBandedTableView;
class TDataSource;
class TdxMemData;
class TLabel;
class TPanel;

namespace app {

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const char16_t* name) {
  T* control = new T(owner);
  control->SetName(name);
  if (parent != nullptr) control->SetParent(parent);
  return control;
}

// The header bar along the window's top ("pnlHeader", 34 high, no caption).
TPanel* MakeHeader(TForm* form);

inline constexpr int kBarButtonHeight = 26;
inline constexpr int kHeaderButtonTop = 4;

// A button of a button bar, its top at 2; an empty hint shows none.
TcxButton* MakeBarButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption,
                         const String& hint, int left, int width, int top = 2);
// A button of a header bar, its top at 4.
inline TcxButton* MakeHeaderButton(TComponent* owner, TWinControl* header, const String& name, const String& caption,
                                   const String& hint, int left, int width) {
  return MakeBarButton(owner, header, name, caption, hint, left, width, kHeaderButtonTop);
}

struct TListWindowTop {
  TPanel* Top = nullptr;
  TLabel* Header = nullptr;
  TPanel* Buttons = nullptr;
};

// A list window's header line ("pnlTop" with "lblHeader" showing the caption) and the bar
// ("pnlButtons") below it.
TListWindowTop MakeListWindowTop(TForm* form, const String& header);

// Focuses the control, or makes it the active control of its window when it cannot take the focus
// yet (a window not shown yet focuses it when it is).
inline void Focus(TWinControl* control) {
  if (control->CanFocus()) {
    control->SetFocus();
    return;
  }
  for (TWinControl* c = control->Parent(); c != nullptr; c = c->Parent())
    if (auto* form = dynamic_cast<TCustomForm*>(c)) {
      form->SetActiveControl(control);
      return;
    }
}

// The mouse cursor lies within the shown control's client area.
inline bool MouseInside(const TControl* control) {
  if (!control->Visible()) return false;
  const TPoint at = control->ScreenToClient(Mouse->CursorPos());
  return at.X >= 0 && at.X < control->Width() && at.Y >= 0 && at.Y < control->Height();
}

// A small button of a tool panel, left within the panel, with its hint shown.
TcxButton* MakeToolButton(TComponent* owner, TWinControl* parent, const char16_t* name, const char16_t* caption,
                          const char16_t* hint, int left);
// Gives the grid its one banded view over the source, under one band: no group-by box, no deleting
// or inserting from the grid, no column filters.
TcxGridDBBandedTableView* AddBandedView(TcxGrid* grid, const char16_t* viewName, const char16_t* band,
                                        TDataSource* source);
// Makes the grid column a lookup over the source; Del clears it. A drop-down width of 0 keeps the
// column's.
void MakeLookup(TcxGridColumn* column, TDataSource* source, const char16_t* key, const char16_t* list,
                int dropDownWidth = 0);

// Gives the table the fields of a field choice, Table_Field_ID, Field_Name (32) and Field_Caption
// (255), headed as the metadata heads these fields, and opens it empty.
void DefineFieldChoice(TdxMemData* table);

}  // namespace app
