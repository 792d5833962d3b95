// The main menu built from the menu table: order, role access with inheritance and its stop,
// separators, captions, duplicates, rebuilding, and rows that cannot make a usable item.

#include "App/MainMenu.h"

#include "App/TableForm.h"
#include "AppTestSupport.h"
#include "MenuFixture.h"
#include "Platform/Vcl/UiScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using app_test::U8;
using menu_test::MenuRow;

namespace {

std::string DumpLinks(const TdxBarItemLinks* links) {
  std::string out;
  for (int i = 0; i < links->Count(); ++i) {
    const TdxBarItemLink* link = links->Items(i);
    if (i > 0) out += ",";
    if (link->BeginGroup()) out += "|";
    out += U8(link->Item()->Caption());
    if (const auto* sub = dynamic_cast<const TdxBarSubItem*>(link->Item())) out += "{" + DumpLinks(sub->ItemLinks()) + "}";
  }
  return out;
}

struct MenuWorld {
  MenuWorld() {
    RegisterFormClasses();
    menu_test::LoadMenuTables();
    manager = new TdxBarManager(&form);
    manager->Bars()->Add();
  }
  ~MenuWorld() { ClearDBDescription(); }

  std::string Build(TDataSet* items, TDataSet* access) {
    BuildMainMenu(items, access, manager, nullptr, TNotifyEvent(this, &MenuWorld::Clicked));
    return DumpLinks(manager->Bars()->Items(0)->ItemLinks());
  }
  void Clicked(TObject* sender) { clicked = static_cast<TComponent*>(sender)->Name(); }

  app_test::UserWorld user;
  vcl::TUiScript ui;
  TForm form{nullptr};
  TdxBarManager* manager;
  String clicked;
};

std::unique_ptr<TdxMemData> Menu(const std::vector<MenuRow>& rows, bool withRoleCount = true) {
  auto table = menu_test::MakeMenuTable(withRoleCount);
  for (const MenuRow& r : rows) menu_test::AddMenuRow(table.get(), r);
  return table;
}

const char* const kFullDemoMenu =
    "Страхование{Клиенты,Договоры,Страховые случаи,События,Претензии,Бланки,|Новый договор},"
    "Справочники{Продукты,Агенты,Населенные пункты,|Населенные пункты,Справочники},"
    "Отчеты{Шаблоны отчетов,Внешние отчеты,Открыть отчет},"
    "Администрирование{Пользователи,Роли,Таблицы,Триггеры,|Конструктор меню,Настройки аудита,"
    "Сессии пользователей,Управление сервером,Таблицы для выгрузки,Настройки клиентского приложения,"
    "|Обновить справочники},|Выход";

}  // namespace

