#pragma once
// The main menu, built at run time from the menu items the server sends at logon, showing only what
// the user's roles may reach.

#include "Platform/Cx/dxBar.h"
#include "Platform/Db/DataSet.h"

enum TMainMenuItemKind {
  mikNone = 0,
  mikExit = 1,
  mikSubmenu = 2,
  mikFormClass = 3,
  mikTableList = 4,
  mikNewRecord = 5,
  mikReloadDirectories = 6,
  mikPreparedReport = 7,
};

// The category every built item stays in.
inline constexpr const char16_t* kMenuCategory = u"Созданы системой";
// Built items are named this followed by their Main_Menu_Item_ID.
inline constexpr const char16_t* kMenuItemPrefix = u"mimc";

// Replaces every item of the bar manager by the items of the menu table that the roles reach. The
// tables table is not read. Rows that cannot make a usable item are left out with a log line.
void BuildMainMenu(TDataSet* menuItems, TDataSet* roleAccess, TdxBarManager* barManager, TDataSet* tables,
                   const TNotifyEvent& onClick);
// The exit the menu always offers: when the roles reach no "Выход" item of the table, one of this
// name closes the bar, and a bar with nothing else says that no items are available (a disabled
// item of the second name). Their clicks go to the same handler as the built items'.
inline constexpr const char16_t* kFallbackExitName = u"miFallbackExit";
inline constexpr const char16_t* kNoItemsName = u"miNoItems";
void EnsureExitItem(TDataSet* menuItems, TdxBarManager* barManager, const TNotifyEvent& onClick);
// Makes the item of the current row of the sorted copy: the new item, the existing item of that
// name, or null when the row has no place in the menu.
TdxBarItem* AddMenuItem(TDataSet* sortedItems, TdxBarManager* barManager, TDataSet* tables,
                        const TNotifyEvent& onClick);
// Whether the user may see the item: granted itself, through an ancestor, or through a descendant
// that is shown; inheritance stops at an item whose ROLE_COUNT is 0 or more. Parent links that are
// missing or run in a circle end the walk.
bool IsMenuItemAllowed(TDataSet* menuItems, TDataSet* roleAccess, double itemId);
