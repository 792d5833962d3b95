#include "App/QuickSearchList.h"

#include "App/GridUtils.h"
#include "App/WindowParts.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxStyles.h"
#include "Utils/Data/MemData.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MetadataCache.h"

#include <algorithm>
#include <memory>

namespace app {

namespace {

constexpr int kMinListWidth = 400;

// One shown list: what its user asked for and whether it is on its way out.
struct TListState {
  TQuickSearch Search;
  TCustomForm* List = nullptr;
  bool Closing = false;
};
using TListStatePtr = std::shared_ptr<TListState>;

// Frees the list when the keeper's owner goes first, so that its handlers never reach a freed owner.
class TListKeeper : public TComponent {
 public:
  TListKeeper(TComponent* owner, TListStatePtr state) : TComponent(owner), state_(std::move(state)) {
    state_->List->FreeNotification(this);
  }
  ~TListKeeper() override {
    if (Application != nullptr) Application->RemovePosted(this);
    if (TCustomForm* list = state_->List) {
      state_->Closing = true;
      list->RemoveFreeNotification(this);
      delete list;
    }
  }
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == opRemove && component == state_->List) {
      state_->List = nullptr;
      // Its work is done: it goes too, so that searches leave nothing behind on the keeper's owner.
      if (Application != nullptr) Application->Post([this] { delete this; }, this);
    }
    TComponent::Notification(component, operation);
  }

 private:
  TListStatePtr state_;
};

void CloseList(TListState& s) {
  if (s.Closing) return;
  s.Closing = true;
  if (s.List != nullptr) {
    s.List->OnDeactivate = nullptr;
    s.List->Hide();
    s.List->Release();
  }
  DropSearchBlank(s.Search.Edit);
}

TcxCustomGridView* ViewOf(TObject* sender) {
  if (auto* site = dynamic_cast<TcxGridSite*>(sender)) return site->GridView();
  return dynamic_cast<TcxCustomGridView*>(sender);
}

// The state by value: taking a row may replace the handler that called this.
void ListKeyDown(TListStatePtr s, TObject* sender, WORD& key) {
  TcxCustomGridView* view = ViewOf(sender);
  if (view == nullptr || s->Closing) return;
  switch (key) {
    case VK_ESCAPE:
      key = 0;
      if (s->Search.Take) s->Search.Take(nullptr);
      CloseList(*s);
      break;
    case VK_RETURN:
    case VK_SPACE:
      key = 0;
      if (s->Search.Take) s->Search.Take(view->Control());
      CloseList(*s);
      break;
    default:
      if (s->Search.OtherKey) s->Search.OtherKey(key);
      break;
  }
}

}  // namespace

TcxGridDBTableView* MakeListGrid(TCustomForm* window, TDataSet* rows, TNotifyEvent onExit) {
  auto* source = new TDataSource(window);
  source->SetDataSet(rows);
  auto* view = app::MakeGrid<TcxGridDBTableView>(window, window, String(), String(), source,
                                                 {.Align = alClient, .AutoWidth = true, .Editing = false,
                                                  .ColumnFiltering = true});
  view->Control()->OnExit = std::move(onExit);
  view->OptionsSelection()->SetCellSelect(false);
  return view;
}

void DropSearchBlank(TcxCustomEdit* edit) {
  auto* text = dynamic_cast<TcxCustomTextEdit*>(edit);
  if (text == nullptr) return;
  const String value = text->Text();
  if (value.empty() || value.back() != u' ') return;
  text->SetText(value.substr(0, value.size() - 1));
  text->SetSelStart(static_cast<int>(value.size() - 1));
  text->SetSelLength(0);
}

