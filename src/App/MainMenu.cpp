#include "App/MainMenu.h"

#include "App/TableForm.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MetadataCache.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr const char16_t* kLogTitle = u"BuildMainMenu";
constexpr double kSortKeyMax = 99999999999.0;  // eleven digits

void Warn(const String& text) { WriteLog(kLogTitle, text, llWarning); }

String IdText(double id) { return FloatToStr(id); }

// Ids become component names: only positive whole numbers make valid ones.
bool UsableId(double id) { return id > 0 && id < 1e15 && std::floor(id) == id; }

// One row of the menu table as the access check reads it.
struct MenuRow {
  double id = 0;
  double parent = 0;  // 0: top level
  std::optional<int> roleCount;
};

class AccessCheck {
 public:
  AccessCheck(TDataSet* items, TDataSet* access) {
    if (access != nullptr && access->Active()) {
      utils::CursorKeeper keep(access);
      TField* id = access->FieldByName(u"Main_Menu_Item_ID");
      for (access->First(); !access->Eof(); access->Next())
        if (!id->IsNull()) granted_.insert(id->AsFloat());
    }
    if (items == nullptr || !items->Active()) return;
    utils::CursorKeeper keep(items);
    TField* id = items->FieldByName(u"Main_Menu_Item_ID");
    TField* parent = items->FieldByName(u"Parent_Main_Menu_Item_ID");
    TField* roleCount = items->FindField(u"ROLE_COUNT");
    for (items->First(); !items->Eof(); items->Next()) {
      MenuRow row{id->AsFloat(), utils::FieldNumber(parent), std::nullopt};
      if (roleCount != nullptr) row.roleCount = roleCount->IsNull() ? 0 : static_cast<int>(roleCount->AsFloat());
      rows_.push_back(row);
      children_.emplace(row.parent, rows_.size() - 1);
    }
  }

  bool Allowed(double itemId) {
    if (const auto known = answers_.find(itemId); known != answers_.end()) return known->second;
    if (!inProgress_.insert(itemId).second) return false;  // a circle leads back here
    const bool answer = Decide(itemId);
    inProgress_.erase(itemId);
    answers_[itemId] = answer;
    return answer;
  }

 private:
  const MenuRow* Find(double id) const {
    for (const MenuRow& row : rows_)
      if (row.id == id) return &row;
    return nullptr;
  }

  bool Decide(double itemId) {
    if (granted_.count(itemId) != 0) return true;
    const MenuRow* row = Find(itemId);
    if (row != nullptr) {
      // A null ROLE_COUNT reads as 0, which stops inheritance as any value of 0 or more does.
      if (row->roleCount.has_value() && *row->roleCount >= 0) return false;
      std::set<double> climbed{itemId};
      for (double parent = row->parent; parent > 0;) {
        if (granted_.count(parent) != 0) return true;
        const MenuRow* up = Find(parent);
        if (up == nullptr) {
          Warn(u"Пункт меню " + IdText(parent) + u" не найден: права пункта " + IdText(itemId) +
               u" не наследуются от его предков");
          break;
        }
        if (!climbed.insert(parent).second) {
          Warn(u"Пункты меню над пунктом " + IdText(itemId) + u" ссылаются друг на друга по кругу");
          break;
        }
        parent = up->parent;
      }
    }
    const auto [first, last] = children_.equal_range(itemId);
    for (auto it = first; it != last; ++it)
      if (Allowed(rows_[it->second].id)) return true;
    return false;
  }

  std::set<double> granted_;
  std::vector<MenuRow> rows_;
  std::multimap<double, std::size_t> children_;
  std::map<double, bool> answers_;
  std::set<double> inProgress_;
};

bool AccessToAll(TDataSet* access) {
  if (access == nullptr || !access->Active()) return false;
  utils::CursorKeeper keep(access);
  TField* id = access->FieldByName(u"Main_Menu_Item_ID");
  for (access->First(); !access->Eof(); access->Next())
    if (id->IsNull()) return true;
  return false;
}

// A part of the sort key: eleven zero-padded digits. Values that do not fit are brought into range
// so that the key still orders them.
String SortKeyPart(double value, const char16_t* column, double itemId) {
  double kept = value;
  if (!std::isfinite(kept) || kept < 0) kept = 0;
  if (kept > kSortKeyMax) kept = kSortKeyMax;
  kept = std::floor(kept);
  if (kept != value)
    Warn(String(column) + u" пункта меню " + IdText(itemId) + u" вне допустимых значений: " + FloatToStr(value));
  return FormatFloat(u"00000000000", kept);
}

