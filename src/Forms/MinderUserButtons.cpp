#include "Forms/MinderBase.h"

void TCustomMinder::SetUserButtonVisible(TComponent* form, const String& name, bool visible) {
  if (auto* button = form != nullptr ? dynamic_cast<TControl*>(form->FindComponent(u"btnUserButton" + name)) : nullptr) {
    button->SetVisible(visible);
    return;
  }
  // The print menu reads the entry's flag.
  if (TUserButton* entry = FindUserButton(name)) entry->Visible = visible ? 1 : 0;
}
