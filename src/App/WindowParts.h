#pragma once
// The kit the hand-built windows of the program, the reports and the administration are made with: a
// named control made on its parent, header bars and the list windows' top, buttons (alone, in a row,
// on a tool bar or on a tool panel that appears over its grid), grids with their columns and lookups,
// labels and the rows of labelled editors, the fields of the windows' memory tables, the focus given
// now or when the window shows, and whether the mouse is over a control.

#include "Platform/Db/DbCommon.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"

class TcxButton;
class TcxDBTreeList;
class TcxGrid;
class TcxGridColumn;
class TcxGridTableView;
class TDataSet;
class TDataSource;
class TdxMemData;
class TField;
class TLabel;
class TPanel;

namespace app {

template <class T>
T* Make(TComponent* owner, TWinControl* parent, const String& name) {
  T* control = new T(owner);
  control->SetName(name);
  if (parent != nullptr) control->SetParent(parent);
  return control;
}

// A bar along the window's top, 34 high, with no caption.
TPanel* MakeHeader(TWinControl* form, const String& name = u"pnlHeader", TBevelCut bevel = bvRaised);

inline constexpr int kBarButtonHeight = 26;
inline constexpr int kHeaderButtonTop = 4;

// A button; a hint given is shown, an empty one leaves the hint as it was.
TcxButton* MakeButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption, int left,
                      int top, int width, int height, const String& hint = String());

// A button of a button bar, its top at 2.
inline TcxButton* MakeBarButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption,
                                const String& hint, int left, int width, int top = 2) {
  return MakeButton(owner, parent, name, caption, left, top, width, kBarButtonHeight, hint);
}
// A button of a header bar, its top at 4.
inline TcxButton* MakeHeaderButton(TComponent* owner, TWinControl* header, const String& name, const String& caption,
                                   const String& hint, int left, int width) {
  return MakeBarButton(owner, header, name, caption, hint, left, width, kHeaderButtonTop);
}

// The width that shows the whole caption: 8 a letter and the padding, at least `least`.
int CaptionFit(const String& caption, int padding, int least = 0);

// Buttons placed left to right, 4 apart, from `Left` on; each moves `Left` on past itself. A width of 0
// fits the caption.
struct TButtonRow {
  TComponent* Owner = nullptr;
  TWinControl* Parent = nullptr;
  int Left = 0;
  int Top = 0;
  int Height = kBarButtonHeight;
  TcxButton* Add(const String& name, const String& caption, int width, const String& hint = String());
};

// A button of a tool bar made by MakeHeader: after the buttons already there (or at the right end,
// anchored to it), as wide as its caption needs and at least 90.
TcxButton* AddToolbarButton(TPanel* toolbar, const String& name, const String& caption, bool right = false);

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
inline TcxButton* MakeToolButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption,
                                 const String& hint, int left) {
  return MakeButton(owner, parent, name, caption, left, 2, 24, 23, hint);
}

// The width of a tool panel of that many small buttons.
constexpr int ToolPanelWidth(int buttons) { return 4 + 26 * buttons; }
// A tool panel at the parent's top right, `gap` from its right edge and anchored to it, hidden until
// the mouse comes over its grid.
TPanel* MakeToolPanel(TComponent* owner, TWinControl* parent, const String& name, int top, int width, int gap);

// How a grid's one view is set up beyond what every such grid has (no group-by box, no deleting or
// inserting from the grid).
struct TGridLook {
  TAlign Align = alNone;
  String Band{};      // a banded view's one band
  String KeyField{};  // the records' key
  bool AutoWidth = false;
  bool Header = true;
  bool Footer = false;
  bool Editing = true;
  bool ColumnFiltering = false;
};

// Gives the grid its one view of that class over the source.
TcxGridTableView* AddGridView(TcxGrid* grid, const TMetaClass& viewClass, const String& viewName, TDataSource* source,
                              const TGridLook& look);
// A grid with its one view, of the class View, over the source.
template <class View>
View* MakeGrid(TComponent* owner, TWinControl* parent, const String& gridName, const String& viewName,
               TDataSource* source, const TGridLook& look = TGridLook()) {
  return static_cast<View*>(
      AddGridView(Make<TcxGrid>(owner, parent, gridName), View::StaticClass(), viewName, source, look));
}

// A column of the view over the field: unnamed when the name is empty, of its own width when 0.
TcxGridColumn* MakeColumn(TcxGridTableView* view, const String& name, const String& field, const String& caption,
                          int width = 0);

struct TLookupLook {
  int DropDownWidth = 0;  // 0 keeps the column's
  bool ClearOnDelete = true;
  bool ImmediatePost = false;
};
// Makes the grid column a lookup over the source.
void MakeLookup(TcxGridColumn* column, TDataSource* source, const String& key, const String& list,
                const TLookupLook& look = TLookupLook());

// A read-only tree over the source's rows, linked by "id" and "parent_id" from the root 0, its one
// column showing "item" under the caption.
TcxDBTreeList* MakeItemTree(TComponent* owner, TWinControl* parent, const String& name, TDataSource* source,
                            const String& caption);

// A label of one line.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const String& name, const String& caption, int left, int top,
                  int width, int height = 13);

// The rows of a panel of labelled editors, 27 apart: the label, and 4 after it the editor.
struct TFieldRows {
  static constexpr int kRow = 27;
  int LabelWidth = 0;
  int EditWidth = 0;
  TLabel* Label(TComponent* owner, TWinControl* parent, const String& name, const String& caption, int left,
                int row) const;
  // Places the editor of the row whose label begins at `left`; a width of 0 is EditWidth.
  void Place(TControl* editor, int left, int row, int width = 0) const;
};

// A field of the memory table; its size and heading only when given. The table owns it unless an
// owner is named.
TField* AddField(TDataSet* table, TFieldType type, const String& name, int size = 0, const String& label = String(),
                 TComponent* owner = nullptr);

// Gives the table the fields of a field choice, Table_Field_ID, Field_Name (32) and Field_Caption
// (255), headed as the metadata heads these fields, and opens it empty.
void DefineFieldChoice(TdxMemData* table);

// A question about one item that names it, on a line of its own, so the user sees what is meant.
String NamingItem(const String& question, const String& item);
// The delete question of the server's message texts about that item; the answer (No without texts).
int AskDelete(const String& item, int flags);

}  // namespace app
