#include "Platform/Vcl/ImgList.h"

#include "Platform/Vcl/Publish.h"

namespace {

void PublishImageList(vcl::TPropertyList& list) {
  vcl::TPublisher<TCustomImageList>(list)
      .Value(u"Width", &TCustomImageList::Width, &TCustomImageList::SetWidth)
      .Value(u"Height", &TCustomImageList::Height, &TCustomImageList::SetHeight)
      .Value(u"Masked", &TCustomImageList::Masked, &TCustomImageList::SetMasked)
      .Value(u"BkColor", &TCustomImageList::BkColor, &TCustomImageList::SetBkColor)
      .ReadOnlyValue(u"Count", &TCustomImageList::Count)
      .Event(u"OnChange", &TCustomImageList::OnChange);
}

}  // namespace

VESK_DEFINE_CLASS(TCustomImageList, TComponent, nullptr, &PublishImageList)
VESK_DEFINE_CLASS(TImageList, TCustomImageList, &vcl::Construct<TImageList>, nullptr)
VESK_DEFINE_CLASS(TcxImageList, TCustomImageList, &vcl::Construct<TcxImageList>, nullptr)

TCustomImageList::TCustomImageList(TComponent* owner) : TComponent(owner) {}
TCustomImageList::~TCustomImageList() = default;

void TCustomImageList::Changed() {
  if (OnChange) OnChange(this);
}

void TCustomImageList::SetWidth(int value) { SetSize(value, height_); }
void TCustomImageList::SetHeight(int value) { SetSize(width_, value); }

void TCustomImageList::SetSize(int width, int height) {
  if (width < 1 || height < 1) throw EInvalidOperation(u"Invalid image size");
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  images_.clear();
  Changed();
}

const TCustomImageList::Image* TCustomImageList::ImageAt(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return images_[static_cast<std::size_t>(index)].get();
}

int TCustomImageList::Add(const TBitmap* image, const TBitmap* mask) {
  auto item = std::make_unique<Image>();
  item->bitmap.SetSize(width_, height_);
  item->bitmap.Fill(bkColor_ == clNone ? clBlack : bkColor_);
  if (image != nullptr)
    for (int y = 0; y < height_ && y < image->Height(); ++y)
      for (int x = 0; x < width_ && x < image->Width(); ++x) {
        // A mask pixel that is not black hides the image pixel.
        bool hidden = mask != nullptr && mask->Pixel(x, y) != clBlack;
        item->bitmap.SetPixel(x, y, hidden ? clNone : image->Pixel(x, y));
      }
  images_.push_back(std::move(item));
  Changed();
  return Count() - 1;
}

int TCustomImageList::AddMasked(const TBitmap* image, TColor maskColor) {
  int index = Add(image, nullptr);
  Image& item = *images_.back();
  if (maskColor == clDefault && image != nullptr && !image->Empty()) maskColor = image->Pixel(0, image->Height() - 1);
  item.transparent = maskColor;
  return index;
}

void TCustomImageList::Replace(int index, const TBitmap* image) {
  if (ImageAt(index) == nullptr) throw EInvalidOperation(u"Invalid ImageList Index");
  TColor transparent = images_[static_cast<std::size_t>(index)]->transparent;
  Add(image, nullptr);
  std::unique_ptr<Image> fresh = std::move(images_.back());
  images_.pop_back();
  fresh->transparent = transparent;
  images_[static_cast<std::size_t>(index)] = std::move(fresh);
  Changed();
}

void TCustomImageList::Delete(int index) {
  if (ImageAt(index) == nullptr) throw EInvalidOperation(u"Invalid ImageList Index");
  images_.erase(images_.begin() + index);
  Changed();
}

void TCustomImageList::Clear() {
  if (images_.empty()) return;
  images_.clear();
  Changed();
}

bool TCustomImageList::GetBitmap(int index, TBitmap* image) const {
  const Image* item = ImageAt(index);
  if (item == nullptr || image == nullptr) return false;
  image->Assign(item->bitmap);
  return true;
}

void TCustomImageList::Draw(TBitmap* target, int x, int y, int index, bool enabled) const {
  const Image* item = ImageAt(index);
  if (item == nullptr || target == nullptr) return;
  for (int row = 0; row < height_; ++row)
    for (int col = 0; col < width_; ++col) {
      TColor c = item->bitmap.Pixel(col, row);
      if (c == clNone) continue;  // hidden by the mask it was added with
      if (masked_ && c == item->transparent) continue;
      if (!enabled) {
        // A disabled image is drawn in greys of the same brightness.
        int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
        int l = (r * 30 + g * 59 + b * 11) / 100;
        c = RGB(l, l, l);
      }
      target->SetPixel(x + col, y + row, c);
    }
}
