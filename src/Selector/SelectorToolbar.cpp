// The toolbar of a browse or search window: one small panel per offered action, the table's user
// trigger buttons with their mirror items in the window's bar pop-up menu, the search panel of a
// search window and the close button. The buttons act through the opening controller's handlers.

#include "Selector/Selector.h"

#include "App/GridUtils.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Forms/FormCreator.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/GraphicFiles.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"

namespace {

constexpr int kToolbarColour = 6;
constexpr TColor kToolbarSeparatorPen = static_cast<TColor>(5927034);
// The export action's number among the role actions.
constexpr int kExportAction = 6;

String Lang(const String& key) { return GetLangText(key, 0); }

void DrawImage(TCustomImageList* images, int index, TBitmap* glyph) {
  if (images == nullptr || index >= images->Count()) return;
  TBitmap picture;
  picture.SetSize(16, 16);
  if (GetImageListBitmap(images, index, &picture)) glyph->Assign(picture);
}

// A trigger's picture from the server into the glyphs; a file that cannot be read is said and
// skipped.
void LoadPicture(TComponent* dataModule, double pictureId, std::initializer_list<TBitmap*> glyphs) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr || pictureId <= 0) return;
  String fileName;
  store->GetSystemPicture(dataModule, fileName, pictureId);
  if (fileName.empty()) return;
  try {
    for (TBitmap* glyph : glyphs) LoadBitmapFile(fileName, glyph);
  } catch (const Exception&) {
    for (TBitmap* glyph : glyphs) glyph->SetSize(0, 0);
    ShowMessage(GetLangTextFmt(u"image_not_loaded", 0, {fileName}));
  }
}

TPanel* NewPanel(TComponent* owner, TWinControl* parent, const char16_t* name, TColor colour) {
  auto* p = new TPanel(owner);
  p->SetName(name);
  p->SetParent(parent);
  p->SetCaption(String());
  p->SetColor(colour);
  p->SetBevelOuter(bvNone);
  return p;
}

}  // namespace

