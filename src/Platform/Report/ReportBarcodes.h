#pragma once
// Bar codes and 2-D codes, encoded with libzint and drawn as filled rectangles, so that the PDF and
// the screen get the same vector bars.

#include "Platform/Report/PreparedPages.h"
#include "Platform/Report/ReportPictures.h"

#include <vector>

namespace frx {

// Longer data is not encoded (UTF-8 bytes).
inline constexpr std::size_t kMaxBarcodeData = 4096;
// The narrowest bar printed, in mm: half a pixel of the template, the module of a code drawn at
// half its designed size. Bars narrower than that a printer smears and a scanner does not read.
inline constexpr double kMinBarcodeModule = kMmPerPixel / 2;

// The bars of a code in modules, before they are fitted into a box.
struct TBarcodeSymbol {
  std::vector<TPlacedRect> Bars;
  double Width = 0, Height = 0;
  bool TwoD = false;
  String Text;   // the human-readable text (with the check digit the code adds)
  String Error;  // empty when encoded
};

// The kind by its template name (bcCode39, bcCode128, bcCodeEAN13, bcCodeEAN8, bcCodeUPC_A,
// bcCodeUPC_E0, bcCode_2_5_interleaved, bcCodeCodabar, bcCode93, bcCodeMSI, bcCodePostNet,
// bcCodeQR, bcCodePDF417, bcCodeDataMatrix, bcCodeAztec ...: case, "_" and the "bc"/"Code" prefixes
// do not matter). False for a kind not known here.
bool BarcodeKindKnown(const String& kind);
// Never raises; an unknown kind, data too long or data the kind cannot encode say why in Error,
// in Russian.
TBarcodeSymbol EncodeBarcode(const String& kind, const String& data);

// The code fitted into the item's box: 1-D bars stretched over its width and over its height less
// the text line, 2-D codes kept square and centred; turned with the item. Empty bars and texts
// when the data cannot be encoded (error says why).
struct TBarcodeDrawing {
  std::vector<TPlacedRect> Bars;
  std::vector<TTextRun> Texts;
  String Error;
};
TBarcodeDrawing LayoutBarcode(const TBarcodeItem& item, const TFontSpec& font, TTextMeasurer& measurer);

}  // namespace frx
