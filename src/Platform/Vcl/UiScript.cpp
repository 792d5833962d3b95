#include "Platform/Vcl/UiScript.h"

#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/Menus.h"

#include <algorithm>

namespace vcl {

TUiScript::TUiScript() : previous_(DialogHost()) { SetDialogHost(this); }

TUiScript::~TUiScript() { SetDialogHost(previous_); }

TUiScript& TUiScript::Answer(int button) {
  answers_.push_back(button);
  return *this;
}

TUiScript& TUiScript::OnIdle(std::function<void(TCustomForm*)> step) {
  steps_.push_back({false, std::move(step)});
  return *this;
}

TUiScript& TUiScript::OnModal(std::function<void(TCustomForm&)> step) {
  steps_.push_back({true, [step = std::move(step)](TCustomForm* form) { step(*form); }});
  return *this;
}

TUiScript& TUiScript::OnPopup(std::function<void(TPopupMenu&)> step) {
  popups_.push_back(std::move(step));
  return *this;
}

std::vector<String> TUiScript::Texts() const {
  std::vector<String> texts;
  for (const TShownDialog& d : shown_) texts.push_back(d.Request.Text);
  return texts;
}

int TUiScript::ShowDialog(const TDialogRequest& request) {
  int answer;
  if (request.Kind != TDialogKind::MessageBox) {
    answer = IDOK;
  } else if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
    std::vector<int> buttons = MessageBoxButtons(request.Flags);
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end())
      throw EInvalidOperation(u"The scripted answer " + IntToStr(answer) + u" is not a button of the box \"" +
                              request.Text + u"\"");
  } else if (strict_) {
    throw EInvalidOperation(u"No scripted answer for the box \"" + request.Text + u"\"");
  } else {
    answer = MessageBoxDefaultButton(request.Flags);
  }
  shown_.push_back({request, answer});
  return answer;
}

bool TUiScript::Idle(TCustomForm* modal) {
  if (steps_.empty()) return false;
  if (steps_.front().modalOnly && modal == nullptr) return false;
  Step step = std::move(steps_.front());
  steps_.pop_front();
  step.act(modal);
  return true;
}

bool TUiScript::Popup(TPopupMenu& menu, int, int) {
  if (popups_.empty()) return true;
  auto step = std::move(popups_.front());
  popups_.pop_front();
  step(menu);
  return true;
}

TUiScript& TUiScript::ChooseFile(const String& fileName) {
  files_.push_back(fileName);
  return *this;
}

bool TUiScript::ShowFileDialog(TFileDialogRequest& request) {
  fileDialogs_.push_back(request);
  if (files_.empty()) return false;
  String chosen = files_.front();
  files_.pop_front();
  if (chosen.empty()) return false;
  request.FileName = chosen;
  return true;
}

}  // namespace vcl
