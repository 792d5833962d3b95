#pragma once
// The header bar and its buttons, as the administration windows lay them out.

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"

namespace admin {

inline TPanel* MakeHeader(TForm* form) {
  auto* panel = new TPanel(form);
  panel->SetName(u"pnlHeader");
  panel->SetParent(form);
  panel->SetAlign(alTop);
  panel->SetHeight(34);
  panel->SetCaption(String());
  return panel;
}

inline TcxButton* MakeButton(TForm* form, TPanel* header, const String& name, const String& caption,
                             const String& hint, int left, int width) {
  auto* button = new TcxButton(form);
  button->SetName(name);
  button->SetParent(header);
  button->SetBounds(left, 4, width, 26);
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetShowHint(true);
  return button;
}

}  // namespace admin
