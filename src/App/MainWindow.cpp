#include "App/MainWindow.h"

#include "App/FormController.h"
#include "App/MainMenu.h"
#include "App/TableForm.h"
#include "App/WindowsPanelManager.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ImgList.h"
#include "Platform/Vcl/Metrics.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Log/Log.h"
#include "Utils/System/MachineInfo.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Text/TextUtils.h"

#include <filesystem>

TfrmMain* frmMain = nullptr;

VESK_DEFINE_CLASS(TfrmMain, TForm, &vcl::Construct<TfrmMain>, nullptr)
VESK_DEFINE_CLASS(TKeyboardLayoutInfo, TComponent, &vcl::Construct<TKeyboardLayoutInfo>, nullptr)

namespace {

// The bar's glyphs: 0 the alerts bell, 1 the same bell lit (the alerts button blinks between them).
void AddBarGlyphs(TImageList& images) {
  static const char* const kBell[16] = {
      "                ", "       ##       ", "      #..#      ", "     #....#     ",
      "    #......#    ", "    #......#    ", "    #......#    ", "    #......#    ",
      "   #........#   ", "   #........#   ", "  #..........#  ", "  ############  ",
      "                ", "      #..#      ", "       ##       ", "                "};
  images.SetSize(16, 16);
  for (TColor fill : {static_cast<TColor>(0xC0C0C0), static_cast<TColor>(0x00A5FF)}) {
    TBitmap glyph;
    glyph.SetSize(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const char c = kBell[y][x];
        glyph.SetPixel(x, y, c == '#' ? static_cast<TColor>(0x404040) : c == '.' ? fill : clFuchsia);
      }
    images.AddMasked(&glyph, clFuchsia);
  }
}

constexpr TColor kStripColor = static_cast<TColor>(13818590);
constexpr TColor kClientColor = static_cast<TColor>(14936554);

TMainWindowServices& Services() {
  static TMainWindowServices services;
  return services;
}


// Re-enables a menu item however the step that disabled it ends.
class TItemDisabled {
 public:
  explicit TItemDisabled(TdxBarItem* item) : item_(item) {
    if (item_) item_->SetEnabled(false);
  }
  ~TItemDisabled() {
    if (item_) item_->SetEnabled(true);
  }
  TItemDisabled(const TItemDisabled&) = delete;
  TItemDisabled& operator=(const TItemDisabled&) = delete;

 private:
  TdxBarItem* item_;
};

// The parameter text as the hand-off file carried it: each line followed by CR LF.
String AsHandedLines(const String& text) {
  String result;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(u"\r\n", start);
    if (end == String::npos) end = text.size();
    result += text.substr(start, end - start) + u"\r\n";
    if (end == text.size()) break;
    start = end + (text.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
    if (start == text.size()) break;
  }
  return result;
}

}  // namespace

void TfrmMain::SetServices(TMainWindowServices services) { Services() = std::move(services); }

