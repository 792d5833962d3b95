#pragma once
// The Windows font names the windows ask for, mapped to families that Debian installs with Cyrillic
// coverage (scripts/install-deps installs them).

#include "Platform/Rtl/Strings.h"

#include <QFont>
#include <QString>

class TFont;

namespace qtui {

struct TFontMapping {
  const char16_t* WindowsName;
  const char* Family;
};

// The whole table, for tests and for the gallery.
const TFontMapping* FontTable(int& count);
// The installed family for a font name: the table's, matched without regard to letter case;
// another name as it is.
QString FamilyFor(std::u16string_view windowsName);
// The Qt font of a model font: family through the table, pixel height at 96 dpi, style.
QFont ToQFont(const TFont& font);

}  // namespace qtui
