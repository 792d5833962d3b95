#include "Forms/TriggersMenu.h"

#include "Forms/MinderBase.h"
#include "Forms/TriggerMenus.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Metadata/MetadataCache.h"

namespace {

inline constexpr double kMenuTrigger = 12;

// A menu on a form's own control sends through the form's controller, with its metadata.
void TriggerMenuItemClick(TParameterButtonEditInfo* info, TObject* sender) {
  TComponent* owner = info->Control != nullptr ? info->Control->Owner() : nullptr;
  auto* minder = owner != nullptr ? dynamic_cast<TCustomMinder*>(owner->FindComponent(u"Minder")) : nullptr;
  if (minder == nullptr) {
    OnTriggerMenuItemClick(*info, sender);
    return;
  }
  // A trigger's commands may close the form, and its controller with it.
  TComponentRef<TCustomMinder> controller(minder);
  auto execute = [controller](const AnsiString& packet, AnsiString& answer) {
    TCustomMinder* m = controller.Get();
    return m != nullptr ? m->ExecTriggers(packet, answer) : ExecuteMenuTrigger(packet, answer);
  };
  OnTriggerMenuItemClick(*info, sender, execute, minder->State().DataModule);
}

}  // namespace

void CreateTriggersPopupMenu(TControl* control, double tableId, double* idHolder) {
  if (control == nullptr) return;
  TComponent* owner = control->Owner();
  auto* menu = new TPopupMenu(owner);
  menu->SetName(u"Menu" + control->Name());
  const TTableInfo* table = GetTableInfo(tableId);
  if (table == nullptr) return;
  for (const TSystemTrigger& trigger : table->Triggers) {
    if (trigger.TriggerTypeId != kMenuTrigger) continue;
    // Owned by its menu: two menus of one table on a form hold items of the same names.
    auto* item = new TMenuItem(menu);
    item->SetCaption(trigger.TriggerText);
    item->SetName(u"MenuItem" + FloatToStr(trigger.TriggerId));
    auto* info = new TParameterButtonEditInfo(owner, tableId, 0);
    info->MenuTriggerId = static_cast<std::int32_t>(trigger.TriggerId);
    info->IdRef = idHolder;
    info->Control = control;
    item->OnClick = TNotifyEvent([info](TObject* sender) { TriggerMenuItemClick(info, sender); }, info);
    menu->Items()->Add(item);
  }
}

void ShowTriggersMenu(TParameterButtonEditInfo& info, TControl* control) {
  if (control == nullptr || control->Owner() == nullptr) return;
  TComponent* owner = control->Owner();
  const String name = u"Menu" + control->Name();
  auto* menu = dynamic_cast<TPopupMenu*>(owner->FindComponent(name));
  if (menu == nullptr) {
    CreateTriggersPopupMenu(control, info.TableId, info.IdRef);
    menu = dynamic_cast<TPopupMenu*>(owner->FindComponent(name));
    if (menu == nullptr) return;
    auto* cancel = new TMenuItem(owner);
    cancel->SetCaption(kTriggersMenuCancel);
    menu->Items()->Add(cancel);
  }
  // Under the edit it is the menu of, wherever the focus was left.
  const TPoint corner = control->ClientToScreen(TPoint{0, control->Height()});
  menu->Popup(corner.X, corner.Y);
}
