#include "Platform/Report/ReportFonts.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportShaping.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <array>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_LEAK_CHECKED 1
#endif
#endif

#ifdef VESK_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace frx {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Installed families, lower case, read once.
const std::set<std::string>& InstalledFamilies() {
  static const std::set<std::string> families = [] {
    std::set<std::string> out;
    FcInit();
#ifdef VESK_LEAK_CHECKED
    // cairo keeps its font caches for the life of the process; the leak checker at exit would
    // report them, so they are given back first. fontconfig's are shared with Qt's font database,
    // which may still hold them at exit (FcFini then aborts): the checker leaves those alone.
    std::atexit([] { cairo_debug_reset_static_data(); });
#endif
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
      FcChar8* family = nullptr;
      for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
        out.insert(Lower(reinterpret_cast<const char*>(family)));
    }
    if (set != nullptr) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return out;
  }();
  return families;
}

struct TAlias {
  const char* name;
  const char* family;
  const char* fallback = "DejaVu Sans";  // where the family is not installed
};

// The metric-compatible families stand in for the Windows fonts templates name: Liberation for
// Arial, Arial Narrow, Times New Roman and Courier New (also under the names of their code pages
// that Windows substitutes, "Arial Cyr"...), Carlito and Caladea for Calibri and Cambria, the URW
// faces for Century Gothic, Book Antiqua and Palatino, Bookman and Century Schoolbook. The rest,
// and these where their family is missing, draw with DejaVu (a narrow face for a narrow one).
constexpr TAlias kAliases[] = {
    {"arial", "Liberation Sans"},
    {"arial cyr", "Liberation Sans"},
    {"arial ce", "Liberation Sans"},
    {"arial baltic", "Liberation Sans"},
    {"arial greek", "Liberation Sans"},
    {"arial tur", "Liberation Sans"},
    {"helvetica", "Liberation Sans"},
    {"arial narrow", "Liberation Sans Narrow", "DejaVu Sans Condensed"},
    {"helvetica narrow", "Liberation Sans Narrow", "DejaVu Sans Condensed"},
    {"times new roman", "Liberation Serif", "DejaVu Serif"},
    {"times new roman cyr", "Liberation Serif", "DejaVu Serif"},
    {"times new roman ce", "Liberation Serif", "DejaVu Serif"},
    {"times new roman baltic", "Liberation Serif", "DejaVu Serif"},
    {"times new roman greek", "Liberation Serif", "DejaVu Serif"},
    {"times new roman tur", "Liberation Serif", "DejaVu Serif"},
    {"times", "Liberation Serif", "DejaVu Serif"},
    {"courier new", "Liberation Mono", "DejaVu Sans Mono"},
    {"courier new cyr", "Liberation Mono", "DejaVu Sans Mono"},
    {"courier new ce", "Liberation Mono", "DejaVu Sans Mono"},
    {"courier new baltic", "Liberation Mono", "DejaVu Sans Mono"},
    {"courier new greek", "Liberation Mono", "DejaVu Sans Mono"},
    {"courier new tur", "Liberation Mono", "DejaVu Sans Mono"},
    {"courier", "Liberation Mono", "DejaVu Sans Mono"},
    {"century gothic", "URW Gothic"},
    {"book antiqua", "P052", "DejaVu Serif"},
    {"palatino linotype", "P052", "DejaVu Serif"},
    {"palatino", "P052", "DejaVu Serif"},
    {"bookman old style", "URW Bookman", "DejaVu Serif"},
    {"century schoolbook", "C059", "DejaVu Serif"},
    {"new century schoolbook", "C059", "DejaVu Serif"},
    {"tahoma", "DejaVu Sans"},
    {"verdana", "DejaVu Sans"},
    {"ms sans serif", "DejaVu Sans"},
    {"microsoft sans serif", "DejaVu Sans"},
    {"segoe ui", "DejaVu Sans"},
    {"calibri", "Carlito"},
    {"cambria", "Caladea", "DejaVu Serif"},
    {"georgia", "DejaVu Serif"},
    {"consolas", "DejaVu Sans Mono"},
    {"lucida console", "DejaVu Sans Mono"},
};

}  // namespace

bool ResolveFontFamily(const String& name, std::string& family) {
  static std::mutex mutex;
  static std::map<String, std::string> resolved;
  std::lock_guard lock(mutex);
  if (auto it = resolved.find(name); it != resolved.end()) {
    family = it->second;
    return !family.empty();
  }
  const std::string utf8 = rtl::StringToUtf8(name);
  const std::string lower = Lower(utf8);
  const auto& installed = InstalledFamilies();
  std::string found;
  if (!lower.empty() && installed.count(lower) != 0) {
    found = utf8;
  } else {
    for (const TAlias& alias : kAliases) {
      if (lower != alias.name) continue;
      found = installed.count(Lower(alias.family)) != 0 ? alias.family
              : installed.count(Lower(alias.fallback)) != 0 ? alias.fallback
                                                             : "DejaVu Sans";
      break;
    }
  }
  resolved[name] = found;
  family = found;
  return !found.empty();
}

