#include "Forms/TriggerMenus.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Forms/ParameterButtonEditInfo.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MainDataModule.h"

#include <memory>

bool ExecuteMenuTrigger(const AnsiString& packet, AnsiString& answer) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr) return false;
  AnsiString text = packet;
  return store->ExecInputCheckingTriggers(text, &answer);
}

void OnTriggerMenuItemClick(TParameterButtonEditInfo& info, TObject* sender, TExecuteTriggerEvent execute,
                            TComponent* dataModule) {
  std::unique_ptr<TChangesTracer> tracer;
  try {
    if (!execute) execute = ExecuteMenuTrigger;
    tracer = std::make_unique<TChangesTracer>(&info, nullptr, TLinkedFieldChangedEvent(), nullptr, std::move(execute),
                                              dataModule != nullptr ? dataModule : dmMain, info.TableId);
    if (info.Control != nullptr) tracer->MenuResultText = info.Control->Text();
    tracer->SetRecordID(-1);
    tracer->CheckTriggers(sender, 12);
    const double value = tracer->MenuResultValue;
    if (value <= 0) return;
    if (info.IdRef != nullptr) *info.IdRef = value;
    if (info.Control == nullptr) return;
    TComponent* form = info.Control->Owner();
    if (auto* minder = form != nullptr ? dynamic_cast<TCustomMinder*>(form->FindComponent(u"Minder")) : nullptr)
      minder->SetButtonEditValue(info.Control, 0, value);
    info.Control->SetText(tracer->MenuResultText.empty() ? FloatToStr(value) : tracer->MenuResultText);
    if (auto* edit = dynamic_cast<TcxCustomEdit*>(info.Control)) {
      edit->Properties()->SetReadOnly(true);
      if (auto* text = dynamic_cast<TcxCustomTextEditProperties*>(edit->Properties())) text->SetHideCursor(true);
    }
  } catch (const Exception& e) {
    WriteLog(u"TriggerMenu error", e.Message(), llError);
  } catch (...) {
    WriteLog(u"TriggerMenu error", u"Unknown", llError);
  }
}
