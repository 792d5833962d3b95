#include "App/EventsKeeper.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Log/Log.h"

#include <algorithm>

TEventsKeeper* EventsKeeper = nullptr;

namespace {

// A height that cannot be kept is no reason to stop the drag.
void Remember(const char16_t* section, const String& name, int height) {
  TMemIniFile* ini = GetLayoutIniFile();
  ini->WriteInteger(section, name, height);
  try {
    ini->UpdateFile();
  } catch (const Exception& e) {
    WriteLog(u"PanelMouseMove", e.Message(), llWarning);
  }
}

}  // namespace

TEventsKeeper::TEventsKeeper()
    : WheelDownEvent(this, &TEventsKeeper::FormMouseWheelDown),
      WheelUpEvent(this, &TEventsKeeper::FormMouseWheelUp),
      PanelMoveEvent(this, &TEventsKeeper::PanelMouseMove) {}

void TEventsKeeper::FormMouseWheelUp(TObject* Sender, TShiftState, TPoint, bool& Handled) { Wheel(Sender, -1, Handled); }

void TEventsKeeper::FormMouseWheelDown(TObject* Sender, TShiftState, TPoint, bool& Handled) {
  Wheel(Sender, 1, Handled);
}

void TEventsKeeper::Wheel(TObject* sender, int direction, bool& handled) {
  auto* component = dynamic_cast<TComponent*>(sender);
  if (component == nullptr) return;
  auto* target = static_cast<TScrollBox*>(FindParentOfClass(nullptr, u"TScrollBox"));
  if (target == nullptr) {
    // The form's own scroll boxes under the mouse; one on a page that is not shown does not end
    // the search.
    for (const char16_t* name : {u"sbChildGrids", u"sbBody", u"sb", u"sb_Simple"}) {
      auto* control = dynamic_cast<TControl*>(component->FindComponent(name));
      if (control == nullptr) continue;
      const TPoint p = control->ScreenToClient(Mouse->CursorPos());
      if (p.X < 0 || p.X >= control->Width() || p.Y < 0 || p.Y >= control->Height() || !control->Is<TScrollBox>())
        continue;
      target = static_cast<TScrollBox*>(control);
      auto* sheet = dynamic_cast<TcxTabSheet*>(control->Parent());
      if (control->Parent() == nullptr || sheet == nullptr || sheet->PageControl() == nullptr ||
          sheet->PageControl()->ActivePage() == sheet)
        break;
    }
  }
  if (target == nullptr) return;
  TControlScrollBar* bar = target->VertScrollBar();
  bar->SetPosition(bar->Position() + direction * bar->Increment());
  handled = true;
}

void TEventsKeeper::PanelMouseMove(TObject* Sender, TShiftState Shift, int, int Y) {
  auto* panel = dynamic_cast<TWinControl*>(Sender);
  if (panel == nullptr) return;
  const int height = panel->Height();
  panel->SetCursor(Y >= height - 10 && Y < height - 1 ? crVSplit : crDefault);
  if (!Shift.Contains(ssLeft)) return;
  // The tag keeps the y at which the drag went on last.
  if (panel->Tag() == 0) {
    panel->SetTag(Y);
    return;
  }
  int delta = Y - static_cast<int>(panel->Tag());
  if (delta != height) {
    delta = std::clamp(delta, -10, 10);
    if (height + delta < 100 && height >= 100) {
      panel->SetTag(Y);
      return;
    }
    panel->SetHeight(height + delta);
    const int newHeight = panel->Height();
    for (int i = 0; i < panel->ControlCount(); ++i) {
      TControl* child = panel->Controls(i);
      const String& name = child->Name();
      if (name.rfind(u"DynamicGRD", 0) == 0) {
        Remember(u"Grids", name, newHeight);
        if (auto* grid = dynamic_cast<TcxGrid*>(child); grid != nullptr && grid->ViewCount() > 0)
          if (auto* view = dynamic_cast<TcxGridTableView*>(grid->Views(0)))
            view->OptionsView()->SetGroupByBox(newHeight > 299);
        break;
      }
      if (name.rfind(u"mem", 0) == 0) {
        Remember(u"Memos", name, newHeight);
        break;
      }
    }
    if (TWinControl* parent = panel->Parent()) {
      for (int i = 0; i < parent->ControlCount(); ++i) {
        auto* other = dynamic_cast<TWinControl*>(parent->Controls(i));
        if (other == nullptr || other == panel || other->Owner() != panel->Owner()) continue;
        if (other->Top() > panel->Top()) other->SetTop(other->Top() + delta);
      }
    }
    for (TWinControl* up = panel->Parent(); up != nullptr && !up->Is<TCustomForm>(); up = up->Parent())
      up->SetHeight(up->Height() + delta);
    if (panel->Owner() != nullptr)
      if (auto* body = dynamic_cast<TControl*>(panel->Owner()->FindComponent(u"sbBody"))) {
        body->Repaint();
        body->SetHeight(body->Height() - 1);
      }
  }
  panel->SetTag(Y);
}

void TEventsKeeper::ResetScrollPosition(TObject* Sender) {
  auto* control = dynamic_cast<TControl*>(Sender);
  if (control == nullptr) return;
  if (auto* box = dynamic_cast<TScrollBox*>(control->Parent())) {
    box->VertScrollBar()->SetPosition(0);
    box->HorzScrollBar()->SetPosition(0);
  }
}

void TEventsKeeper::TreeListColumnHeaderClick(TObject*, TcxTreeListColumn* Column) {
  if (Column != nullptr && Column->TreeList() != nullptr) Column->TreeList()->OptionsBehavior()->SetIncSearchItem(Column);
}

void TEventsKeeper::GridColumnHeaderClick(TObject* Sender) {
  auto* column = dynamic_cast<TcxGridColumn*>(Sender);
  if (column != nullptr && column->GridView() != nullptr) column->GridView()->OptionsBehavior()->SetIncSearchItem(column);
}
