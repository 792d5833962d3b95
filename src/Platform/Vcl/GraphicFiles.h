#pragma once
// Pictures from files: Windows bitmaps (BMP) are read here; other formats go through a decoder that
// a backend installs (the Qt backend reads PNG, JPEG, GIF, ICO ...).

#include "Platform/Vcl/Graphics.h"

#include <functional>
#include <string>

VESK_DECLARE_EXCEPTION(EInvalidGraphic, Exception)

namespace vcl {

// Reads an uncompressed BMP of 24 or 32 bits, or of 1, 4 or 8 bits with a palette, bottom-up or
// top-down. Raises EInvalidGraphic for anything else.
void ReadBmp(const std::string& bytes, TBitmap& bitmap);

// Fills the bitmap from file bytes of any format it knows; false when it does not know them.
using TPictureDecoder = std::function<bool(const std::string& bytes, TBitmap& bitmap)>;
// Empty uninstalls the decoder.
void SetPictureDecoder(TPictureDecoder decoder);

}  // namespace vcl

// Loads the file into the bitmap: as a BMP, else through the installed decoder. Raises EInOutError
// when the file cannot be read and EInvalidGraphic when it holds no picture that can be read.
void LoadBitmapFile(const String& fileName, TBitmap* bitmap);
