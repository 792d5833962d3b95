#pragma once
// The group box: a container with a caption and a border; its children sit below the caption.

#include "Platform/Cx/cxEdit.h"

#include <memory>

class TcxGroupBox : public TcxControl {
  VESK_CLASS(TcxGroupBox)

 public:
  explicit TcxGroupBox(TComponent* owner);
  ~TcxGroupBox() override;
  // Style.BorderStyle: ebsNone draws no frame.
  TcxEditStyle* Style() const { return style_.get(); }

 protected:
  TRect AdjustClientRect() const override;
  void TextChanged() override;

 private:
  std::unique_ptr<TcxEditStyle> style_;
};
