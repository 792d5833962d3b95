#include "Platform/Vcl/Component.h"

#include "Platform/Rtl/NameIndex.h"
#include "Platform/Vcl/Publish.h"

#include <algorithm>
#include <mutex>

// ---- TMetaClass ----

TMetaClass::TMetaClass(const char16_t* name, const TMetaClass* parent, Factory factory, Publisher publisher)
    : name_(name), parent_(parent), factory_(factory), publisher_(publisher) {}

TMetaClass::~TMetaClass() = default;

bool TMetaClass::InheritsFrom(const TMetaClass& other) const {
  for (const TMetaClass* m = this; m != nullptr; m = m->parent_)
    if (m == &other) return true;
  return false;
}

TComponent* TMetaClass::Create(TComponent* owner) const {
  if (factory_ == nullptr)
    throw EComponentError(u"Cannot create an instance of abstract class " + name_);
  return factory_(owner);
}

const vcl::TPropertyList& TMetaClass::OwnProperties() const {
  std::call_once(once_, [this] {
    auto list = std::make_unique<vcl::TPropertyList>();
    if (publisher_ != nullptr) publisher_(*list);
    properties_ = std::move(list);
  });
  return *properties_;
}

// ---- TPersistent ----

const TMetaClass& TPersistent::StaticClass() {
  static const TMetaClass meta(u"TPersistent", nullptr, nullptr, nullptr);
  return meta;
}

String TPersistent::ClassName() const { return ClassType().ClassName(); }

// ---- TComponent ----