TfrmMain::TfrmMain(TComponent* owner) : TForm(owner) {
  SetName(u"frmMain");
  // The caption it shows, before it first shows (FormShow sets it again, after a logon to another server).
  SetCaption(Application->Title() + app::ProgramVersionCaption());
  SetWindowState(wsMaximized);
  OnShow = TNotifyEvent(this, &TfrmMain::FormShow);
  OnClose = TCloseEvent(this, &TfrmMain::FormClose);

  bm = new TdxBarManager(this);
  bm->SetName(u"bm");
  bm->SetStyle(bmsFlat);
  ilBar = new TImageList(this);
  ilBar->SetName(u"ilBar");
  AddBarGlyphs(*ilBar);
  bm->SetImages(ilBar);
  bm->SetCanCustomize(false);
  bm->SetAllowReset(false);
  bm->SetHideEmptyBars(true);
  bmBar1 = bm->Bars()->Add();
  bmBar1->SetName(u"bmBar1");
  bmBar1->SetCaption(u"Главное меню");
  bmBar1->SetDockingStyle(dsTop);
  bmBar1->SetOneOnRow(true);
  bmBar1->SetUseRestSpace(true);

  pnlFormContainer = new TPanel(this);
  pnlFormContainer->SetName(u"pnlFormContainer");
  pnlFormContainer->SetParent(this);
  pnlFormContainer->SetAlign(alTop);
  pnlFormContainer->SetBounds(0, 100, Width(), 25);
  pnlFormContainer->SetColor(kStripColor);
  pnlFormContainer->SetCaption(String());
  pnlFormContainer->SetBevelOuter(bvNone);

  pnlScrollForms = new TPanel(this);
  pnlScrollForms->SetName(u"pnlScrollForms");
  pnlScrollForms->SetParent(pnlFormContainer);
  pnlScrollForms->SetAlign(alRight);
  pnlScrollForms->SetWidth(23);
  pnlScrollForms->SetCaption(String());
  pnlScrollForms->SetBevelOuter(bvNone);
  pnlScrollForms->SetVisible(false);

  iScrollForward = new TImage(this);
  iScrollForward->SetName(u"iScrollForward");
  iScrollForward->SetParent(pnlScrollForms);
  iScrollForward->SetBounds(5, 0, 13, 12);
  iScrollForward->SetCursor(crHandPoint);
  iScrollBackward = new TImage(this);
  iScrollBackward->SetName(u"iScrollBackward");
  iScrollBackward->SetParent(pnlScrollForms);
  iScrollBackward->SetBounds(5, 12, 13, 12);
  iScrollBackward->SetCursor(crHandPoint);

  pnlAlways = new TPanel(this);
  pnlAlways->SetName(u"pnlAlways");
  pnlAlways->SetParent(pnlFormContainer);
  pnlAlways->SetAlign(alClient);
  pnlAlways->SetCaption(String());
  pnlAlways->SetBevelOuter(bvNone);

  sbForms = new TScrollBox(this);
  sbForms->SetName(u"sbForms");
  sbForms->SetParent(pnlAlways);
  sbForms->SetBorderStyle(bsNone);
  sbForms->SetBounds(0, 0, pnlAlways->Width(), pnlAlways->Height());
  sbForms->SetAnchors(TAnchors{akLeft, akTop, akRight});
  sbForms->HorzScrollBar()->SetStyle(ssFlat);
  sbForms->HorzScrollBar()->SetIncrement(50);
  sbForms->VertScrollBar()->SetVisible(false);

  pnlForms = new TPanel(this);
  pnlForms->SetName(u"pnlForms");
  pnlForms->SetParent(sbForms);
  pnlForms->SetCaption(String());
  pnlForms->SetBevelOuter(bvNone);
  pnlForms->SetAutoSize(true);
  // Its width follows the buttons; its height must not fold to nothing while the strip is empty,
  // or the buttons, which take the strip's height, are added with none.
  pnlForms->Constraints()->SetMinHeight(23);
  pnlForms->SetHeight(23);

  Shape1 = new TShape(this);
  Shape1->SetName(u"Shape1");
  Shape1->SetParent(this);
  Shape1->SetAlign(alTop);
  Shape1->SetBounds(0, 200, Width(), 1);
  Shape1->Pen()->SetColor(clBtnShadow);

  pnlHeader = new TPanel(this);
  pnlHeader->SetName(u"pnlHeader");
  pnlHeader->SetParent(this);
  pnlHeader->SetAlign(alTop);
  pnlHeader->SetBounds(0, 300, Width(), 27);
  pnlHeader->SetCaption(String());
  pnlHeader->SetVisible(false);
  imgHeader = new TImage(this);
  imgHeader->SetName(u"imgHeader");
  imgHeader->SetParent(pnlHeader);
  imgHeader->SetBounds(5, 5, 17, 17);
  lTitle = new TLabel(this);
  lTitle->SetName(u"lTitle");
  lTitle->SetParent(pnlHeader);
  lTitle->SetLeft(28);
  lTitle->SetTop(5);
  lTitle->Font()->SetName(u"Tahoma");
  lTitle->Font()->SetColor(clWhite);
  lTitle->Font()->SetHeight(-16);
  lTitle->Font()->SetStyle(TFontStyles{fsBold});

  pnlFrms = new TPanel(this);
  pnlFrms->SetName(u"pnlFrms");
  pnlFrms->SetParent(this);
  pnlFrms->SetAlign(alClient);
  pnlFrms->SetCaption(String());
  pnlFrms->SetBevelOuter(bvNone);
  pnlFrms->SetColor(kClientColor);

  // Top to bottom as designed: the bars, the strip, its line, the header.
  if (TdxBarDockControl* dock = bm->DockControl()) dock->SetTop(0);

  ApplicationEvents1 = new TApplicationEvents(this);
  ApplicationEvents1->SetName(u"ApplicationEvents1");
  ApplicationEvents1->OnMessage = TMessageEvent(this, &TfrmMain::ApplicationEvents1Message);
  frxReport1 = new TfrxReport(this);
  frxReport1->SetName(u"frxReport1");

  // Construction proper.
  WindowsMan = new TWindowsPanelManager(pnlForms, sbForms, iScrollBackward, iScrollForward, lTitle, imgHeader,
                                        pnlScrollForms);
  // The strip's own scroll bar lies below what shows; the arrows scroll it.
  sbForms->SetHeight(pnlAlways->Height() + GetSystemMetrics(SM_CYHSCROLL));
  app::UseRussianGridTexts();
  Application->OnMessage = TMessageEvent(this, &TfrmMain::EncryptionMessageFilter);
}

