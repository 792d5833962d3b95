#include "Reports/ReportWindowParts.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/StdCtrls.h"

namespace reports {

TListWindowTop MakeListWindowTop(TForm* form, const String& header) {
  TListWindowTop top;
  top.Top = new TPanel(form);
  top.Top->SetName(u"pnlTop");
  top.Top->SetParent(form);
  top.Top->SetBounds(0, 0, form->ClientWidth(), 26);
  top.Top->SetAlign(alTop);
  top.Top->SetCaption(String());
  top.Header = new TLabel(form);
  top.Header->SetName(u"lblHeader");
  top.Header->SetParent(top.Top);
  top.Header->SetBounds(8, 5, 300, 17);
  top.Header->SetCaption(header);

  top.Buttons = new TPanel(form);
  top.Buttons->SetName(u"pnlButtons");
  top.Buttons->SetParent(form);
  top.Buttons->SetBounds(0, 26, form->ClientWidth(), kBarButtonHeight + 4);
  top.Buttons->SetAlign(alTop);
  top.Buttons->SetCaption(String());
  return top;
}

TcxButton* MakeBarButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption,
                         const String& hint, int left, int width) {
  auto* button = new TcxButton(owner);
  button->SetName(name);
  button->SetParent(parent);
  button->SetBounds(left, 2, width, kBarButtonHeight);
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetShowHint(!hint.empty());
  return button;
}

}  // namespace reports
