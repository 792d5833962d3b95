#pragma once
// Classes with a description (name, base, virtual constructor, published members) and the
// component: owner tree, unique names, creation order, ownership and notifications.

#include "Platform/Rtl/Events.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

VESK_DECLARE_EXCEPTION(EComponentError, Exception)
VESK_DECLARE_EXCEPTION(EClassNotFound, Exception)
VESK_DECLARE_EXCEPTION(EPropertyError, Exception)

class TPersistent;
class TComponent;
class TComponentWatch;

namespace vcl {
class TPropertyList;
}

// What the original called a class reference: the description of one class.
class TMetaClass {
 public:
  using Factory = TComponent* (*)(TComponent* owner);
  using Publisher = void (*)(vcl::TPropertyList& list);

  TMetaClass(const char16_t* name, const TMetaClass* parent, Factory factory, Publisher publisher);
  ~TMetaClass();
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

  const String& ClassName() const { return name_; }
  const TMetaClass* ClassParent() const { return parent_; }
  bool InheritsFrom(const TMetaClass& other) const;
  // Abstract classes and persistent helpers (fonts, editor properties) have no constructor.
  bool CanCreate() const { return factory_ != nullptr; }
  // The virtual constructor: a new instance owned by owner (which may be null).
  TComponent* Create(TComponent* owner) const;
  // The members this class itself publishes (its bases' are looked up through ClassParent).
  const vcl::TPropertyList& OwnProperties() const;

 private:
  String name_;
  const TMetaClass* parent_;
  Factory factory_;
  Publisher publisher_;
  mutable std::unique_ptr<vcl::TPropertyList> properties_;
  mutable std::once_flag once_;
};

using TComponentClass = const TMetaClass*;

// Inside a class body: its description and the virtual access to it.
#define VESK_CLASS(Name)                                                  \
 public:                                                                 \
  static const TMetaClass& StaticClass();                                \
  const TMetaClass& ClassType() const override { return StaticClass(); } \
                                                                         \
 private:

// Root of the described classes.
class TPersistent : public TObject {
 public:
  static const TMetaClass& StaticClass();
  virtual const TMetaClass& ClassType() const { return StaticClass(); }
  String ClassName() const override;
  bool InheritsFrom(const TMetaClass& meta) const { return ClassType().InheritsFrom(meta); }
  template <class T>
  bool Is() const {
    return InheritsFrom(T::StaticClass());
  }
};

enum TOperation { opInsert, opRemove };

// Component state flags.
enum TComponentStateFlag : unsigned { csLoading = 1, csDestroying = 2, csFreeNotification = 4, csUpdating = 8 };

class TComponentNames;

class TComponent : public TPersistent {
  VESK_CLASS(TComponent)

 public:
  explicit TComponent(TComponent* owner);
  // Destroys the owned components, last first, after telling everyone who asked to be told.
  ~TComponent() override;

  const String& Name() const { return name_; }
  // Raises EComponentError for a name that is not an identifier or that another component of the
  // same owner already has (letter case ignored).
  virtual void SetName(const String& name);

  std::intptr_t Tag() const { return tag_; }
  void SetTag(std::intptr_t tag) { tag_ = tag; }

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // Owned components in creation (insertion) order; raises EListError out of range.
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // The owned component of that name, letter case ignored; nullptr when none (or for "").
  TComponent* FindComponent(std::u16string_view name) const;

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Destroys every owned component, last first.
  void DestroyComponents();

  bool IsDestroying() const { return (state_ & csDestroying) != 0; }
  unsigned ComponentState() const { return state_; }

  // Asks to be told (Notification with opRemove) when target is destroyed.
  void FreeNotification(TComponent* target);
  void RemoveFreeNotification(TComponent* target);

  // Frees the instance; the original's idiom, same as delete.
  void Free() { delete this; }

