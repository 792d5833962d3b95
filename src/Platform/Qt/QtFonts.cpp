#include "Platform/Qt/QtFonts.h"

#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Graphics.h"

#include <iterator>

namespace qtui {

namespace {

// Liberation keeps the metrics of the Microsoft faces it stands for; DejaVu Sans is the nearest
// humanist face to Tahoma and Verdana. All of them carry Cyrillic.
const TFontMapping kTable[] = {
    {u"MS Sans Serif", "Liberation Sans"},
    {u"Microsoft Sans Serif", "Liberation Sans"},
    {u"Arial", "Liberation Sans"},
    {u"Tahoma", "DejaVu Sans"},
    {u"Verdana", "DejaVu Sans"},
    {u"Segoe UI", "DejaVu Sans"},
    {u"Times New Roman", "Liberation Serif"},
    {u"Courier New", "Liberation Mono"},
    {u"Lucida Console", "DejaVu Sans Mono"},
};

}  // namespace

const TFontMapping* FontTable(int& count) {
  count = static_cast<int>(std::size(kTable));
  return kTable;
}

QString FamilyFor(std::u16string_view windowsName) {
  for (const TFontMapping& m : kTable)
    if (SameText(String(windowsName), String(m.WindowsName))) return QString::fromLatin1(m.Family);
  return QString::fromUtf16(windowsName.data(), static_cast<qsizetype>(windowsName.size()));
}

QFont ToQFont(const TFont& font) {
  // A window asks for its one or two faces once per control. (The family, not the font, is kept: a
  // font kept past the application would be freed after Qt's font caches.)
  thread_local String lastName;
  thread_local QString lastFamily;
  if (lastFamily.isEmpty() || lastName != font.Name()) {
    lastFamily = FamilyFor(font.Name());
    lastName = font.Name();
  }
  QFont f(lastFamily);
  // Pixels rather than points: the model's sizes are at 96 dpi whatever the display says.
  int pixels = font.Height() < 0 ? -font.Height() : font.Height();
  f.setPixelSize(pixels > 0 ? pixels : 11);
  f.setBold(font.Style().Contains(fsBold));
  f.setItalic(font.Style().Contains(fsItalic));
  f.setUnderline(font.Style().Contains(fsUnderline));
  f.setStrikeOut(font.Style().Contains(fsStrikeOut));
  return f;
}

}  // namespace qtui
