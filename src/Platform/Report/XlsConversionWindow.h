#pragma once
// The window shown while LibreOffice converts a workbook: the workbook's name, the time it has taken
// against its limit and a button that cancels it. The conversion runs on a thread of its own; the
// other windows of the program wait, disabled, until it ends.

#include "Platform/Report/XlsConvert.h"
#include "Platform/Vcl/Forms.h"

#include <atomic>
#include <cstdint>

class TButton;
class TGauge;
class TLabel;
class TTimer;

class TfrmWorkbookConversion : public TForm {
  VESK_CLASS(TfrmWorkbookConversion)

 public:
  TfrmWorkbookConversion(TComponent* owner, const String& file, std::uint32_t timeoutMs);

  TLabel* lblText = nullptr;
  TLabel* lblTime = nullptr;
  TGauge* gTime = nullptr;
  TButton* btnCancel = nullptr;
  TTimer* tmrTime = nullptr;

  bool Cancelled() const { return cancel_.load(); }
  // What the button does.
  void Cancel();
  const std::atomic<bool>& CancelFlag() const { return cancel_; }

 private:
  void btnCancelClick(TObject* sender);
  void tmrTimeTimer(TObject* sender);

  std::atomic<bool> cancel_{false};
  std::uint64_t start_ = 0;
  std::uint32_t timeoutMs_ = 0;
};

namespace xlsx {

// ConvertWorkbook off the main thread, with the window above. On any other thread the conversion
// runs there, without a window.
std::string ConvertWorkbookShown(std::string_view bytes, TWorkbookKind to, const String& file,
                                 TConvertOptions options = {});

}  // namespace xlsx
