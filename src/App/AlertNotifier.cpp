#include "App/AlertNotifier.h"

#include "App/TableForm.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Controls.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Log/Log.h"
#include "Utils/Log/Termination.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace {

const char16_t kNoServer[] = u"Не удалось соединиться ни с одним сервером.";

using TAlertKey = std::pair<double, double>;

String IntIdText(double value) { return IntToStr(static_cast<std::int64_t>(value)); }

// Ids are whole numbers from 0 up to the largest a double holds exactly; anything else (a negative
// id, a fraction, 1e300) is no id, and the record is not an alert.
double ReadId(const String& text) {
  if (text.empty()) return 0;
  const double value = StrToFloat(text);
  constexpr double kLargest = 9007199254740992.0;  // 2^53
  if (!(value >= 0 && value <= kLargest) || value != std::floor(value))
    throw EConvertError(u"'" + text + u"' is not a valid id");
  return value;
}

bool Blank(std::string_view record) {
  return record.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// Tells the notifier when the bar manager (a menu rebuild) frees an item it holds.
class TAlertNotifier::TItemWatch : public TComponent {
 public:
  explicit TItemWatch(TAlertNotifier& notifier) : TComponent(nullptr), notifier_(notifier) {}
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == opRemove) notifier_.ItemGone(component);
  }

 private:
  TAlertNotifier& notifier_;
};

TAlertObject::TAlertObject(const AnsiString& record, const TAlertServices* services) : services_(services) {
  std::string_view rest = record;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const String name = rtl::AnsiToString(line.substr(0, colon));
    const String value = rtl::AnsiToString(line.substr(colon + 1));
    if (SameText(name, u"PreviewText")) PreviewText = value;
    else if (SameText(name, u"Table_id")) TableId = ReadId(value);
    else if (SameText(name, u"Pk_id")) PkId = ReadId(value);
  }
}

TAlertObject::~TAlertObject() {
  // Freeing the button takes its link out of the submenu.
  delete std::exchange(button_, nullptr);
}

void TAlertObject::AddToBar(TdxBarSubItem* subItem, TComponent* owner) {
  // The button whole before its link: a failure leaves nothing behind in the submenu.
  auto button = std::make_unique<TdxBarButton>(owner);
  button->SetVisible(ivAlways);
  button->SetCaption(PreviewText);
  button->OnClick = TNotifyEvent(this, &TAlertObject::ButtonClick);
  button->SetName(u"mimc" + IntIdText(TableId) + u"_" + IntIdText(PkId));
  button_ = button.release();
  Link = subItem->ItemLinks()->Insert(0);
  Link->SetItem(button_);
  Link->SetBeginGroup(false);
  Link->SetVisible(true);
}

void TAlertObject::ButtonClick(TObject*) {
  if (services_ && services_->OpenRecord) services_->OpenRecord(TableId, PkId);
}

TAlertNotifier::TAlertNotifier(TForm* mainWindow, TdxBarManager* barManager, TAlertServices services)
    : BarManager(barManager), services_(std::move(services)), watch_(std::make_unique<TItemWatch>(*this)) {
  std::uint32_t interval = 10000;
  const String setting = SystemSettings->Read(u"ALERTING_INTERVAL", false);
  if (setting.empty()) SystemSettings->Write(u"ALERTING_INTERVAL", u"10000");
  else interval = static_cast<std::uint32_t>(StrToInt(setting));

  AlertsItem = new TdxBarSubItem(barManager);
  AlertsItem->SetName(u"mimcAlerts");
  AlertsItem->SetCaption(u" ");
  AlertsItem->SetImageIndex(0);
  AlertsItem->SetVisible(ivAlways);
  if (barManager->Bars()->Count() > 0) barManager->Bars()->Items(0)->ItemLinks()->Add(AlertsItem);
  watch_->FreeNotification(AlertsItem);

  PollTimer = new TTimer(mainWindow);
  PollTimer->SetInterval(interval);
  PollTimer->OnTimer = TNotifyEvent(this, &TAlertNotifier::Poll);
  BlinkTimer = new TTimer(mainWindow);
  BlinkTimer->SetInterval(1000);
  BlinkTimer->OnTimer = TNotifyEvent(this, &TAlertNotifier::Blink);
  PollTimer->SetEnabled(true);
  BlinkTimer->SetEnabled(true);
}

TAlertNotifier::~TAlertNotifier() {
  BlinkTimer->SetEnabled(false);
  delete BlinkTimer;
  PollTimer->SetEnabled(false);
  delete PollTimer;
  try {
    // Emptied outside the list, which the item watch reads while the buttons go.
    auto alerts = std::move(Alerts);
    Alerts.clear();
    alerts.clear();
  } catch (...) {
  }
  if (AlertsItem) {
    watch_->RemoveFreeNotification(AlertsItem);
    delete AlertsItem;
  }
}

