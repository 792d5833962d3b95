#include "Forms/TriggersMenu.h"

#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MetadataCache.h"

namespace {

inline constexpr double kMenuTrigger = 12;

// A click runs the item's trigger through the tracer's check; a value it hands back becomes the
// control's record.
void TriggerMenuItemClick(TParameterButtonEditInfo* info, TObject* sender) {
  try {
    TComponent* owner = info->Control != nullptr ? info->Control->Owner() : nullptr;
    auto* minder = owner != nullptr ? dynamic_cast<TMinder*>(owner->FindComponent(u"Minder")) : nullptr;
    auto tracer = std::make_unique<TChangesTracer>(info, nullptr, nullptr, nullptr,
                                                   minder != nullptr ? minder->ExecTriggers : TExecuteTriggerEvent(),
                                                   minder != nullptr ? minder->DataModule : nullptr, info->TableId);
    if (info->Control != nullptr) tracer->MenuResultText = info->Control->Text();
    tracer->SetRecordID(-1);
    tracer->CheckTriggers(sender, static_cast<int>(kMenuTrigger));
    const double value = tracer->MenuResultValue;
    if (value <= 0) return;
    if (info->IdRef != nullptr) *info->IdRef = value;
    auto* edit = dynamic_cast<TcxCustomEdit*>(info->Control);
    if (edit == nullptr) return;
    if (minder != nullptr)
      if (TCreatedButtonEditLink* link = minder->CreatedButtonEditLinks.Find(edit)) link->Value = value;
    edit->SetText(tracer->MenuResultText.empty() ? FloatToStr(value) : tracer->MenuResultText);
    edit->Properties()->SetReadOnly(true);
    if (auto* text = dynamic_cast<TcxCustomTextEditProperties*>(edit->Properties())) text->SetHideCursor(true);
  } catch (const Exception& e) {
    WriteLog(u"TriggerMenu error", e.Message(), 1);
  } catch (const std::exception&) {
    WriteLog(u"TriggerMenu error", u"Unknown", 1);
  }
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
    auto* item = new TMenuItem(owner);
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
