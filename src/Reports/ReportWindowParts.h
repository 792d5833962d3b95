#pragma once
// What the report list windows share: the header line over the window and the button bar under it.

#include "Platform/Rtl/SysUtils.h"

class TcxButton;
class TComponent;
class TForm;
class TLabel;
class TPanel;
class TWinControl;

namespace reports {

inline constexpr int kBarButtonHeight = 26;

struct TListWindowTop {
  TPanel* Top = nullptr;
  TLabel* Header = nullptr;
  TPanel* Buttons = nullptr;
};

// The header line ("pnlTop" with "lblHeader" showing the caption) and the bar ("pnlButtons") below it.
TListWindowTop MakeListWindowTop(TForm* form, const String& header);

// A button of a bar, its top at 2; an empty hint shows none.
TcxButton* MakeBarButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption,
                         const String& hint, int left, int width);

}  // namespace reports