void TAlertNotifier::ItemGone(TComponent* item) {
  if (item == AlertsItem) AlertsItem = nullptr;
  for (auto& alert : Alerts)
    if (alert && alert->button_ == item) {
      alert->button_ = nullptr;
      alert->Link = nullptr;
    }
}

void TAlertNotifier::Poll(TObject*) {
  if (Busy) return;
  Busy = true;
  try {
    PollOnce();
  } catch (const Exception& e) {
    Busy = false;
    if (e.Message() == kNoServer) {
      Application->MessageBox(e.Message(), Application->Title(), MB_OK | MB_ICONERROR);
      utils::TerminateApplication(kExitNoServer);
      return;
    }
    throw;
  } catch (...) {
    Busy = false;
    throw;
  }
  Busy = false;
}

void TAlertNotifier::PollOnce() {
  const AnsiString text = services_.GetAlerts ? services_.GetAlerts() : AnsiString();

  // Records first, in one pass: a huge answer costs one object per record, not per byte. A record
  // that does not read is logged and skipped; the others still count.
  std::vector<std::unique_ptr<TAlertObject>> fresh;
  const std::string_view all = text;
  for (std::size_t start = 0;;) {
    const std::size_t separator = all.find("\n\n", start);
    if (separator == std::string_view::npos) break;
    const std::string_view record = all.substr(start, separator - start);
    start = separator + 2;
    if (Blank(record)) continue;
    try {
      fresh.push_back(std::make_unique<TAlertObject>(AnsiString(record), &services_));
    } catch (const EConvertError& e) {
      WriteLog(u"Alerts", u"An alert record skipped: " + e.Message(), llError);
    }
  }

  // Which alerts the poll leaves: the list with every new key appended, cut to the newest MaxAlerts.
  std::vector<TAlertKey> order;
  std::set<TAlertKey> known;
  for (const auto& alert : Alerts) {
    order.emplace_back(alert->TableId, alert->PkId);
    known.insert(order.back());
  }
  for (const auto& alert : fresh)
    if (known.insert({alert->TableId, alert->PkId}).second) order.emplace_back(alert->TableId, alert->PkId);
  const std::size_t keep = static_cast<std::size_t>(std::max(MaxAlerts, 0));
  const std::set<TAlertKey> survivors(order.end() - static_cast<std::ptrdiff_t>(std::min(keep, order.size())),
                                      order.end());

  // Alerts pushed out by this poll go first; their buttons would only have moved before going.
  {
    std::vector<std::unique_ptr<TAlertObject>> kept, gone;
    for (auto& a : Alerts) (survivors.count({a->TableId, a->PkId}) ? kept : gone).push_back(std::move(a));
    Alerts = std::move(kept);
    gone.clear();
  }

  std::set<double> refreshed;
  for (auto& alert : fresh) {
    // One refresh per table and poll: the windows show the same rows after a second one.
    if (refreshed.insert(alert->TableId).second) RefreshOpenForms(alert->TableId);
    const TAlertKey key{alert->TableId, alert->PkId};
    auto existing = std::find_if(Alerts.begin(), Alerts.end(),
                                 [&](const auto& a) { return a->TableId == key.first && a->PkId == key.second; });
    if (existing != Alerts.end()) {
      if (AlertsItem && (*existing)->Link) {
        TdxBarItemLinks* links = AlertsItem->ItemLinks();
        links->Move((*existing)->Link->Index(), 0);
      }
    } else if (survivors.count(key)) {
      if (AlertsItem) alert->AddToBar(AlertsItem, BarManager);
      watch_->FreeNotification(alert->button_);
      Alerts.push_back(std::move(alert));
    }
    BlinkCount = 0;
  }
}

void TAlertNotifier::Blink(TObject*) {
  if (BlinkCount >= 10 || !AlertsItem) return;
  ++BlinkCount;
  AlertsItem->SetImageIndex(AlertsItem->ImageIndex() == 0 ? 1 : 0);
}

void TAlertNotifier::RefreshOpenForms(double tableId) {
  if (!services_.OpenForms) return;
  for (TCustomForm* form : services_.OpenForms()) {
    THookData* hook = FindHookData(form);
    if (!hook || hook->TableId != tableId) continue;
    TComponent* refresh = form->FindComponent(u"btnRefresh");
    if (auto* control = dynamic_cast<TControl*>(refresh)) control->Click();
    else if (auto* item = dynamic_cast<TdxBarItem*>(refresh)) item->Click();
  }
}
