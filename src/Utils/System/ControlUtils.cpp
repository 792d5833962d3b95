#include "Utils/System/ControlUtils.h"

#include "Platform/Cx/cxRegister.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Vcl/ComCtrls.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Text/TextUtils.h"

#include <atomic>
#include <mutex>

VESK_DEFINE_CLASS(TcxLookupComboBoxPropertiesEx, TcxLookupComboBoxProperties, nullptr, nullptr)
VESK_DEFINE_CLASS(TLookupComboBoxEx, TcxLookupComboBox, &vcl::Construct<TLookupComboBoxEx>, nullptr)

void RegisterStandardControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterClasses({&TLabel::StaticClass(),         &TEdit::StaticClass(),          &TMemo::StaticClass(),
                     &TButton::StaticClass(),        &TCheckBox::StaticClass(),      &TRadioButton::StaticClass(),
                     &TListBox::StaticClass(),       &TComboBox::StaticClass(),      &TGroupBox::StaticClass(),
                     &TRadioGroup::StaticClass(),    &TPanel::StaticClass(),         &TBitBtn::StaticClass(),
                     &TSpeedButton::StaticClass(),   &TMaskEdit::StaticClass(),      &TStringGrid::StaticClass(),
                     &TDrawGrid::StaticClass(),      &TImage::StaticClass(),         &TShape::StaticClass(),
                     &TBevel::StaticClass(),         &TScrollBox::StaticClass(),     &TCheckListBox::StaticClass(),
                     &TSplitter::StaticClass(),      &TStaticText::StaticClass(),    &TControlBar::StaticClass(),
                     &TRichEdit::StaticClass(),      &TDateTimePicker::StaticClass(), &TMonthCalendar::StaticClass(),
                     &TTreeView::StaticClass(),      &TListView::StaticClass(),      &THeaderControl::StaticClass(),
                     &TStatusBar::StaticClass(),     &TToolBar::StaticClass(),       &TCoolBar::StaticClass(),
                     &TPageScroller::StaticClass(),  &TTimer::StaticClass(),         &TPaintBox::StaticClass()});
    RegisterCxClasses();
  });
}

TComponentClass GetControlClassByName(const String& className) {
  RegisterStandardControlClasses();
  return GetClass(className);
}

TComponent* CreateControlByClass(TComponentClass componentClass, TComponent* owner) {
  return componentClass != nullptr ? componentClass->Create(owner) : nullptr;
}

TComponent* CreateControlByClass(const String& className, TComponent* owner) {
  return CreateControlByClass(GetControlClassByName(className), owner);
}

TWinControl* FindControlAtPos() { return FindVCLWindow(Mouse->CursorPos()); }

// ---- TcxLookupComboBoxPropertiesEx ----

String TcxLookupComboBoxPropertiesEx::GetDisplayLookupText(const Variant& key) {
  cx::IListSource* source = ListSourceData();
  if (ListSource() == nullptr || !source->HasDataSet()) return String();
  std::vector<String> names = SplitText(ListFieldNames(), u';');
  int record = GetRecordIndexByKey(key);
  String text;
  if (record < 0 && source->Active()) {
    if (source->Locate(KeyFieldNames(), key)) {
      for (const String& name : names)
        if (source->HasField(name) && !source->IsNull(name)) text += source->FieldText(name) + u" ";
    }
  }
  if (record >= 0) {
    for (int column = 0; column < ListColumns()->Count(); ++column)
      text += GetListColumnDisplayText(column, record) + u" ";
  }
  return text;
}

TLookupComboBoxEx::TLookupComboBoxEx(TComponent* owner)
    : TcxLookupComboBox(owner, &cx::ConstructProperties<TcxLookupComboBoxPropertiesEx>) {}

// ---- TFindComponentTimerFix ----

namespace {
std::atomic<bool> timerRunning{false};
std::atomic<std::int64_t> timerTotal{0};
}  // namespace

TComponent* TFindComponentTimerFix::FindComponent(const TComponent& owner, const String& name) {
  if (!timerRunning) return owner.FindComponent(name);
  std::uint64_t start = rtl::Clock().TickMs();
  TComponent* found = owner.FindComponent(name);
  timerTotal += static_cast<std::int64_t>(rtl::Clock().TickMs() - start);
  return found;
}

void TFindComponentTimerFix::startFindComponentTimer() {
  timerTotal = 0;
  timerRunning = true;
}

void TFindComponentTimerFix::stopFindComponentTimer() { timerRunning = false; }

std::int64_t TFindComponentTimerFix::getFindComponentExecTime() { return timerTotal; }
