#pragma once
// What the parts of the search window share about the names of its controls: a row's field name
// and sheet suffix are read back from a control's name.

#include "App/TableForm.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Graphics.h"

#include <string_view>

class TComponent;
class TCustomForm;
class TPanel;
class TWinControl;
class TcxCheckBox;
class TcxCurrencyEdit;
class TcxDateEdit;
class TcxSpinEdit;
class TSelector;
struct TColorScheme;

namespace selector {

// The suffix of the simple sheet's components; the standard sheet's have none.
inline constexpr const char16_t* kSimpleSuffix = u"_Simple";

// The suffix of rows built into that container: its tag is 0 on the simple sheet.
String RowSuffix(const TComponent* container);
// Views, so that a literal is compared where it stands, not first copied into a string.
inline bool EndsWith(std::u16string_view text, std::u16string_view tail) { return text.ends_with(tail); }
inline bool StartsWith(std::u16string_view text, std::u16string_view head) { return text.starts_with(head); }
// "X_Simple" gives "X" and "_Simple"; any other name itself and "".
void SplitSuffix(const String& name, String& field, String& suffix);
// The panels' colour of the shared colour record.
TColor Background(const TColorScheme* colors);
// The least weight of the switched-on rows that a search is sent with.
inline constexpr int kEnoughSearchWeight = 20;
// The width of a condition row as designed.
inline constexpr int kConditionRowWidth = 433;
// The value editor a control is, if any: at most one of the three, as none derives from another.
// The name's prefix ("dti", "spn", "cur") tells which to try first.
struct TValueEditor {
  TcxDateEdit* date = nullptr;
  TcxSpinEdit* spin = nullptr;
  TcxCurrencyEdit* money = nullptr;
  explicit operator bool() const { return date != nullptr || spin != nullptr || money != nullptr; }
};
TValueEditor ValueEditorOf(TComponent* c, std::u16string_view name);
// Lays the rows of the two sheets out in columns (either may be null). A cell is as wide as a row
// is designed, or wider where a row's kind box widened for the screen's font pushed its range
// editors on.
void ArrangeConditionRows(TWinControl* standard, TWinControl* simple);
// The window's "mdSearchLinks", the rows of the link tree, and its source "dsSearchLinks".
void MakeLinkDataSet(TComponent* window);

}  // namespace selector