namespace {

void PublishComponent(vcl::TPropertyList& list) {
  vcl::TPublisher<TComponent>(list).Value(u"Name", &TComponent::Name, &TComponent::SetName).Value(u"Tag", &TComponent::Tag, &TComponent::SetTag);
}

bool IsIdentLetter(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_') return true;
  if (c >= 0x00C0 && c <= 0x024F) return c != 0x00D7 && c != 0x00F7;  // Latin-1 and Latin Extended letters
  if (c >= 0x0386 && c <= 0x03FF) return c != 0x0387;                  // Greek
  if (c >= 0x0400 && c <= 0x052F) return c < 0x0482 || c > 0x0489;     // Cyrillic
  return false;
}

// Names compare as SameText compares them.
char16_t FoldName(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

// The index of an owner of many components: them by name, and those that heed notifications in
// their order, so that what the owner broadcasts passes over the quiet ones (a form's fields) at no
// cost.
class TComponentNames : public rtl::TNameIndex<TComponent, &FoldName> {
 public:
  using TNameIndex::TNameIndex;

  // Remade from the list after a component began to heed, since it may stand anywhere in it.
  template <class Heeds>
  const std::vector<TComponent*>& Heeders(const std::vector<TComponent*>& components, Heeds heeds) {
    if (stale_) {
      heeders_.clear();
      for (TComponent* c : components)
        if (heeds(c)) heeders_.push_back(c);
      stale_ = false;
    }
    return heeders_;
  }
  void Appended(TComponent* c, bool heeds) {
    if (!stale_ && heeds) heeders_.push_back(c);
  }
  // From the back: the newest go first when an owner frees what it made last.
  void Gone(TComponent* c) {
    if (stale_) return;
    const auto it = std::find(heeders_.rbegin(), heeders_.rend(), c);
    if (it != heeders_.rend()) heeders_.erase(std::next(it).base());
  }
  void HeedChanged(TComponent* c, bool heeds) {
    if (heeds)
      stale_ = true;
    else
      Gone(c);
  }

 private:
  std::vector<TComponent*> heeders_;
  bool stale_ = true;
};

namespace {

std::unique_ptr<TComponentNames> MakeNames(const std::vector<TComponent*>& components) {
  return std::make_unique<TComponentNames>(components, [](const TComponent* c) -> const String& { return c->Name(); });
}

// Keeps the owner's index of names up to date, or drops it where it cannot follow.
template <class Change>
void Follow(std::unique_ptr<TComponentNames>& names, Change change) {
  if (names != nullptr && !change(*names)) names.reset();
}

}  // namespace

// Keeps the owner's count of heeding components right across a change of this one.
namespace {

// Takes an entry out of a list that holds it at most once. Lists are searched from their end:
// components mostly go in the reverse of their coming (an owner's, a window's), so that freeing
// thousands of them from one owner or one watcher costs each a few steps, not the whole list.
bool EraseFromEnd(std::vector<TComponent*>& list, const TComponent* entry) {
  const auto it = std::find(list.rbegin(), list.rend(), entry);
  if (it == list.rend()) return false;
  list.erase(std::next(it).base());
  return true;
}

}  // namespace

class TComponent::HeedScope {
 public:
  explicit HeedScope(TComponent* component) : component_(component), heeded_(component->Heeds()) {}
  ~HeedScope() {
    TComponent* owner = component_->owner_;
    if (owner == nullptr || heeded_ == component_->Heeds()) return;
    owner->heeding_ += heeded_ ? -1 : 1;
    if (owner->names_ != nullptr) owner->names_->HeedChanged(component_, !heeded_);
  }
  HeedScope(const HeedScope&) = delete;
  HeedScope& operator=(const HeedScope&) = delete;

 private:
  TComponent* component_;
  bool heeded_;
};

VESK_DEFINE_CLASS(TComponent, TPersistent, &vcl::Construct<TComponent>, &PublishComponent)

bool IsValidIdent(std::u16string_view ident) {
  if (ident.empty() || !IsIdentLetter(ident[0])) return false;
  for (char16_t c : ident.substr(1))
    if (!IsIdentLetter(c) && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  NotifyFreeSubscribers();
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (state_ & csDestroying) return;
  state_ |= csDestroying;
  liveness_.reset();
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::SetComponentState(unsigned flags, bool on) {
  if (on)
    state_ |= flags;
  else
    state_ &= ~flags;
}

void TComponent::SetName(const String& name) {
  if (name_ == name) return;
  if (!name.empty() && !IsValidIdent(name))
    throw EComponentError(u"'" + name + u"' is not a valid component name");
  if (owner_ != nullptr)
    owner_->ValidateRename(this, name_, name);
  else
    ValidateRename(nullptr, name_, name);
  if (owner_ != nullptr)
    Follow(owner_->names_, [&](TComponentNames& names) { return names.Renamed(this, name_, name); });
  name_ = name;
}

void TComponent::ValidateRename(TComponent* component, const String& currentName, const String& newName) {
  if (component != nullptr && !SameText(currentName, newName) && component->owner_ == this &&
      FindComponent(newName) != nullptr)
    throw EComponentError(u"A component named " + newName + u" already exists");
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount())
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return components_[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  if (names_ == nullptr && components_.size() >= TComponentNames::kFromItems) names_ = MakeNames(components_);
  if (names_ != nullptr) return names_->Find(name);
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr) return;
  // Unlike SetName, the original did not look for a duplicate here; a second component of the same
  // name would make FindComponent ambiguous, so it is refused before anything moves.
  if (!component->name_.empty() && component->owner_ != this && FindComponent(component->name_) != nullptr)
    throw EComponentError(u"A component named " + component->name_ + u" already exists");
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // While the owner goes away nobody is left to tell but those who asked (NotifyFreeSubscribers).
  if (!IsDestroying()) Notification(component, opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  HeedScope scope(this);
  components_.push_back(component);
  component->owner_ = this;
  if (component->Heeds()) ++heeding_;
  Follow(names_, [component](TComponentNames& names) { return names.Added(component, component->name_); });
  if (names_ != nullptr) names_->Appended(component, component->Heeds());
}

void TComponent::Remove(TComponent* component) {
  HeedScope scope(this);
  if (EraseFromEnd(components_, component)) {
    if (component->Heeds()) --heeding_;
    Follow(names_, [component](TComponentNames& names) { return names.Removed(component, component->name_); });
    if (names_ != nullptr) names_->Gone(component);
  }
  component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    if (c->state_ & csFreeNotification)
      RemoveComponent(c);
    else
      Remove(c);
    delete c;
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Watches are kept in pairs, so a component with none has none to drop.
  if (operation == opRemove && component != nullptr && !freeNotifies_.empty()) RemoveFreeNotification(component);
  // A join is told to the new owner alone: nothing here acts on others joining, and telling every
  // owned component of each would make filling a window of thousands of controls quadratic.
  if (heeding_ == 0 || operation == opInsert) return;
  if (names_ == nullptr && components_.size() >= TComponentNames::kFromItems) names_ = MakeNames(components_);
  // Index loops: a handler may not add components, but it may look at them.
  std::size_t from = 0;
  if (names_ != nullptr) {
    const auto heeds = [](const TComponent* c) { return c->Heeds(); };
    TComponent* told = nullptr;
    for (std::size_t i = 0; names_ != nullptr && i < names_->Heeders(components_, heeds).size(); ++i) {
      told = names_->Heeders(components_, heeds)[i];
      if (told->Heeds()) told->Notification(component, operation);
    }
    if (names_ != nullptr) return;
    // A handler's rename dropped the index: the rest of the list is told by walking it.
    const auto it = std::find(components_.begin(), components_.end(), told);
    from = it == components_.end() ? components_.size() : static_cast<std::size_t>(it - components_.begin()) + 1;
  }
  for (std::size_t i = from; i < components_.size(); ++i)
    if (components_[i]->Heeds()) components_[i]->Notification(component, operation);
}

void TComponent::SetQuietNotification(bool quiet) {
  HeedScope scope(this);
  quiet_ = quiet;
}

void TComponent::FreeNotification(TComponent* target) {
  if (target == nullptr || target == this) return;
  // The two lists mirror each other: the shorter tells (a style controller watches thousands of editors).
  const bool mine = freeNotifies_.size() <= target->freeNotifies_.size();
  const auto& list = mine ? freeNotifies_ : target->freeNotifies_;
  if (std::find(list.begin(), list.end(), mine ? target : this) == list.end()) {
    HeedScope self(this), other(target);
    // A control is mostly watched by two or three (its style's controller, a window's tracer): the
    // heap's smallest block holds three, so the list does not move at the second.
    for (auto* list : {&freeNotifies_, &target->freeNotifies_})
      if (list->capacity() == 0) list->reserve(3);
    freeNotifies_.push_back(target);
    target->freeNotifies_.push_back(this);
  }
  state_ |= csFreeNotification;
  target->state_ |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* target) {
  HeedScope self(this), other(target);
  EraseFromEnd(freeNotifies_, target);
  EraseFromEnd(target->freeNotifies_, this);
}

void TComponent::NotifyFreeSubscribers() {
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    {
      HeedScope self(this), heeded(other);
      freeNotifies_.pop_back();
      EraseFromEnd(other->freeNotifies_, this);
    }
    other->Notification(this, opRemove);
  }
}

TComponentWatch::TComponentWatch(TComponent* component) {
  if (component == nullptr || component->IsDestroying()) return;
  if (!component->liveness_) component->liveness_ = std::make_shared<char>();
  liveness_ = component->liveness_;
}

// ---- class registry ----

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const TMetaClass*> classes;  // in registration order
};

Registry& ClassRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterClass(const TMetaClass& meta) {
  Registry& r = ClassRegistry();
  std::lock_guard lock(r.mutex);
  for (const TMetaClass* m : r.classes) {
    if (m == &meta) return;
    if (SameText(m->ClassName(), meta.ClassName()))
      throw EComponentError(u"A class named " + meta.ClassName() + u" already exists");
  }
  r.classes.push_back(&meta);
}

void RegisterClasses(std::initializer_list<const TMetaClass*> classes) {
  for (const TMetaClass* m : classes) RegisterClass(*m);
}

void UnRegisterClass(const TMetaClass& meta) {
  Registry& r = ClassRegistry();
  std::lock_guard lock(r.mutex);
  r.classes.erase(std::remove(r.classes.begin(), r.classes.end(), &meta), r.classes.end());
}

TComponentClass GetClass(std::u16string_view className) {
  Registry& r = ClassRegistry();
  std::lock_guard lock(r.mutex);
  for (const TMetaClass* m : r.classes)
    if (SameText(m->ClassName(), className)) return m;
  return nullptr;
}

const TMetaClass& FindClass(std::u16string_view className) {
  TComponentClass meta = GetClass(className);
  if (meta == nullptr) throw EClassNotFound(u"Class " + String(className) + u" not found");
  return *meta;
}