namespace {

cairo_font_options_t* UnhintedOptions() {
  cairo_font_options_t* options = cairo_font_options_create();
  // Unhinted metrics: the widths measured here are the widths the PDF gets.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  return options;
}

// Whether the file starts as a TrueType or OpenType font (or a collection of them): what the PDF
// embeds whole. Asked once a file.
bool EmbeddableFile(const std::string& file) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard lock(mutex);
  if (auto it = known.find(file); it != known.end()) return it->second;
  char head[4] = {};
  std::ifstream in(file, std::ios::binary);
  const bool read = static_cast<bool>(in.read(head, 4));
  const bool ok = read && (std::memcmp(head, "\x00\x01\x00\x00", 4) == 0 || std::memcmp(head, "OTTO", 4) == 0 ||
                           std::memcmp(head, "true", 4) == 0 || std::memcmp(head, "ttcf", 4) == 0);
  known.emplace(file, ok);
  return ok;
}

std::string PatternString(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  return FcPatternGetString(pattern, object, 0, &value) == FcResultMatch && value != nullptr ? reinterpret_cast<const char*>(value)
                                                                                            : std::string();
}

bool Embeddable(FcPattern* face) {
  const std::string format = PatternString(face, FC_FONTFORMAT);
  if (format != "TrueType" && format != "CFF") return false;
  const std::string file = PatternString(face, FC_FILE);
  return !file.empty() && EmbeddableFile(file);
}

// A face for the user: its family and style, and its file's name.
String FaceName(FcPattern* face) {
  std::string name = PatternString(face, FC_FAMILY);
  if (const std::string style = PatternString(face, FC_STYLE); !style.empty()) name += " " + style;
  std::string file = PatternString(face, FC_FILE);
  file = file.substr(file.rfind('/') + 1);
  return u"«" + rtl::Utf8ToString(name) + u"» (" + rtl::Utf8ToString(file) + u")";
}

std::mutex noticeMutex;
std::vector<String> fontNotices;
std::set<std::string> noticedFamilies;

}  // namespace

TFontFaces::~TFontFaces() {
  for (FcPattern* face : Faces) FcPatternDestroy(face);
  if (Request != nullptr) FcPatternDestroy(Request);
}

std::shared_ptr<const TFontFaces> FontFaces(const TFontSpec& font) {
  std::string family;
  if (!ResolveFontFamily(font.Name, family)) throw EfrxError(u"Шрифт \"" + font.Name + u"\" не установлен в системе.");
  static std::mutex mutex;
  static std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<const TFontFaces>> known;
  std::lock_guard lock(mutex);
  const auto key = std::make_tuple(family, font.Bold, font.Italic);
  if (auto it = known.find(key); it != known.end()) return it->second;
  auto faces = std::make_shared<TFontFaces>();
  // As cairo completes a font it is asked for by name, so that the face is the one it would take.
  faces->Request = FcPatternCreate();
  FcPatternAddString(faces->Request, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(faces->Request, FC_WEIGHT, font.Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_MEDIUM);
  FcPatternAddInteger(faces->Request, FC_SLANT, font.Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  cairo_font_options_t* options = UnhintedOptions();
  cairo_ft_font_options_substitute(options, faces->Request);
  cairo_font_options_destroy(options);
  FcConfigSubstitute(nullptr, faces->Request, FcMatchPattern);
  FcDefaultSubstitute(faces->Request);
  // Untrimmed, so that a face passed over does not take with it the faces of its characters.
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, faces->Request, FcFalse, nullptr, &result);
  FcCharSet* covered = FcCharSetCreate();
  FcPattern* passed = nullptr;
  for (int i = 0; sorted != nullptr && i < sorted->nfont; ++i) {
    FcPattern* face = sorted->fonts[i];
    if (!Embeddable(face)) {
      if (faces->Faces.empty() && passed == nullptr) passed = face;
      continue;
    }
    FcCharSet* charset = nullptr;
    const bool hasCharset = FcPatternGetCharSet(face, FC_CHARSET, 0, &charset) == FcResultMatch;
    if (!faces->Faces.empty() && (!hasCharset || FcCharSetIsSubset(charset, covered))) continue;
    if (hasCharset) FcCharSetMerge(covered, charset, nullptr);
    FcPatternReference(face);
    faces->Faces.push_back(face);
  }
  FcCharSetDestroy(covered);
  if (faces->Faces.empty()) {
    if (sorted != nullptr) FcFontSetDestroy(sorted);
    throw EfrxError(u"Шрифт \"" + font.Name + u"\" не напечатать: нет ни его, ни другого шрифта, который встраивается в PDF.");
  }
  if (passed != nullptr) {
    std::lock_guard noticeLock(noticeMutex);
    if (noticedFamilies.insert(Lower(family)).second && fontNotices.size() < kMaxNotices)
      fontNotices.push_back(u"Шрифт " + FaceName(passed) + u" в формате «" + rtl::Utf8ToString(PatternString(passed, FC_FONTFORMAT)) +
                            u"» не встраивается в PDF: текст напечатан шрифтом " + FaceName(faces->Faces.front()) + u".");
  }
  if (sorted != nullptr) FcFontSetDestroy(sorted);
  known.emplace(key, faces);
  return faces;
}

std::size_t FontNoticeCount() {
  std::lock_guard lock(noticeMutex);
  return fontNotices.size();
}

std::vector<String> FontNoticesFrom(std::size_t first) {
  std::lock_guard lock(noticeMutex);
  if (first >= fontNotices.size()) return {};
  return std::vector<String>(fontNotices.begin() + static_cast<std::ptrdiff_t>(first), fontNotices.end());
}

cairo_scaled_font_t* CreateScaledFont(const TFontSpec& font) {
  const std::shared_ptr<const TFontFaces> faces = FontFaces(font);
  FcPattern* prepared = FcFontRenderPrepare(nullptr, faces->Request, faces->Faces.front());
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(prepared);
  FcPatternDestroy(prepared);
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, font.Size, font.Size);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = UnhintedOptions();
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &size, &identity, options);
  cairo_font_options_destroy(options);
  cairo_font_face_destroy(face);
  return scaled;
}

