#include "Platform/Vcl/Graphics.h"

#include "Platform/Vcl/Publish.h"

#include <algorithm>

TColor ColorToRGB(TColor color) {
  if ((static_cast<std::uint32_t>(color) & 0xFF000000u) != 0xFF000000u) return color & 0xFFFFFF;
  switch (color & 0xFF) {
    case 5:  // window
    case 14:
      return RGB(255, 255, 255);
    case 8:  // window text
    case 18:
    case 23:
      return RGB(0, 0, 0);
    case 13:
      return RGB(0, 120, 215);
    case 16:
      return RGB(160, 160, 160);
    case 17:
      return RGB(109, 109, 109);
    case 24:
      return RGB(255, 255, 225);
    default:  // button face and the rest
      return RGB(240, 240, 240);
  }
}

// ---- TFont ----

namespace {

void PublishFont(vcl::TPropertyList& list) {
  vcl::TPublisher<TFont>(list)
      .Value(u"Name", &TFont::Name, &TFont::SetName)
      .Value(u"Size", &TFont::Size, &TFont::SetSize)
      .Value(u"Height", &TFont::Height, &TFont::SetHeight)
      .Value(u"Color", &TFont::Color, &TFont::SetColor)
      .Value(u"Style", &TFont::Style, &TFont::SetStyle);
}

void PublishPen(vcl::TPropertyList& list) {
  vcl::TPublisher<TPen>(list)
      .Value(u"Color", &TPen::Color, &TPen::SetColor)
      .Value(u"Width", &TPen::Width, &TPen::SetWidth)
      .Value(u"Style", &TPen::Style, &TPen::SetStyle);
}

void PublishBrush(vcl::TPropertyList& list) {
  vcl::TPublisher<TBrush>(list).Value(u"Color", &TBrush::Color, &TBrush::SetColor).Value(u"Style", &TBrush::Style, &TBrush::SetStyle);
}

}  // namespace

VESK_DEFINE_CLASS(TFont, TPersistent, nullptr, &PublishFont)
VESK_DEFINE_CLASS(TPen, TPersistent, nullptr, &PublishPen)
VESK_DEFINE_CLASS(TBrush, TPersistent, nullptr, &PublishBrush)
VESK_DEFINE_CLASS(TBitmap, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TPicture, TPersistent, nullptr, nullptr)

TFont::TFont() = default;

void TFont::Changed() {
  if (OnChange) OnChange(this);
}

void TFont::SetName(const String& name) {
  if (name_ == name) return;
  name_ = name;
  Changed();
}

void TFont::SetSize(int size) {
  if (size_ == size) return;
  size_ = size;
  Changed();
}

// Points at 96 dots per inch: Height = -Size * 96 / 72, rounded.
int TFont::Height() const { return -((size_ * 96 + 36) / 72); }

void TFont::SetHeight(int height) {
  int pixels = height < 0 ? -height : height;
  SetSize((pixels * 72 + 48) / 96);
}

void TFont::SetColor(TColor color) {
  if (color_ == color) return;
  color_ = color;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  if (style_ == style) return;
  style_ = style;
  Changed();
}

void TFont::Assign(const TFont& other) {
  if (SameAs(other)) return;
  name_ = other.name_;
  size_ = other.size_;
  color_ = other.color_;
  style_ = other.style_;
  Changed();
}

bool TFont::SameAs(const TFont& other) const {
  return name_ == other.name_ && size_ == other.size_ && color_ == other.color_ && style_ == other.style_;
}

// ---- TPen, TBrush ----

void TPen::SetColor(TColor color) {
  if (color_ == color) return;
  color_ = color;
  if (OnChange) OnChange(this);
}

void TPen::SetWidth(int width) {
  if (width_ == width) return;
  width_ = width;
  if (OnChange) OnChange(this);
}

void TPen::SetStyle(TPenStyle style) {
  if (style_ == style) return;
  style_ = style;
  if (OnChange) OnChange(this);
}

void TBrush::SetColor(TColor color) {
  if (color_ == color) return;
  color_ = color;
  if (OnChange) OnChange(this);
}

void TBrush::SetStyle(TBrushStyle style) {
  if (style_ == style) return;
  style_ = style;
  if (OnChange) OnChange(this);
}

// ---- TBitmap, TPicture ----

void TBitmap::Changed() {
  if (OnChange) OnChange(this);
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == width_ && height == height_) return;
  std::vector<TColor> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), clWhite);
  for (int y = 0; y < std::min(height, height_); ++y)
    for (int x = 0; x < std::min(width, width_); ++x)
      pixels[static_cast<std::size_t>(y * width + x)] = pixels_[static_cast<std::size_t>(y * width_ + x)];
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  Changed();
}

TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clBlack;
  return pixels_[static_cast<std::size_t>(y * width_ + x)];
}

void TBitmap::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y * width_ + x)] = color;
  Changed();
}

void TBitmap::Fill(TColor color) {
  std::fill(pixels_.begin(), pixels_.end(), color);
  Changed();
}

void TBitmap::Assign(const TBitmap& other) {
  width_ = other.width_;
  height_ = other.height_;
  pixels_ = other.pixels_;
  Changed();
}

TPicture::TPicture() : bitmap_(std::make_unique<TBitmap>()) {
  bitmap_->OnChange = TNotifyEvent([this](TObject*) {
    if (OnChange) OnChange(this);
  }, this);
}

TPicture::~TPicture() = default;
