#include "ConnectionsManager/UpdateForm.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Log/Log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

VESK_DEFINE_CLASS(TUpdateForm, TForm, &vcl::Construct<TUpdateForm>, nullptr)


TUpdateForm::TUpdateForm(TComponent* owner) : TForm(owner), grabber_(std::make_unique<THttpFtpGrabber>()) {
  SetName(u"UpdateForm");
  SetCaption(u"");
  SetBorderStyle(bsSingle);
  SetBorderIcons({});
  SetPosition(poScreenCenter);
  SetBounds(0, 0, 330, 120);

  Label1 = new TLabel(this);
  Label1->SetName(u"Label1");
  Label1->SetParent(this);
  Label1->SetBounds(8, 8, 200, 13);
  Label1->SetCaption(u"Загрузка обновления");

  Label2 = new TLabel(this);
  Label2->SetName(u"Label2");
  Label2->SetParent(this);
  Label2->SetBounds(280, 8, 30, 13);
  Label2->SetCaption(u"0");

  cxProgressBar1 = new TcxProgressBar(this);
  cxProgressBar1->SetName(u"cxProgressBar1");
  cxProgressBar1->SetParent(this);
  cxProgressBar1->SetBounds(8, 28, 306, 21);
  cxProgressBar1->Properties()->SetBarStyle(cxbsAnimation);
  cxProgressBar1->Properties()->SetShowText(false);

  Button1 = new TcxButton(this);
  Button1->SetName(u"Button1");
  Button1->SetParent(this);
  Button1->SetBounds(124, 60, 75, 25);
  Button1->SetCaption(u"Отмена");
  Button1->OnClick = TNotifyEvent(this, &TUpdateForm::cxButton1Click);

  grabber_->OnProgress = TJvHTTPProgressEvent(this, &TUpdateForm::GrabberProgress);
  grabber_->OnError = TJvErrorEvent(this, &TUpdateForm::GrabberError);
  grabber_->OnDoneStream = TJvDoneStreamEvent(this, &TUpdateForm::GrabberDoneStream);
}

// The grabber goes first: freeing it detaches its events before the controls they touch go.
TUpdateForm::~TUpdateForm() { grabber_.reset(); }

int TUpdateForm::Download(const String& url, const String& userName, const String& fileName,
                          const String& password) {
  WriteLog(u"Update start", url, llInformation);
  fileName_ = fileName;
  grabber_->Url = url;
  grabber_->UserName = userName;
  grabber_->Password = password;
  grabber_->OutputMode = omStream;
  grabber_->Execute();
  return ShowModal();
}

void TUpdateForm::GrabberProgress(TObject*, std::int32_t, std::int64_t Position, std::int64_t TotalSize,
                                  const String&, bool&) {
  try {
    // Without a known length there is no share to show.
    if (TotalSize <= 0) return;
    const std::int64_t percent = Position * 100 / TotalSize;
    Label2->SetCaption(IntToStr(percent) + u"%");
    cxProgressBar1->Properties()->SetMax(TotalSize);
    cxProgressBar1->SetPosition(Position);
    cxProgressBar1->Repaint();
  } catch (...) {
  }
}

void TUpdateForm::GrabberError(TObject*, const String& ErrorMsg) { Fail(ErrorMsg); }

void TUpdateForm::Fail(const String& errorText) {
  WriteLog(u"Update Error", errorText, llError);
  grabber_->Terminate();
  Application->MessageBox(u"Ошибка скачивания обновления. \nПроверьте подключение к Интернету.", u"Информация",
                          MB_OK | MB_ICONINFORMATION);
  SetModalResult(mrCancel);
}

void TUpdateForm::GrabberDoneStream(TObject*, TStream* Stream, std::int64_t, const String&) {
  WriteLog(u"Update finished", fileName_, llInformation);
  try {
    std::string bytes(static_cast<std::size_t>(Stream->Size()), '\0');
    Stream->SetPosition(0);
    if (!bytes.empty()) Stream->ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // An empty answer is no installer.
    if (bytes.empty()) throw EInOutError(u"The download is empty");
    WriteFileAtomically(fileName_, bytes, u"Cannot write " + fileName_);
  } catch (const std::exception& e) {
    Fail(ExceptionMessage(e));
    return;
  }
  SetModalResult(mrOk);
}

void TUpdateForm::cxButton1Click(TObject*) {
  SetModalResult(mrCancel);
  Hide();
  WriteLog(u"Update ", u"Canceled by user request", llInformation);
  grabber_->Terminate();
}
