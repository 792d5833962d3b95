/*
 * Runs a workbook conversion on a worker thread while the main thread keeps a small progress
 * window alive. The worker leaves its result or exception in locals of ConvertWorkbookShown, sets
 * a flag and wakes the main thread, which joins it and then returns the result or rethrows.
 * Cancelling goes the other way: the button sets an atomic flag in the window, and the conversion
 * polls it through a pointer. The window must therefore outlive the worker, and both ways out of
 * the wait join before it is destroyed.
 */
#include "Platform/Report/XlsConversionWindow.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Threads.h"
#include "Platform/Vcl/Backend.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/StdCtrls.h"

#include <exception>
#include <memory>
#include <thread>
#include <vector>

// Made only around a conversion, so the class has no virtual constructor.
VESK_DEFINE_CLASS(TfrmWorkbookConversion, TForm, nullptr, nullptr)

namespace {

String Number(std::uint64_t value) { return rtl::Utf8ToString(std::to_string(value)); }

}  // namespace

TfrmWorkbookConversion::TfrmWorkbookConversion(TComponent* owner, const String& file, std::uint32_t timeoutMs)
    : TForm(owner), start_(rtl::Clock().TickMs()), timeoutMs_(timeoutMs) {
  SetName(u"frmWorkbookConversion");
  SetCaption(u"Книга Excel 97-2003");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  SetFormStyle(fsStayOnTop);
  SetClientWidth(460);
  SetClientHeight(132);

  lblText = new TLabel(this);
  lblText->SetName(u"lblText");
  lblText->SetParent(this);
  lblText->SetAutoSize(false);
  lblText->SetWordWrap(true);
  lblText->SetBounds(12, 10, ClientWidth() - 24, 36);
  lblText->SetCaption(u"LibreOffice преобразует книгу «" + ExtractFileName(file) + u"»…");

  gTime = new TGauge(this);
  gTime->SetName(u"gTime");
  gTime->SetParent(this);
  gTime->SetBounds(12, 52, ClientWidth() - 24, 18);
  gTime->SetShowText(false);

  lblTime = new TLabel(this);
  lblTime->SetName(u"lblTime");
  lblTime->SetParent(this);
  lblTime->SetBounds(12, 76, ClientWidth() - 24, 16);
  // Rounded up to whole seconds, so a limit of 1500 ms reads as 2 and not as 1.
  lblTime->SetCaption(u"Прошло 0 с из " + Number((timeoutMs + 999) / 1000) + u" допустимых");

  btnCancel = new TButton(this);
  btnCancel->SetName(u"btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetBounds(ClientWidth() - 112, ClientHeight() - 36, 100, 28);
  btnCancel->SetCaption(u"Отмена");
  btnCancel->SetCancel(true);
  btnCancel->OnClick = TNotifyEvent(this, &TfrmWorkbookConversion::btnCancelClick);

  tmrTime = new TTimer(this);
  tmrTime->SetName(u"tmrTime");
  tmrTime->SetInterval(250);
  tmrTime->OnTimer = TNotifyEvent(this, &TfrmWorkbookConversion::tmrTimeTimer);
  tmrTime->SetEnabled(true);
}

void TfrmWorkbookConversion::btnCancelClick(TObject*) { Cancel(); }

void TfrmWorkbookConversion::Cancel() {
  // The first call alone changes the controls; a repeated one finds the flag already set and
  // returns.
  if (cancel_.exchange(true)) return;
  btnCancel->SetEnabled(false);
  lblText->SetCaption(u"Преобразование отменяется…");
}

void TfrmWorkbookConversion::tmrTimeTimer(TObject*) {
  const std::uint64_t elapsed = rtl::Clock().TickMs() - start_;
  // A limit of zero would divide by zero below, so it counts as 1 ms. With 45000 ms gone of 180000
  // the gauge stands at 25, and it stops at 100 when the conversion overruns.
  const std::uint64_t limit = timeoutMs_ == 0 ? 1 : timeoutMs_;
  gTime->SetProgress(static_cast<int>(std::min<std::uint64_t>(100, elapsed * 100 / limit)));
  lblTime->SetCaption(u"Прошло " + Number(elapsed / 1000) + u" с из " + Number((limit + 999) / 1000) + u" допустимых");
}

namespace xlsx {

std::string ConvertWorkbookShown(std::string_view bytes, TWorkbookKind to, const String& file,
                                 TConvertOptions options) {
  if (!rtl::IsMainThread()) return ConvertWorkbook(bytes, to, file, options);
  // Nothing to wait for: the refusal needs no window.
  if (WorkbookKindOf(bytes) == to || FindOfficeProgram(options.Program).empty())
    return ConvertWorkbook(bytes, to, file, options);

  std::unique_ptr<TfrmWorkbookConversion> window(new TfrmWorkbookConversion(nullptr, file, options.TimeoutMs));
  options.Cancel = &window->CancelFlag();
  std::atomic<bool> done{false};
  std::string result;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      // result and error are written here without a lock; the main thread reads them only after
      // join.
      result = ConvertWorkbook(bytes, to, file, options);
    } catch (...) {
      error = std::current_exception();
    }
    // Set before the wake-up is queued, so that the main thread finds it true once woken.
    done = true;
    TThread::Queue([] {});  // wakes the main thread's wait
  });

  // The other windows wait for the conversion, as under a modal window.
  std::vector<std::pair<TCustomForm*, TComponentWatch>> disabled;
  for (int i = 0; i < Screen->FormCount(); ++i) {
    TCustomForm* form = Screen->Forms(i);
    // Forms already hidden or disabled are not recorded, so they are not enabled by mistake
    // afterwards.
    if (form == window.get() || !form->Visible() || !form->Enabled()) continue;
    form->SetEnabled(false);
    disabled.emplace_back(form, TComponentWatch(form));
  }
  try {
    window->Show();
    while (!done) {
      Application->ProcessMessages();
      // The worker may finish while messages are processed; checking again avoids a wait with
      // nothing left to wait for.
      if (done) break;
      if (vcl::IWidgetBackend* backend = vcl::WidgetBackend())
        backend->WaitForEvents();
      else
        CheckSynchronize(50);
    }
  } catch (...) {
    // Cancelling first keeps the join short. Without the join, destroying a running std::thread
    // would end the program.
    window->Cancel();
    worker.join();
    for (auto& [form, watch] : disabled)
      if (watch.IsAlive()) form->SetEnabled(true);
    throw;
  }
  worker.join();
  window->Hide();
  for (auto& [form, watch] : disabled)
    if (watch.IsAlive()) form->SetEnabled(true);
  // A cancelled conversion arrives here too, as the EAbort the worker caught.
  if (error) std::rethrow_exception(error);
  return result;
}

}  // namespace xlsx