TEST(App, MainMenuShowsWhatTheRolesReach) {
  struct Case {
    const char* what;
    std::vector<std::optional<double>> access;
    const char* menu;
  };
  const Case cases[] = {
      {"a grant without an item grants everything", {std::nullopt}, kFullDemoMenu},
      {"no grant shows nothing", {}, ""},
      {"granted submenus pass their grant to their items, except one whose ROLE_COUNT is 0 or more",
       {1, 9, 15},
       "Страхование{Клиенты,Договоры,Страховые случаи,События,Претензии,Бланки},"
       "Справочники{Продукты,Агенты,Населенные пункты,|Населенные пункты,Справочники},"
       "Отчеты{Шаблоны отчетов,Внешние отчеты,Открыть отчет}"},
      {"an item granted itself shows its submenu with it", {21, 31}, "Администрирование{Роли},|Выход"},
      {"an item whose ROLE_COUNT is 0 or more shows only when granted itself", {8}, "Страхование{|Новый договор}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuWorld w;
    auto items = Menu(menu_test::DemoMenu());
    auto access = menu_test::MakeAccessTable(c.access);
    EXPECT_EQ(w.Build(items.get(), access.get()), c.menu);
    EXPECT_TRUE(w.ui.Shown().empty());
  }
}

TEST(App, MainMenuInheritanceStopsAtRoleCount) {
  // Submenu 1 holds item 2; either may carry ROLE_COUNT.
  struct Case {
    const char* what;
    bool column;
    std::optional<int> submenuCount;
    std::optional<int> itemCount;
    std::vector<std::optional<double>> access;
    const char* menu;
  };
  const Case cases[] = {
      {"no column: a granted item brings its submenu", false, -1, -1, {2}, "Меню{Пункт}"},
      {"no column: a granted submenu brings its item", false, -1, -1, {1}, "Меню{Пункт}"},
      {"negative counts inherit", true, -1, -1, {1}, "Меню{Пункт}"},
      {"an item counting 0 or more is not inherited", true, -1, 3, {1}, "Меню{}"},
      {"a null count stops inheritance like 0", true, -1, std::nullopt, {1}, "Меню{}"},
      {"an ungranted submenu counting 0 or more hides its granted item too", true, 0, -1, {2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuWorld w;
    auto items = Menu({{1, std::nullopt, 2, u"Меню", nullptr, 1, 1, false, c.submenuCount},
                       {2, 1, 1, u"Пункт", nullptr, 1, 2, false, c.itemCount}},
                      c.column);
    auto access = menu_test::MakeAccessTable(c.access);
    EXPECT_EQ(w.Build(items.get(), access.get()), c.menu);
  }
}

TEST(App, MainMenuOrderSeparatorsCaptionsAndDuplicates) {
  MenuWorld w;
  // Rows arrive out of order; a deeper item may come first.
  auto items = Menu({
      {12, 10, 1, u"третий", nullptr, 3, 2},
      {11, 10, 1, u"первый", nullptr, 1, 2},
      {13, 10, 1, u"второй", u"attention", 2, 2, true},
      {10, std::nullopt, 2, u"Сервис", nullptr, 2, 1},
      {20, std::nullopt, 1, u"Первое меню", nullptr, 1, 1},
      {11, 10, 1, u"повтор", nullptr, 4, 2},
  });
  auto all = menu_test::MakeAccessTable({std::nullopt});
  items->SetRecNo(3);
  EXPECT_EQ(w.Build(items.get(), all.get()), "Первое меню,Сервис{первый,|Внимание,третий}");
  EXPECT_EQ(items->RecNo(), 3) << "the menu table's current row is given back";
  EXPECT_FALSE(items->ControlsDisabled());

  // Every item is named after its id, belongs to the manager's one category, and buttons click.
  ASSERT_EQ(w.manager->Categories()->Count(), 1);
  EXPECT_EQ(w.manager->Categories()->Strings(0), u"Созданы системой");
  TComponent* button = w.manager->FindComponent(u"mimc13");
  ASSERT_NE(button, nullptr);
  static_cast<TdxBarItem*>(button)->Click();
  EXPECT_EQ(w.clicked, u"mimc13");
  EXPECT_EQ(static_cast<TdxBarItem*>(w.manager->FindComponent(u"mimc10"))->OnClick, TNotifyEvent());

  // Building again replaces everything, designed items included.
  new TdxBarButton(w.manager);
  EXPECT_EQ(w.Build(items.get(), all.get()), "Первое меню,Сервис{первый,|Внимание,третий}");
  EXPECT_EQ(w.manager->ItemCount(), 5);
}

TEST(App, MainMenuCaptionsOfWindowsAndTables) {
  MenuWorld w;
  auto items = Menu({
      {1, std::nullopt, 3, u"TfrmClientSettings", nullptr, 1, 1},
      {2, std::nullopt, 3, u"TfrmMenuDesigner", nullptr, 2, 1},
      {3, std::nullopt, 4, u"3", nullptr, 3, 1},
      {4, std::nullopt, 5, u"999", nullptr, 4, 1},
      {5, std::nullopt, 6, u"Обновить", nullptr, 5, 1},
  });
  auto all = menu_test::MakeAccessTable({std::nullopt});
  EXPECT_EQ(w.Build(items.get(), all.get()), "Настройки клиентского приложения,TfrmMenuDesigner,Договоры,999,Обновить");
  ASSERT_EQ(w.ui.Texts().size(), 1u);
  EXPECT_EQ(w.ui.Texts()[0],
            u"Не обнаружена информация о таблице с идентификатором \"999\".\nВызов формы будет невозможен.");
}

TEST(App, MainMenuLeavesOutRowsThatCannotMakeAnItem) {
  struct Case {
    const char* what;
    std::vector<MenuRow> rows;
    const char* menu;
    const char* logged;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {"parents in a circle", {{1, 2, 2, u"A", nullptr, 1, 1}, {2, 1, 2, u"B", nullptr, 1, 2},
                               {3, std::nullopt, 1, u"Выход", nullptr, 2, 1}}, "Выход", nullptr},
      {"a missing parent", {{5, 77, 1, u"сирота", nullptr, 1, 2}, {3, std::nullopt, 1, u"Выход", nullptr, 1, 1}},
       "Выход", nullptr},
      {"kind 0", {{1, std::nullopt, 0, u"ничто", nullptr, 1, 1}, {2, std::nullopt, 1, u"Выход", nullptr, 2, 1}},
       "Выход", "неизвестный вид пункта 0"},
      {"kind 8", {{1, std::nullopt, 8, u"новое", nullptr, 1, 1}, {2, std::nullopt, 1, u"Выход", nullptr, 2, 1}},
       "Выход", "неизвестный вид пункта 8"},
      {"a parent that is a button",
       {{1, std::nullopt, 1, u"Кнопка", nullptr, 1, 1}, {2, 1, 1, u"под кнопкой", nullptr, 1, 2}},
       "Кнопка", "не является подменю"},
      {"an id that names no component", {{-4, std::nullopt, 1, u"минус", nullptr, 1, 1},
                                         {2.5, std::nullopt, 1, u"дробь", nullptr, 2, 1}},
       "", "не целое положительное число"},
      {"a missing caption", {{1, std::nullopt, 1, nullptr, nullptr, 1, 1}}, "", "не имеет заголовка"},
      {"huge and negative order numbers still sort",
       {{1, std::nullopt, 1, u"последний", nullptr, 2147483647, 1}, {2, std::nullopt, 1, u"первый", nullptr, -5, 1},
        {3, std::nullopt, 1, u"средний", nullptr, 7, 1}, {4, std::nullopt, 1, u"глубже всех", nullptr, 1, 1e14},
        {5, std::nullopt, 1, u"вне уровней", nullptr, 2, 1e300}},
       "первый,средний,последний,глубже всех,вне уровней", "Item_Order_Number пункта меню 2 вне допустимых значений"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuWorld w;
    auto items = Menu(c.rows);
    auto all = menu_test::MakeAccessTable({std::nullopt});
    EXPECT_EQ(w.Build(items.get(), all.get()), c.menu);
    if (c.logged != nullptr) {
      EXPECT_NE(w.user.LogText().find(c.logged), std::string::npos) << w.user.LogText();
    }
    // Access checks end on circles and missing parents as well.
    auto some = menu_test::MakeAccessTable({99});
    for (const MenuRow& r : c.rows) EXPECT_FALSE(IsMenuItemAllowed(items.get(), some.get(), r.id));
  }
}

TEST(App, MainMenuStopsAtATableIdThatIsNoNumberAndShowsWhatItMade) {
  MenuWorld w;
  auto items = Menu({{1, std::nullopt, 1, u"Первый", nullptr, 1, 1},
                     {2, std::nullopt, 4, u"CLIENTS", nullptr, 2, 1},
                     {3, std::nullopt, 1, u"Третий", nullptr, 3, 1}});
  auto all = menu_test::MakeAccessTable({std::nullopt});
  EXPECT_THROW(w.Build(items.get(), all.get()), Exception);
  EXPECT_EQ(DumpLinks(w.manager->Bars()->Items(0)->ItemLinks()), "Первый");
  EXPECT_TRUE(w.manager->Bars()->Items(0)->Visible());
  EXPECT_FALSE(items->ControlsDisabled());
}

TEST(App, MainMenuAccessOnADeepTreeWithRepeatedRowsStaysLinear) {
  // Each level's item appears three times; without remembering answers the descent would ask
  // 3^60 questions.
  std::vector<MenuRow> rows;
  for (int level = 1; level <= 60; ++level)
    for (int copy = 0; copy < 3; ++copy)
      rows.push_back({double(level), level == 1 ? std::nullopt : std::optional<double>(level - 1), 2,
                      u"уровень", nullptr, double(copy), double(level)});
  MenuWorld w;
  auto items = Menu(rows);
  auto deepest = menu_test::MakeAccessTable({60});
  EXPECT_TRUE(IsMenuItemAllowed(items.get(), deepest.get(), 1));
  auto none = menu_test::MakeAccessTable({999});
  EXPECT_FALSE(IsMenuItemAllowed(items.get(), none.get(), 1));
  const std::string menu = w.Build(items.get(), deepest.get());
  EXPECT_EQ(menu.rfind("уровень{уровень{уровень{уровень{", 0), 0u) << "one item per level, nested";
  EXPECT_EQ(w.manager->ItemCount(), 60);
}
