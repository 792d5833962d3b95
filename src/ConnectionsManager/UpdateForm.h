#pragma once
// The download dialog of a new version's installer: a progress bar over a download that runs on the
// grabber's own thread, and a Cancel button. Download shows it modally; its result is 1 when the
// file was saved whole, 2 when the download failed or was cancelled.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxProgressBar.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Download/HttpFtpGrabber.h"

#include <cstdint>
#include <memory>

class TUpdateForm : public TForm {
  VESK_CLASS(TUpdateForm)

 public:
  explicit TUpdateForm(TComponent* owner);
  ~TUpdateForm() override;

  // Downloads the address into the file and returns the modal result. The file is written only
  // once the whole download has arrived, and never as an empty file.
  int Download(const String& url, const String& userName, const String& fileName, const String& password);

  THttpFtpGrabber* Grabber() const { return grabber_.get(); }

  TLabel* Label1;
  TLabel* Label2;
  TcxProgressBar* cxProgressBar1;
  TcxButton* Button1;

  void cxButton1Click(TObject* Sender);

 private:
  void GrabberProgress(TObject* Sender, std::int32_t UserData, std::int64_t Position, std::int64_t TotalSize,
                       const String& Url, bool& Continue);
  void GrabberError(TObject* Sender, const String& ErrorMsg);
  void GrabberDoneStream(TObject* Sender, TStream* Stream, std::int64_t StreamSize, const String& Url);
  void Fail(const String& errorText);

  std::unique_ptr<THttpFtpGrabber> grabber_;
  String fileName_;
};