TCustomForm* ShowQuickSearch(const TQuickSearch& search) {
  TcxCustomEdit* edit = search.Edit;
  if (edit == nullptr) return nullptr;
  String text = edit->Text();
  if (text.size() < 3) {
    text += u" ";
    edit->SetText(text);
  }
  auto rows = std::make_unique<TdxMemData>(nullptr);
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr || !store->GetQuickSearchResult(text, rows.get(), search.TableId, search.History)) return nullptr;
  if (!rows->Active() || rows->IsEmpty()) {
    const TTableInfo* info = GetTableInfo(search.TableId);
    const bool plainDirectory = info != nullptr && info->DirectoryId != 0 && info->DirectoryTypeId < 3;
    if (!plainDirectory && search.NothingFound) search.NothingFound();
    return nullptr;
  }

  auto state = std::make_shared<TListState>();
  state->Search = search;
  auto* list = new TForm(nullptr);
  state->List = list;
  if (search.Keeper != nullptr) new TListKeeper(search.Keeper, state);
  try {
    list->SetPosition(poDesigned);
    list->SetBorderStyle(bsNone);
    TdxMemData* found = rows.release();
    list->InsertComponent(found);
    list->SetWidth(std::max(edit->Width(), kMinListWidth));
    auto* actions = new TcxButton(list);
    actions->SetName(u"btn" + edit->Name());
    actions->SetParent(list);
    actions->SetAlign(alTop);
    actions->SetCaption(kQuickSearchActions);
    actions->SetModalResult(mrNone);
    actions->OnClick = TNotifyEvent(
        [state](TObject*) {
          if (state->Search.Actions) state->Search.Actions();
        },
        actions);
    TcxGridDBTableView* view = MakeListGrid(list, found, TNotifyEvent([state](TObject*) { CloseList(*state); }, list));
    TcxGrid* grid = view->Control();
    grid->SetName(u"grdFindedValues");
    view->SetName(u"viwFindedValues");
    view->OptionsView()->SetHeader(false);
    view->OnKeyDown = TKeyEvent([state](TObject* s, WORD& k, TShiftState) { ListKeyDown(state, s, k); }, view);
    view->OnDblClick = TNotifyEvent(
        [state, grid](TObject*) {
          const TListStatePtr keep = state;
          if (keep->Closing) return;
          if (keep->Search.Take) keep->Search.Take(grid);
          CloseList(*keep);
        },
        view);
    // The button above the rows has the focus: Down goes into the rows and one row on from the one
    // shown first, as every further Down does there; Enter takes the row shown first, as the user
    // who typed and searched expects (a click or Space still opens the actions).
    actions->OnKeyDown = TKeyEvent(
        [state, grid, view](TObject*, WORD& key, TShiftState shift) {
          if (!shift.Empty() || state->Closing) return;
          if (key == VK_RETURN) {
            key = 0;
            const TListStatePtr keep = state;
            if (keep->Search.Take) keep->Search.Take(grid);
            CloseList(*keep);
            return;
          }
          if (key != VK_DOWN) return;
          key = 0;
          // The rows' own part takes the keys that follow.
          if (TWinControl* site = view->Site(); site != nullptr && site->CanFocus())
            site->SetFocus();
          else if (grid->CanFocus())
            grid->SetFocus();
          TcxGridDBDataController* rows = view->DataController();
          const int next = rows->FocusedRecordIndex() + 1;
          if (next < rows->RecordCount()) rows->SetFocusedRecordIndex(next);
        },
        actions);
    view->DataController()->SetKeyFieldNames(GetPrimaryKeyField(search.TableId));
    AddFieldsToCXGridView(view, found, true, search.TableId);
    if (search.StyleSheet != nullptr) view->Styles()->SetStyleSheet(search.StyleSheet);
    const TPoint at = edit->ClientToScreen(TPoint{0, edit->Height()});
    list->SetBounds(at.X, at.Y, list->Width(), list->Height());
    list->OnClose = TCloseEvent([](TObject*, TCloseAction& action) { action = caFree; }, list);
    list->OnDeactivate = TNotifyEvent([state](TObject*) { CloseList(*state); }, list);
    list->Show();
    list->BringToFront();
    if (actions->CanFocus()) actions->SetFocus();
  } catch (const std::exception& e) {
    // The list is dropped without a word: the edit keeps what the user typed.
    WriteLog(u"QuickSearch", ExceptionMessage(e), llError);
    state->Closing = true;
    delete list;
    return nullptr;
  }
  return list;
}

}  // namespace app