void TSelector::CreateToolBar(TWinControl* window, TSelectorButtons buttons, double tableId) {
  const TColor colour = Colour(kToolbarColour);
  TPanel* bar = NewPanel(window, window, u"pnlToolBar", colour);
  bar->SetAlign(alTop);
  bar->SetHeight(27);
  bar->SetWidth(window->Width());

  bool directory = false;
  bool lowTypeDirectory = false;
  if (FDirectories != nullptr && FDirectories->Active() &&
      FDirectories->Locate(u"Table_ID", Variant(tableId), TLocateOptions())) {
    directory = true;
    if (TField* type = FDirectories->FindField(u"Directory_Type_ID")) lowTypeDirectory = utils::FieldNumber(type) < 3;
  }

  auto button = [&](TPanel* panel, const char16_t* name, int width, const char16_t* hint, int image) {
    auto* b = new TcxButton(window);
    b->SetName(name);
    b->SetParent(panel);
    b->SetBounds(1, 1, width, 24);
    b->SetCaption(String());
    b->SetHint(Lang(hint));
    b->SetShowHint(true);
    DrawImage(FButtonImages, image, b->Glyph());
    b->SetLayout(blGlyphRight);
    b->Colors()->SetDefault(panel->Color());
    b->LookAndFeel()->SetNativeStyle(true);
    // The focus stays on the grid: an Enter after "Удалить" must not press it again.
    b->SpeedButtonOptions()->SetCanBeFocused(false);
    return b;
  };
  auto slot = [&](TNotifyEvent TMinderEvents::*member) {
    return FEvents != nullptr ? FEvents->*member : TNotifyEvent();
  };
  // A: where the next panel goes, after the visible panels of the rows above.
  int a = 0;
  auto place = [&](const char16_t* name, int left, int width) {
    TPanel* p = NewPanel(window, bar, name, colour);
    p->SetBounds(left, 1, width, 26);
    return p;
  };
  TPanel* pnlNew = nullptr;
  if (buttons.test(selector::sbNew) && !lowTypeDirectory) {
    pnlNew = place(u"pnlNew", 1, 27);
    button(pnlNew, u"btnNew", 25, u"create", 2)->OnClick = slot(&TMinderEvents::AddNewRecord);
    a += pnlNew->Width();
  }
  TPanel* pnlEdit = place(u"pnlEdit", pnlNew != nullptr ? pnlNew->Width() + 3 : 1, 27);
  button(pnlEdit, u"btnEdit", 25, u"open", 3)->OnClick = slot(&TMinderEvents::EditFocusedRecord);
  pnlEdit->SetVisible(buttons.test(selector::sbEdit));
  if (pnlEdit->Visible()) a += pnlEdit->Width();
  if (buttons.test(selector::sbDelete) && !lowTypeDirectory) {
    TPanel* p = place(u"pnlDel", a + 5, 27);
    button(p, u"btnDel", 25, u"delete", 4)->OnClick = slot(&TMinderEvents::DeleteSelectedRecords);
    a += p->Width();
  }
  if (buttons.test(selector::sbUnion)) {
    TPanel* p = place(u"pnlUnion", a + 5, 27);
    button(p, u"btnUnion", 25, u"merge", 13)->OnClick = slot(&TMinderEvents::ToolButtonClick);
    a += p->Width();
  }
  TComponent* dataModule = FTables != nullptr && FTables->Owner() != nullptr ? FTables->Owner() : dmMain;
  auto* roleActions =
      dataModule != nullptr ? dynamic_cast<TDataSet*>(dataModule->FindComponent(u"mdUserRolesActions")) : nullptr;
  if (buttons.test(selector::sbExport) && roleActions != nullptr &&
      HasTableActionRow(kExportAction, roleActions, tableId)) {
    TPanel* p = place(u"pnlExportToExcel", a + 5, 27);
    button(p, u"btnExportToExcel", 25, u"export_to_excel", 8)->OnClick = slot(&TMinderEvents::ExportGridToExcel);
    a += p->Width();
  }
  TPanel* refresh = nullptr;
  if (buttons.test(selector::sbRefresh) || directory) {
    refresh = NewPanel(window, bar, buttons.test(selector::sbRefresh) ? u"pnlRefresh" : u"pnlRefreshDir", colour);
    refresh->SetBounds(0, 1, 27, 26);
    refresh->SetAlign(alRight);
    button(refresh, u"btnRefresh", 25, u"refresh", 14)->OnClick = TNotifyEvent(this, &TSelector::RefreshData);
  }
  TPanel* pnlPrint = place(u"pnlPrint", a + 5, 40);
  TcxButton* print = button(pnlPrint, u"btnPrint", 38, u"print", 10);
  print->SetTag(1);
  print->OnClick = slot(&TMinderEvents::ToolButtonClick);
  print->SetKind(cxbkDropDownButton);
  auto* printMenu = new TPopupMenu(window);
  printMenu->SetName(u"ppPrintDesigner");
  auto* fromFile = new TMenuItem(window);
  fromFile->SetName(u"miPrintFromFile");
  fromFile->SetCaption(Lang(u"open_from_file"));
  fromFile->OnClick = slot(&TMinderEvents::ToolButtonClick);
  printMenu->Items()->Add(fromFile);
  print->SetDropDownMenu(printMenu);

  int w = 0;
  for (const char16_t* name : {u"pnlNew", u"pnlEdit", u"pnlDel", u"pnlUnion", u"pnlExportToExcel"})
    if (auto* p = dynamic_cast<TControl*>(window->FindComponent(name)); p != nullptr && p->Visible()) w += p->Width();
  if (refresh != nullptr) w += refresh->Width();
  w += pnlPrint->Width();

  if (tableId > 0)
    if (TTableInfo* table = GetTableInfo(tableId)) {
      auto* manager = dynamic_cast<TdxBarManager*>(window->FindComponent(u"SelectorBarManager"));
      auto* popup = dynamic_cast<TdxBarPopupMenu*>(window->FindComponent(u"SelectorBarPopupMenu"));
      TFormCreator roles(FTablesFields, FTables, FTableReferences, nullptr, nullptr, nullptr, FColors, FButtonImages,
                         nullptr, nullptr);
      TPanel* user = nullptr;
      int x = 5;
      for (TSystemTrigger& trigger : table->Triggers) {
        if (trigger.TriggerTypeId != 10 || trigger.ButtonLocation == 2) continue;
        // A trigger that none of the user's roles may run is not offered at all.
        if (!roles.CheckTriggerRoles(trigger)) continue;
        if (FEvents != nullptr && FEvents->AddUserButton) FEvents->AddUserButton(&trigger);
        if (UpperCase(trigger.TriggerName).rfind(u"PRINT_", 0) == 0) continue;
        if (user == nullptr) {
          user = NewPanel(window, bar, u"pnlUserToolBar", colour);
          user->SetBounds(w + 8, 2, 20, 27);
        }
        if (popup == nullptr) {
          popup = new TdxBarPopupMenu(window);
          popup->SetName(u"SelectorBarPopupMenu");
          popup->SetBarManager(manager);
        }
        const String id = FloatToStr(trigger.TriggerId);
        auto* b = new TcxButton(window);
        b->SetName(u"btnUserButton" + id);
        b->SetParent(user);
        b->SetBounds(x, 0, 25, 24);
        x += 26;
        b->SetCaption(String());
        b->SetHint(Lang(trigger.TriggerText));
        b->SetShowHint(true);
        b->OnClick = slot(&TMinderEvents::ToolButtonClick);
        b->SpeedButtonOptions()->SetCanBeFocused(false);
        b->SetLayout(blGlyphRight);
        b->Colors()->SetDefault(bar->Color());
        b->LookAndFeel()->SetNativeStyle(true);
        user->SetWidth(user->Width() + 1);
        auto* item = new TdxBarButton(window);
        item->SetName(u"BarButton" + id);
        item->SetCaption(Lang(trigger.TriggerText));
        item->OnClick = TNotifyEvent(this, &TSelector::UserBarButtonClick);
        popup->ItemLinks()->Add(item);
        LoadPicture(dataModule, trigger.PictureId, {b->Glyph(), item->Glyph()});
      }
      if (user != nullptr) user->SetAutoSize(true);
    }

  TPanel* search = nullptr;
  if (!buttons.test(selector::sbRefresh)) {
    search = NewPanel(window, bar, u"pnlSearch", colour);
    search->SetTop(1);
    search->SetHeight(26);
    auto searchButton = [&](const char16_t* name, const char16_t* caption, int left) {
      auto* b = new TcxButton(window);
      b->SetName(name);
      b->SetParent(search);
      b->SetBounds(left, 1, 75, 24);
      b->SetCaption(Lang(caption));
      b->Colors()->SetDefault(search->Color());
      b->LookAndFeel()->SetNativeStyle(true);
      b->LookAndFeel()->SetKind(lfUltraFlat);
      return b;
    };
    TcxButton* find = searchButton(u"btnSearch", u"s_find", 1);
    TcxButton* clear = searchButton(u"btnClearSearchFields", u"s_clear", find->Left() + find->Width());
    find->OnClick = TNotifyEvent(this, &TSelector::SearchButtonClick);
    clear->OnClick = TNotifyEvent(this, &TSelector::ClearButtonClick);
    search->SetWidth(clear->Left() + clear->Width());
    search->SetLeft(bar->Width() - search->Width() - 38);
    search->SetAlign(alRight);
  }

  TPanel* close = NewPanel(window, search != nullptr ? static_cast<TWinControl*>(search) : bar, u"pnlClose", colour);
  close->SetHeight(26);
  close->SetWidth(38);
  if (search != nullptr) {
    close->SetLeft(search->Width());
    search->SetWidth(search->Width() + 38);
  } else {
    close->SetAlign(alRight);
  }
  auto* line = new TShape(window);
  line->SetParent(close);
  line->Pen()->SetColor(kToolbarSeparatorPen);
  line->SetBounds(5, 2, 1, 21);
  TcxButton* closeButton = button(close, u"btnClose", 25, u"close", 1);
  closeButton->SetLeft(10);
  closeButton->OnClick = TNotifyEvent(this, &TSelector::CloseButtonClick);
}

void TSelector::UserBarButtonClick(TObject* Sender) {
  auto* item = dynamic_cast<TComponent*>(Sender);
  if (item == nullptr || item->Owner() == nullptr) return;
  const String rest = item->Name().size() > 9 ? item->Name().substr(9) : String();
  if (auto* b = dynamic_cast<TControl*>(item->Owner()->FindComponent(u"btnUserButton" + rest))) b->Click();
}
