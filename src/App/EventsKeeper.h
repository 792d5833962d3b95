#pragma once
// Shared handlers for windows built at run time: the mouse wheel scrolls the right scroll box, a
// field panel grows or shrinks when its lower edge is dragged (and its height is remembered), a
// page change brings the scroll box back to the top, and a header click picks the search column.

#include "Platform/Cx/cxDBTL.h"
#include "Platform/Vcl/Forms.h"

class TEventsKeeper {
 public:
  TEventsKeeper();

  TMouseWheelUpDownEvent WheelDownEvent;
  TMouseWheelUpDownEvent WheelUpEvent;
  TMouseMoveEvent PanelMoveEvent;

  void FormMouseWheelUp(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled);
  void FormMouseWheelDown(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled);
  void PanelMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void ResetScrollPosition(TObject* Sender);
  void TreeListColumnHeaderClick(TObject* Sender, TcxTreeListColumn* Column);
  void GridColumnHeaderClick(TObject* Sender);

 private:
  void Wheel(TObject* sender, int direction, bool& handled);
};

// Made by the start-up, freed at exit.
extern TEventsKeeper* EventsKeeper;