  // Told when a component joins this one (opInsert, the owner alone) or leaves this one's owner
  // tree (opRemove), and when a component it asked to hear about is destroyed. Components that keep
  // pointers to others clear them here.
  virtual void Notification(TComponent* component, TOperation operation);

 protected:
  // Says that, while it owns nothing and watches nothing (no FreeNotification either way), this
  // component does nothing when told of others coming and going: its owner then leaves it out, so
  // that an owner of hundreds of such components tells one in constant time, not once per each.
  // A class that overrides Notification to act on more says false.
  void SetQuietNotification(bool quiet);

  // Marks this component and everything it owns as being destroyed.
  void Destroying();
  virtual void ValidateRename(TComponent* component, const String& currentName, const String& newName);
  void SetComponentState(unsigned flags, bool on);

 private:
  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void NotifyFreeSubscribers();
  // Whether the owner must tell this component of others coming and going.
  bool Heeds() const { return !quiet_ || !components_.empty() || !freeNotifies_.empty(); }
  class HeedScope;

  friend class TComponentWatch;

  String name_;
  std::intptr_t tag_ = 0;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;  // both directions, as the original kept them
  // The owned components by name, made by the first lookup among many.
  mutable std::unique_ptr<TComponentNames> names_;
  int heeding_ = 0;  // owned components that Heeds()
  bool quiet_ = false;
  unsigned state_ = 0;
  // Made for the first watch, dropped when destruction begins; the watches hold it weakly.
  std::shared_ptr<char> liveness_;
};

// The component of that name among the owner's, when it is of class T.
template <class T>
T* FindOwned(const TComponent* owner, std::u16string_view name) {
  return owner != nullptr ? dynamic_cast<T*>(owner->FindComponent(name)) : nullptr;
}

// Tells whether a component still lives after code that may free it: a handler that closes its
// window, a pumped message. Made before that code, while the component surely lives. Nothing to
// register or remove, so it costs little on a key's path; a new component at a freed one's address
// does not revive it. Main thread only, as components are.
class TComponentWatch {
 public:
  TComponentWatch() = default;
  explicit TComponentWatch(TComponent* component);
  // False from the moment the component's destruction begins (and for a watch of nothing).
  bool IsAlive() const { return !liveness_.expired(); }

 private:
  std::weak_ptr<char> liveness_;
};

// A component this one does not own, with the watch that tells whether it still lives: null once it
// is gone.
template <class T>
class TComponentRef {
 public:
  TComponentRef() = default;
  explicit TComponentRef(T* component) : component_(component), watch_(component) {}
  TComponentRef& operator=(T* component) {
    component_ = component;
    watch_ = TComponentWatch(component);
    return *this;
  }
  T* Get() const { return watch_.IsAlive() ? component_ : nullptr; }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  T* component_ = nullptr;
  TComponentWatch watch_;
};

// Name rules of the original platform: a letter (any alphabet) or "_", then letters, digits, "_".
bool IsValidIdent(std::u16string_view ident);

// The process-wide class registry. Registering the same class again changes nothing; another class
// under a registered name raises EComponentError.
void RegisterClass(const TMetaClass& meta);
void RegisterClasses(std::initializer_list<const TMetaClass*> classes);
void UnRegisterClass(const TMetaClass& meta);
// nullptr when no class of that name (letter case ignored) is registered.
TComponentClass GetClass(std::u16string_view className);
// Raises EClassNotFound.
const TMetaClass& FindClass(std::u16string_view className);

namespace vcl {

// The virtual constructor of a concrete class.
template <class T>
TComponent* Construct(TComponent* owner) {
  return new T(owner);
}

}  // namespace vcl

// Defines a class description in a .cpp file.
#define VESK_DEFINE_CLASS(Name, Base, FactoryFn, PublisherFn)                                              \
  const TMetaClass& Name::StaticClass() {                                                                  \
    static const TMetaClass meta(u"" #Name, &Base::StaticClass(), FactoryFn, PublisherFn);                  \
    return meta;                                                                                           \
  }