void app::UseRussianGridTexts() {
  cxSetResourceString(scxGridNoDataInfoText, u"Нет данных для отображения");
  cxSetResourceString(scxGridGroupByBoxCaption, u"Перетащите сюда заголовок столбца для группировки");
}

TfrmMain::~TfrmMain() {
  handOff_.reset();
  if (Application->OnMessage == TMessageEvent(this, &TfrmMain::EncryptionMessageFilter))
    Application->OnMessage = nullptr;
  // The notifier is not the window's: whoever ends the program retires it; its buttons belong to
  // the bar manager, which goes with the window, so it lets go of them first.
  RetireAlertNotifier();
  delete WindowsMan;
  WindowsMan = nullptr;
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::FormShow(TObject*) {
  SetCaption(Application->Title() + app::ProgramVersionCaption());
  if (!handOff_) {
    handOff_ = std::make_unique<app::THandOffReceiver>(
        app::HandOffSocketPath(Caption()), [this](const app::THandOffRequest& r) { HandOffArrived(r); });
  }
  BuildMenuAndAlerts();

  std::vector<String> args = CommandLineArguments();
  if (!args.empty()) args.erase(args.begin());
  const app::TStartSwitches switches = app::ReadStartSwitches(args);
  if (switches.TableId > 0) {
    app::TFormRequest request;
    request.TableId = switches.TableId;
    request.RecordId = switches.RecordId;
    request.ViewMode = 1;
    request.Additional = switches.Params;
    request.Parent = pnlFrms;
    if (switches.RecordId >= 0) app::FormController().OpenForm(request);
    else app::FormController().ShowTable(request);
  }
}

bool TfrmMain::ConfirmExit() {
  return Application->MessageBox(GetLangText(u"confirm_exit", 0), GetLangText(u"attention", 0),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void TfrmMain::FormClose(TObject*, TCloseAction& Action) {
  if (!ConfirmExit()) {
    Action = caNone;
    return;
  }
  Action = WindowsMan->CloseAllForms() ? caFree : caNone;
}

void TfrmMain::RetireAlertNotifier() {
  delete AlertNotifier;
  AlertNotifier = nullptr;
}

void TfrmMain::BuildMenuAndAlerts() {
  const String alerting = SystemSettings->ReadCached(u"ENABLE_ALERTING");
  // The rebuild frees every bar item: the notifier lets go of its buttons before that.
  if (alerting == u"1") RetireAlertNotifier();
  auto* menuItems = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirMAIN_MENU_ITEMS"));
  BuildMainMenu(menuItems, dmMain->mdUserRolesMenuAccess, bm, dmMain->mddirTABLES,
                TNotifyEvent(this, &TfrmMain::MainMenuItemClick));
  // A user whose roles reach no item still has a way out, and is told why the bar is bare.
  EnsureExitItem(menuItems, bm, TNotifyEvent(this, &TfrmMain::MainMenuItemClick));
  if (alerting == u"1") {
    TAlertServices services;
    services.GetAlerts = Services().GetAlerts;
    services.OpenRecord = [this](double tableId, double pkId) {
      app::TFormRequest request;
      request.TableId = tableId;
      request.RecordId = pkId;
      request.ViewMode = 1;
      request.Parent = pnlFrms;
      app::FormController().OpenForm(request);
    };
    services.OpenForms = [] {
      std::vector<TCustomForm*> forms;
      if (WindowsMan)
        for (int i = 0; i < WindowsMan->Count(); ++i) forms.push_back(WindowsMan->Items(i)->Form);
      return forms;
    };
    AlertNotifier = new TAlertNotifier(this, bm, std::move(services));
    AlertNotifier->MaxAlerts = 10;
  } else if (alerting.empty()) {
    SystemSettings->Write(u"ENABLE_ALERTING", u"0");
  }
}

void TfrmMain::MainMenuItemClick(TObject* Sender) {
  auto* item = dynamic_cast<TdxBarItem*>(Sender);
  if (item != nullptr && item->Name() == kFallbackExitName) {
    if (ConfirmExit() && WindowsMan->CloseAllForms()) Application->Terminate();
    return;
  }
  if (!item || item->Name().size() < 4 || item->Name().compare(0, 4, kMenuItemPrefix) != 0) return;
  auto* menu = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirMAIN_MENU_ITEMS"));
  if (!menu) return;
  double id = 0;
  if (!TryStrToFloat(item->Name().substr(4), id) || !menu->Locate(u"MAIN_MENU_ITEM_ID", Variant(id), {})) return;
  const int kind = menu->FieldByName(u"Menu_Item_Type_ID")->AsInteger();
  switch (kind) {
    case mikExit:
      // The open windows are asked as at the window's own close: an unsaved edit is not dropped.
      if (ConfirmExit() && WindowsMan->CloseAllForms()) Application->Terminate();
      break;
    case mikFormClass:
      OpenFormClass(item, menu->FieldByName(u"Main_Menu_Item_Value")->AsString());
      break;
    case mikTableList:
    case mikNewRecord:
      OpenTable(item, menu, kind);
      break;
    case mikReloadDirectories:
      ReloadDirectories(item);
      break;
    case mikPreparedReport:
      ShowPreparedReport(item);
      break;
    default:
      break;
  }
}

void TfrmMain::OpenFormClass(TdxBarItem* item, const String& className) {
  if (WindowsMan->ShowExistingForm(className, String(), false, 0)) return;
  if (!FindFormClass(className)) {
    ShowMessage(u"Не обнаружен класс формы \"" + className + u"\".\nВызов формы невозможен.");
    return;
  }
  TItemDisabled disabled(item);
  TCustomForm* form = CreateFormByClassName(className, nullptr);
  form->SetParent(pnlFrms);
  form->SetAlign(alClient);
  form->SetBorderStyle(bsNone);
  // A table window loads its rows and joins the strip in its own opening, as its rights and its
  // one-copy rule need; a plain window is registered here.
  if (auto* table = dynamic_cast<TTableForm*>(form)) {
    table->OpenForm();
    return;
  }
  WindowsMan->AddNewForm(form, true, true, false, nullptr, 0, true, nullptr, nullptr);
}

void TfrmMain::OpenTable(TdxBarItem* item, TDataSet* menu, int kind) {
  TItemDisabled disabled(item);
  app::TFormRequest request;
  if (TField* context = menu->FindField(u"MAIN_MENU_ITEM_CONTEXT")) request.ContextValue = context->AsString();
  request.TableId = StrToFloat(menu->FieldByName(u"Main_Menu_Item_Value")->AsString());
  request.Parent = pnlFrms;
  if (kind == mikTableList) {
    app::FormController().ShowTable(request);
  } else {
    request.ViewMode = 0;
    request.RecordId = 0;
    app::FormController().OpenForm(request);
  }
}

void TfrmMain::ReloadDirectories(TdxBarItem* item) {
  bool done = false;
  try {
    TItemDisabled disabled(item);
    // The reload takes a while: the hourglass shows it runs, a box that it ended.
    Screen->SetCursor(crHourGlass);
    struct TCursorBack {
      ~TCursorBack() { Screen->SetCursor(crDefault); }
    } back;
    if (!Services().DirectoriesFolder.empty()) FullRemoveDir(Services().DirectoriesFolder, true, false, false);
    done = Services().ReloadDirectories && Services().ReloadDirectories();
  } catch (...) {
    // The menu is rebuilt all the same; the clicked item goes with the old menu.
    BuildMenuAndAlerts();
    throw;
  }
  BuildMenuAndAlerts();
  if (done)
    Application->MessageBox(u"Справочники обновлены.", Application->Title(), MB_OK | MB_ICONINFORMATION);
  else
    Application->MessageBox(u"Справочники не обновлены: сервер не передал их полностью.", Application->Title(),
                            MB_OK | MB_ICONERROR);
}

void TfrmMain::ShowPreparedReport(TdxBarItem* item) {
  TItemDisabled disabled(item);
  auto dialog = std::make_unique<TOpenDialog>(this);
  dialog->SetFilter(u"Отчеты (*.fp3)|*.fp3");
  if (!dialog->Execute()) return;
  frx::TfrxPreviewPages* pages = frxReport1->PreviewPages();
  pages->Clear();
  try {
    pages->LoadFromFile(dialog->FileName());  // a missing file shows no pages
    frxReport1->ShowPreparedReport();
  } catch (...) {
    pages->Clear();
    throw;
  }
  pages->Clear();
}

void TfrmMain::HandOffArrived(const app::THandOffRequest& request) {
  if (!request.Params.empty()) handedParams_[request.RecordId] = request.Params;
  TMsg msg;
  msg.message = RegisterWindowMessage(kHandOffMessageName);
  msg.wParam = request.TableId;
  msg.lParam = request.RecordId;
  PostAppMessage(msg);
}

void TfrmMain::ApplicationEvents1Message(TMsg& Msg, bool& Handled) {
  if (Msg.message != RegisterWindowMessage(kHandOffMessageName)) return;
  Handled = true;
  app::TFormRequest request;
  request.TableId = static_cast<std::uint32_t>(Msg.wParam);
  request.RecordId = static_cast<std::int32_t>(Msg.lParam);
  request.ViewMode = 1;
  request.Parent = pnlFrms;
  if (auto found = handedParams_.find(static_cast<std::int32_t>(Msg.lParam)); found != handedParams_.end()) {
    request.Additional = AsHandedLines(found->second);
    handedParams_.erase(found);
  }
  if (request.RecordId >= 0) app::FormController().OpenForm(request);
  else app::FormController().ShowTable(request);

  Application->Restore();
  Application->ProcessMessages();
  SetWindowState(wsMaximized);
  Application->ProcessMessages();
  Application->BringToFront();
  Application->ProcessMessages();
  BringToFront();
  Application->ProcessMessages();
}

void TfrmMain::EncryptionMessageFilter(TMsg&, bool& Handled) { Handled = IsInsideEncryption(); }
