#pragma once
// A scripted user for tests: answers message boxes, acts inside modal loops, picks popup items and
// counts beeps. It is the dialog host while it lives (the previous host comes back afterwards).
//
//   vcl::TUiScript ui;
//   ui.Answer(IDNO);                                          // the next box: No
//   ui.OnModal([](TCustomForm& f) { f.SetModalResult(mrOk); });  // inside the next modal loop
//   form->ShowModal();

#include "Platform/Vcl/Dialogs.h"

#include <deque>
#include <functional>
#include <vector>

namespace vcl {

struct TShownDialog {
  TDialogRequest Request;
  int Answer = 0;
};

class TUiScript : public IDialogHost {
 public:
  TUiScript();
  ~TUiScript() override;
  TUiScript(const TUiScript&) = delete;
  TUiScript& operator=(const TUiScript&) = delete;

  // Answers the next message box with that button; a box without such a button raises
  // EInvalidOperation. Boxes with no answer left take their default button, or raise when strict.
  TUiScript& Answer(int button);
  void SetStrict(bool strict) { strict_ = strict; }

  // The next step of whatever message loop runs out of work; a modal loop passes its form, an
  // ordinary loop passes nullptr. A step acts (fills in, clicks, closes) and returns.
  TUiScript& OnIdle(std::function<void(TCustomForm* modal)> step);
  // A step for the next modal loop only.
  TUiScript& OnModal(std::function<void(TCustomForm& form)> step);
  // The next popup menu: the step may click one of its items.
  TUiScript& OnPopup(std::function<void(TPopupMenu& menu)> step);
  // The next file dialog: chooses that file name; an empty name cancels. A dialog with no answer
  // left is cancelled.
  TUiScript& ChooseFile(const String& fileName);
  // The file dialogs asked for, in order.
  const std::vector<TFileDialogRequest>& FileDialogs() const { return fileDialogs_; }

  // What was shown, in order, with the answers given.
  const std::vector<TShownDialog>& Shown() const { return shown_; }
  // The texts of what was shown.
  std::vector<String> Texts() const;
  int Beeps() const { return beeps_; }
  int PendingAnswers() const { return static_cast<int>(answers_.size()); }
  int PendingSteps() const { return static_cast<int>(steps_.size()); }

  int ShowDialog(const TDialogRequest& request) override;
  bool Idle(TCustomForm* modal) override;
  bool Popup(TPopupMenu& menu, int x, int y) override;
  void Beep() override { ++beeps_; }
  bool ShowFileDialog(TFileDialogRequest& request) override;

 private:
  struct Step {
    bool modalOnly;
    std::function<void(TCustomForm*)> act;
  };
  IDialogHost* previous_;
  bool strict_ = false;
  std::deque<int> answers_;
  std::deque<Step> steps_;
  std::deque<std::function<void(TPopupMenu&)>> popups_;
  std::vector<TShownDialog> shown_;
  std::deque<String> files_;
  std::vector<TFileDialogRequest> fileDialogs_;
  int beeps_ = 0;
};

}  // namespace vcl
