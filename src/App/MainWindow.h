#pragma once
// The program's one top-level window: the menu built from the server's metadata, the strip of open
// windows, the area they dock into; it opens what the menu, the command line and a second copy of
// the program ask for, starts the alerts, and asks before the program ends.

#include "App/AlertNotifier.h"
#include "App/HandOff.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/AppEvnts.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

class TImageList;

#include <functional>
#include <map>
#include <memory>

// What the window needs of the composition root.
struct TMainWindowServices {
  // The connection-manager store's alert text.
  std::function<AnsiString()> GetAlerts;
  // The database description and every directory loaded again (their results are not looked at).
  // True when the description and the directories came whole.
  std::function<bool()> ReloadDirectories;
  // The local cache of directory data, emptied before a reload.
  String DirectoriesFolder;
};

// The name of the hand-off message between two copies of the program.
inline constexpr const char* kHandOffMessageName = "QuelmMutex";

class TKeyboardLayoutInfo : public TComponent {
  VESK_CLASS(TKeyboardLayoutInfo)

 public:
  explicit TKeyboardLayoutInfo(TComponent* owner) : TComponent(owner) {}
  String LayoutName;
};

class TfrmMain : public TForm {
  VESK_CLASS(TfrmMain)

 public:
  explicit TfrmMain(TComponent* owner);
  ~TfrmMain() override;

  // Set before the window is shown; the window keeps a copy.
  static void SetServices(TMainWindowServices services);

  TdxBarManager* bm;
  TImageList* ilBar;
  TdxBar* bmBar1;
  TPanel* pnlFormContainer;
  TPanel* pnlAlways;
  TScrollBox* sbForms;
  TPanel* pnlForms;
  TPanel* pnlScrollForms;
  TImage* iScrollForward;
  TImage* iScrollBackward;
  TShape* Shape1;
  TPanel* pnlHeader;
  TImage* imgHeader;
  TLabel* lTitle;
  TPanel* pnlFrms;
  TApplicationEvents* ApplicationEvents1;
  TfrxReport* frxReport1;

  TAlertNotifier* AlertNotifier = nullptr;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void BuildMenuAndAlerts();
  void MainMenuItemClick(TObject* Sender);
  void ApplicationEvents1Message(TMsg& Msg, bool& Handled);
  void EncryptionMessageFilter(TMsg& Msg, bool& Handled);

  // Listening for a second copy (after the first show); null before.
  app::THandOffReceiver* HandOffReceiver() const { return handOff_.get(); }

 private:
  void RetireAlertNotifier();
  bool ConfirmExit();
  void OpenFormClass(TdxBarItem* item, const String& className);
  void OpenTable(TdxBarItem* item, TDataSet* menu, int kind);
  void ReloadDirectories(TdxBarItem* item);
  void ShowPreparedReport(TdxBarItem* item);
  void HandOffArrived(const app::THandOffRequest& request);

  std::unique_ptr<app::THandOffReceiver> handOff_;
  // Parameter texts handed over by a second copy, by record id, until their message is handled.
  std::map<std::int32_t, String> handedParams_;
};

extern TfrmMain* frmMain;

namespace app {
// The grid texts in Russian (the empty grid, the empty group-by box), as the main window puts them
// when it is made.
void UseRussianGridTexts();
}  // namespace app