TdxBarItem* FindItem(TdxBarManager* manager, const String& name) {
  for (int i = manager->ItemCount() - 1; i >= 0; --i)
    if (SameText(manager->Items(i)->Name(), name)) return manager->Items(i);
  return nullptr;
}

void ClearMenu(TdxBarManager* manager) {
  try {
    manager->CloseAll();
    if (manager->Bars()->Count() > 0) {
      TdxBar* bar = manager->Bars()->Items(0);
      bar->SetVisible(false);
      bar->ItemLinks()->Clear();
    }
    while (manager->ItemCount() > 0) delete manager->Items(manager->ItemCount() - 1);
  } catch (const Exception&) {
    // The menu is built again whatever was left of the old one.
  }
  manager->Categories()->Clear();
}

String TableCaption(const String& value) {
  const double tableId = StrToFloat(value);
  if (TTableInfo* info = GetTableInfo(tableId)) return info->TableCaption;
  ShowMessage(u"Не обнаружена информация о таблице с идентификатором \"" + value + u"\".\nВызов формы будет невозможен.");
  return value;
}

String FormClassCaption(const String& value) {
  TComponentClass meta = FindFormClass(value);
  if (meta == nullptr) return value;
  std::unique_ptr<TComponent> temporary(meta->Create(nullptr));
  return static_cast<TCustomForm*>(temporary.get())->Caption();
}

}  // namespace

bool IsMenuItemAllowed(TDataSet* menuItems, TDataSet* roleAccess, double itemId) {
  return AccessCheck(menuItems, roleAccess).Allowed(itemId);
}

TdxBarItem* AddMenuItem(TDataSet* sorted, TdxBarManager* manager, TDataSet*, const TNotifyEvent& onClick) {
  utils::CursorKeeper keep(sorted);
  const double id = sorted->FieldByName(u"Main_Menu_Item_ID")->AsFloat();
  if (!UsableId(id)) {
    Warn(u"Пункт меню с идентификатором " + IdText(id) + u" пропущен: идентификатор не целое положительное число");
    return nullptr;
  }
  const String name = kMenuItemPrefix + IdText(id);
  if (TdxBarItem* existing = FindItem(manager, name)) return existing;

  const int kind = static_cast<int>(sorted->FieldByName(u"Menu_Item_Type_ID")->AsFloat());
  if (kind <= mikNone || kind > mikPreparedReport) {
    Warn(u"Пункт меню " + IdText(id) + u" пропущен: неизвестный вид пункта " + IntToStr(kind));
    return nullptr;
  }

  TdxBarItemLinks* links = nullptr;
  TField* parentField = sorted->FieldByName(u"Parent_Main_Menu_Item_ID");
  if (parentField->IsNull()) {
    if (manager->Bars()->Count() == 0) manager->Bars()->Add();
    links = manager->Bars()->Items(0)->ItemLinks();
  } else {
    TdxBarItem* parent = FindItem(manager, kMenuItemPrefix + IdText(parentField->AsFloat()));
    if (parent == nullptr) return nullptr;  // its parent was left out, and so is it
    if (!parent->Is<TdxBarSubItem>()) {
      Warn(u"Пункт меню " + IdText(id) + u" пропущен: его родитель " + IdText(parentField->AsFloat()) +
           u" не является подменю");
      return nullptr;
    }
    links = static_cast<TdxBarSubItem*>(parent)->ItemLinks();
  }

  String caption;
  if (TField* captionField = sorted->FindField(u"MAIN_MENU_ITEM_CAPTION"))
    caption = GetLangText(captionField->AsString(), 0);
  const String value = sorted->FieldByName(u"Main_Menu_Item_Value")->AsString();
  // The caption is settled before anything is made, so a failure leaves no half-made item behind.
  if (caption.empty()) {
    switch (kind) {
      case mikFormClass: caption = FormClassCaption(value); break;
      case mikTableList:
      case mikNewRecord: caption = TableCaption(value); break;
      default: caption = value; break;
    }
  }
  if (Trim(caption).empty()) Warn(u"Пункт меню " + IdText(id) + u" не имеет заголовка");

  TdxBarItem* item = nullptr;
  if (kind == mikSubmenu) {
    item = new TdxBarSubItem(manager);
  } else {
    item = new TdxBarButton(manager);
    item->OnClick = onClick;
  }
  item->SetVisible(ivAlways);
  item->SetCategory(0);
  item->SetCaption(caption);
  item->SetName(name);
  TdxBarItemLink* link = links->Add(item);
  TField* space = sorted->FindField(u"Need_Space_Bool");
  link->SetBeginGroup(space != nullptr && utils::FieldTrue(space));
  link->SetVisible(true);
  return item;
}