struct TTextMeasurer::Entry {
  cairo_scaled_font_t* font = nullptr;
  TFontMetrics metrics;
  // The advance of each character of the basic plane asked for so far, in points, in blocks of 256;
  // NaN where not yet asked.
  std::array<std::unique_ptr<std::array<double, 256>>, 256> advances;
  // Whether the characters below kTabled draw alone in the font, with no other face or shaping: set
  // in known as each is first asked about.
  static constexpr char16_t kTabled = 0x2400;
  std::bitset<kTabled> known, plain;
  ~Entry() {
    if (font != nullptr) cairo_scaled_font_destroy(font);
  }

  // A character alone as cairo measures it: its glyph's advance, which cairo adds up along a text.
  double Advance(char16_t c) {
    auto& block = advances[c >> 8];
    if (!block) {
      block = std::make_unique<std::array<double, 256>>();
      block->fill(std::numeric_limits<double>::quiet_NaN());
    }
    double& advance = (*block)[c & 0xFF];
    if (std::isnan(advance)) advance = TextAdvance(std::u16string_view(&c, 1));
    return advance;
  }

  double TextAdvance(std::u16string_view text) const {
    const std::string utf8 = rtl::StringToUtf8(text);
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(font, utf8.c_str(), &extents);
    return extents.x_advance;
  }
};

TTextMeasurer::TTextMeasurer() : shaper_(std::make_unique<TTextShaper>()) {}
TTextMeasurer::~TTextMeasurer() = default;

TTextMeasurer::Entry& TTextMeasurer::Find(const TFontSpec& font) {
  if (last_ != nullptr && font.Size == lastSpec_.Size && font.Bold == lastSpec_.Bold && font.Italic == lastSpec_.Italic &&
      rtl::SameChars(font.Name, lastSpec_.Name))
    return *last_;
  Entry& entry = FindNew(font);
  lastSpec_ = font;
  last_ = &entry;
  return entry;
}

TTextMeasurer::Entry& TTextMeasurer::FindNew(const TFontSpec& font) {
  auto key = std::make_tuple(font.Name, font.Size, font.Bold, font.Italic);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return *it->second;
  auto entry = std::make_unique<Entry>();
  entry->font = CreateScaledFont(font);
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(entry->font, &extents);
  entry->metrics.Ascent = extents.ascent / kPointsPerMm;
  entry->metrics.Height = extents.height / kPointsPerMm;
  return *fonts_.emplace(key, std::move(entry)).first->second;
}

double TTextMeasurer::Width(const TFontSpec& font, std::u16string_view text) {
  if (text.empty()) return 0;
  Entry& entry = Find(font);
  {
    // A text of characters each known to draw alone is plain as a whole: its advances add up as
    // below, without the shaper reading it again.
    double x = 0;
    bool plain = true;
    for (const char16_t c : text) {
      if (c == 0 || c >= Entry::kTabled) {
        plain = false;
        break;
      }
      if (!entry.known[c]) {
        entry.plain[c] = shaper_->Plain(font, std::u16string_view(&c, 1));
        entry.known[c] = true;
      }
      if (!entry.plain[c]) {
        plain = false;
        break;
      }
      x += entry.Advance(c);
    }
    if (plain) return x / kPointsPerMm;
  }
  if (!shaper_->Plain(font, text)) return shaper_->Shape(font, text, false).Advance / kPointsPerMm;
  // Cairo places a text's glyphs one after another from 0 and takes the last one's end: the same
  // sum, in the same order, of advances each looked up once. A NUL ends cairo's text, and a half
  // of a pair is no character of the plane: such a text goes to cairo as it is.
  double x = 0;
  for (const char16_t c : text) {
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return entry.TextAdvance(text) / kPointsPerMm;
    x += entry.Advance(c);
  }
  return x / kPointsPerMm;
}

TFontMetrics TTextMeasurer::Metrics(const TFontSpec& font) { return Find(font).metrics; }

}  // namespace frx
