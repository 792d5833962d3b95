#pragma once
// The quick search of a link edit: the records of the linked table that match what the user typed,
// in a borderless list under the edit. Record forms and the parameter dialogs of system triggers
// share it; each says what taking a row, the list's extra actions and an empty result mean.

#include "Platform/Cx/cxEdit.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Vcl/Forms.h"

#include <functional>

class TcxCustomStyleSheet;

namespace app {

struct TQuickSearch {
  TcxCustomEdit* Edit = nullptr;
  double TableId = 0;
  bool History = false;
  TcxCustomStyleSheet* StyleSheet = nullptr;
  // The list goes when this component goes first: its handlers belong to it.
  TComponent* Keeper = nullptr;
  // Enter, Space or a double click take the list's focused row; Escape calls it with null (the
  // link is cleared). The list closes afterwards.
  std::function<void(TcxGrid* grid)> Take;
  // The list's "Дополнительные действия" button.
  std::function<void()> Actions;
  // Keys the list leaves to its user.
  std::function<void(WORD& key)> OtherKey;
  // Nothing found on a table that is not a plain directory (those show nothing).
  std::function<void()> NothingFound;
};

// Searches for the edit's text and shows what was found under the edit; short texts get a blank,
// in the edit too, since the server searches from three characters. The list, or null when the
// call failed or nothing was found.
TCustomForm* ShowQuickSearch(const TQuickSearch& search);
// Takes away the blank that a quick search left at the end of the edit's text; the caret goes to
// the end.
void DropSearchBlank(TcxCustomEdit* edit);
// A read-only list over the rows, filling its window, without a group box.
TcxGridDBTableView* MakeListGrid(TCustomForm* window, TDataSet* rows, TNotifyEvent onExit);

inline constexpr const char16_t* kQuickSearchActions = u"Дополнительные действия";

}  // namespace app