void BuildMainMenu(TDataSet* menuItems, TDataSet* roleAccess, TdxBarManager* manager, TDataSet* tables,
                   const TNotifyEvent& onClick) {
  if (manager == nullptr) return;
  ClearMenu(manager);
  manager->Categories()->Add(kMenuCategory);
  if (manager->Bars()->Count() == 0) manager->Bars()->Add();
  struct ShowBar {
    TdxBarManager* manager;
    ~ShowBar() { manager->Bars()->Items(0)->SetVisible(true); }
  } showBar{manager};
  if (menuItems == nullptr || !menuItems->Active()) return;

  utils::CursorKeeper keep(menuItems);
  const bool toAll = AccessToAll(roleAccess);

  auto copy = std::make_unique<TdxMemData>(nullptr);
  copy->CreateFieldsFromDataSet(menuItems);
  TField* sortKey = db::CreateField(ftString, copy.get());
  sortKey->SetFieldName(u"ForSrt");
  sortKey->SetSize(255);
  sortKey->SetDataSet(copy.get());
  copy->SetSortedField(u"ForSrt");
  copy->Open();

  TField* idField = menuItems->FieldByName(u"Main_Menu_Item_ID");
  TField* levelField = menuItems->FieldByName(u"lvl");
  TField* orderField = menuItems->FieldByName(u"Item_Order_Number");
  for (menuItems->First(); !menuItems->Eof(); menuItems->Next()) {
    copy->Append();
    for (TField* target : *copy->Fields()) {
      if (target == sortKey || target == copy->RecIdField() || target->Calculated()) continue;
      if (TField* source = menuItems->FindField(target->FieldName())) target->SetAsVariant(source->AsVariant());
    }
    const double id = idField->AsFloat();
    sortKey->SetAsString(SortKeyPart(utils::FieldNumber(levelField), u"lvl", id) +
                         SortKeyPart(utils::FieldNumber(orderField), u"Item_Order_Number", id));
    copy->Post();
  }

  AccessCheck access(menuItems, roleAccess);
  TField* copyId = copy->FieldByName(u"Main_Menu_Item_ID");
  for (copy->First(); !copy->Eof(); copy->Next())
    if (toAll || access.Allowed(copyId->AsFloat())) AddMenuItem(copy.get(), manager, tables, onClick);
}

void EnsureExitItem(TDataSet* menuItems, TdxBarManager* manager, const TNotifyEvent& onClick) {
  if (manager == nullptr) return;
  if (manager->Bars()->Count() == 0) manager->Bars()->Add();
  TdxBarItemLinks* bar = manager->Bars()->Items(0)->ItemLinks();
  bool hasExit = false;
  if (menuItems != nullptr && menuItems->Active()) {
    utils::CursorKeeper keep(menuItems);
    for (int i = 0; i < manager->ItemCount() && !hasExit; ++i) {
      const String& name = manager->Items(i)->Name();
      double id = 0;
      if (name.size() <= 4 || name.compare(0, 4, kMenuItemPrefix) != 0 || !TryStrToFloat(name.substr(4), id)) continue;
      hasExit = menuItems->Locate(u"Main_Menu_Item_ID", Variant(id), {}) &&
                static_cast<int>(utils::FieldNumber(menuItems->FieldByName(u"Menu_Item_Type_ID"))) == mikExit;
    }
  }
  const bool empty = bar->Count() == 0;
  if (empty) {
    Warn(u"Ролям пользователя не доступен ни один пункт меню");
    auto* none = new TdxBarButton(manager);
    none->SetName(kNoItemsName);
    none->SetCaption(u"Нет доступных пунктов меню");
    none->SetCategory(0);
    none->SetVisible(ivAlways);
    none->SetEnabled(false);
    bar->Add(none);
  }
  if (hasExit) return;
  auto* exit = new TdxBarButton(manager);
  exit->SetName(kFallbackExitName);
  exit->SetCaption(u"Выход");
  exit->SetCategory(0);
  exit->SetVisible(ivAlways);
  exit->OnClick = onClick;
  bar->Add(exit)->SetBeginGroup(!empty);
}
