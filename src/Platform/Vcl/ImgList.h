#pragma once
// Image lists: pictures of one size kept by index, drawn onto bitmaps (button glyphs, menu images).

#include "Platform/Vcl/Graphics.h"

#include <memory>
#include <vector>

class TCustomImageList : public TComponent {
  VESK_CLASS(TCustomImageList)

 public:
  explicit TCustomImageList(TComponent* owner);
  ~TCustomImageList() override;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Changing the size empties the list, as the original did.
  void SetWidth(int value);
  void SetHeight(int value);
  void SetSize(int width, int height);
  int Count() const { return static_cast<int>(images_.size()); }
  // Masked: pixels of the mask colour (or, for clDefault, of the image's bottom-left pixel) are not drawn.
  bool Masked() const { return masked_; }
  void SetMasked(bool value) { masked_ = value; }
  TColor BkColor() const { return bkColor_; }
  void SetBkColor(TColor value) { bkColor_ = value; }

  // Adds a copy of the image (cut or padded to the list's size); returns its index.
  int Add(const TBitmap* image, const TBitmap* mask = nullptr);
  int AddMasked(const TBitmap* image, TColor maskColor);
  void Replace(int index, const TBitmap* image);
  void Delete(int index);
  void Clear();
  // Makes the bitmap the list's size and copies the image into it; an index out of range leaves it
  // untouched and answers false.
  bool GetBitmap(int index, TBitmap* image) const;
  // Draws the image at (x, y) on the bitmap, leaving masked pixels as they were.
  void Draw(TBitmap* target, int x, int y, int index, bool enabled = true) const;

  TNotifyEvent OnChange;

 private:
  struct Image {
    TBitmap bitmap;
    TColor transparent = clNone;
  };
  void Changed();
  const Image* ImageAt(int index) const;

  int width_ = 16;
  int height_ = 16;
  bool masked_ = true;
  TColor bkColor_ = clNone;
  std::vector<std::unique_ptr<Image>> images_;
};

class TImageList : public TCustomImageList {
  VESK_CLASS(TImageList)

 public:
  using TCustomImageList::TCustomImageList;
};

// The image list of the DevExpress pack; the same model.
class TcxImageList : public TCustomImageList {
  VESK_CLASS(TcxImageList)

 public:
  using TCustomImageList::TCustomImageList;
};
