#pragma once
// Alerts from the server: polled at an interval, each shown as a button in an alerts submenu of the
// main bar whose icon blinks after news, refreshing the open windows of the alerted table and opening
// the alerted record when clicked.

#include "Platform/Cx/dxBar.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// What the notifier needs of the rest of the program; the main window fills it.
struct TAlertServices {
  // The alert text of the connection-manager store.
  std::function<AnsiString()> GetAlerts;
  // Opens a record of a table in a new window.
  std::function<void(double tableId, double pkId)> OpenRecord;
  // The windows open in the window strip.
  std::function<std::vector<TCustomForm*>()> OpenForms;
};

class TAlertNotifier;

class TAlertObject : public TObject {
 public:
  // Parses one record; a table id or key that is not a whole number from 0 to 2^53 raises
  // EConvertError.
  explicit TAlertObject(const AnsiString& record, const TAlertServices* services = nullptr);
  ~TAlertObject() override;

  double TableId = 0;
  double PkId = 0;
  String PreviewText;
  TdxBarItemLink* Link = nullptr;

  // The button at the top of the submenu, owned by owner.
  void AddToBar(TdxBarSubItem* subItem, TComponent* owner);
  void ButtonClick(TObject* sender);
  TdxBarButton* Button() const { return button_; }

 private:
  friend class TAlertNotifier;
  const TAlertServices* services_;
  TdxBarButton* button_ = nullptr;
};

class TAlertNotifier {
 public:
  TAlertNotifier(TForm* mainWindow, TdxBarManager* barManager, TAlertServices services);
  // Lets go of the submenu and the alert buttons, so that a menu rebuild after it frees nothing twice.
  ~TAlertNotifier();
  TAlertNotifier(const TAlertNotifier&) = delete;
  TAlertNotifier& operator=(const TAlertNotifier&) = delete;

  TTimer* PollTimer = nullptr;
  TTimer* BlinkTimer = nullptr;
  TdxBarSubItem* AlertsItem = nullptr;
  TdxBarManager* BarManager = nullptr;
  int BlinkCount = 11;
  // Oldest first.
  std::vector<std::unique_ptr<TAlertObject>> Alerts;
  bool Busy = false;
  int MaxAlerts = 10;

  void Poll(TObject* sender = nullptr);
  void Blink(TObject* sender = nullptr);
  void RefreshOpenForms(double tableId);

 private:
  class TItemWatch;
  void ItemGone(TComponent* item);
  void PollOnce();

  TAlertServices services_;
  std::unique_ptr<TItemWatch> watch_;
};
