#include "Platform/Vcl/Menus.h"

#include "Platform/Vcl/Backend.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Metrics.h"
#include "Platform/Vcl/Publish.h"

#include <algorithm>

namespace {

void PublishMenuItem(vcl::TPropertyList& list) {
  vcl::TPublisher<TMenuItem>(list)
      .Value(u"Caption", &TMenuItem::Caption, &TMenuItem::SetCaption)
      .Value(u"Hint", &TMenuItem::Hint, &TMenuItem::SetHint)
      .Value(u"Checked", &TMenuItem::Checked, &TMenuItem::SetChecked)
      .Value(u"Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled)
      .Value(u"Visible", &TMenuItem::Visible, &TMenuItem::SetVisible)
      .Value(u"ImageIndex", &TMenuItem::ImageIndex, &TMenuItem::SetImageIndex)
      .Event(u"OnClick", &TMenuItem::OnClick);
}

void PublishPopupMenu(vcl::TPropertyList& list) {
  vcl::TPublisher<TPopupMenu>(list)
      .Value(u"AutoPopup", &TPopupMenu::AutoPopup, &TPopupMenu::SetAutoPopup)
      .Object(u"Items", &TMenu::Items)
      .Event(u"OnPopup", &TPopupMenu::OnPopup);
}

}  // namespace

VESK_DEFINE_CLASS(TMenuItem, TComponent, &vcl::Construct<TMenuItem>, &PublishMenuItem)
VESK_DEFINE_CLASS(TMenu, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TPopupMenu, TMenu, &vcl::Construct<TPopupMenu>, &PublishPopupMenu)

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
  Destroying();
  if (parent_ != nullptr) parent_->Remove(this);
  while (!items_.empty()) delete items_.back();
}

TMenuItem* TMenuItem::Items(int index) const {
  if (index < 0 || index >= Count()) throw EMenuError(u"Menu index out of range");
  return items_[static_cast<std::size_t>(index)];
}

void TMenuItem::Add(TMenuItem* item) { Insert(Count(), item); }

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (item == nullptr) return;
  if (item->parent_ != nullptr) throw EMenuError(u"Menu inserted twice");
  if (index < 0 || index > Count()) throw EMenuError(u"Menu index out of range");
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

void TMenuItem::Delete(int index) { delete Items(index); }

void TMenuItem::Clear() {
  while (!items_.empty()) delete items_.back();
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

TMenuItem* TMenuItem::Find(const String& caption) const {
  String wanted = vcl::StripAccelChars(caption);
  for (TMenuItem* item : items_)
    if (AnsiSameText(vcl::StripAccelChars(item->caption_), wanted)) return item;
  return nullptr;
}

// The handler is copied first: it may free the item, or the whole menu, while it runs.
void TMenuItem::Click() {
  if (!enabled_) return;
  if (TNotifyEvent handler = OnClick) handler(this);
}

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(std::make_unique<TMenuItem>(nullptr)) {}

TMenu::~TMenu() = default;

TPopupMenu::TPopupMenu(TComponent* owner) : TMenu(owner) {}

void TPopupMenu::SetPopupComponent(TComponent* value) {
  popupComponent_ = value;
  if (value != nullptr) value->FreeNotification(this);
}

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  TMenu::Notification(component, operation);
  if (operation == opRemove && component == popupComponent_) popupComponent_ = nullptr;
}

void TPopupMenu::Popup(int x, int y) {
  popupX_ = x;
  popupY_ = y;
  if (OnPopup) OnPopup(this);
  if (vcl::IDialogHost* host = vcl::DialogHost(); host != nullptr && host->Popup(*this, x, y)) return;
  if (vcl::IWidgetBackend* backend = vcl::WidgetBackend()) backend->Popup(*this, x, y);
}
