#include "Utils/Metadata/LangResources.h"

#include "Utils/Text/StringLists.h"
#include "Utils/Text/TextUtils.h"

#include <iterator>
#include <memory>

TLangResourceContainer LangResourceContainer;

namespace {

struct BuiltInText {
  const char16_t* key;
  const char16_t* text;
};

// The built-in table: the resource id is the row's position, from 1.
constexpr BuiltInText kBuiltInTexts[] = {
    {u"confirm_exit", u"Вы уверены, что хотите выйти из программы ?"},
    {u"attention", u"Внимание"},
    {u"message", u"Сообщение"},
    {u"no_roles_set", u"У пользователя не установлены роли, обратитесь к Администратору"},
    {u"need_reboot", u"Для того чтобы изменения вступили в силу \nнеобходимо перезапустить приложение"},
    {u"trigger_message", u"Сообщение триггера"},
    {u"limitation", u"Ограничение"},
    {u"are_you_sure", u"Вы уверены ?"},
    {u"record_deleting", u"Удаление записи"},
    {u"edit_child_table_blob_many_to_many", u"Редактирование дочерней таблицы, содержащей BLOB поля,\nвозможно только если ссылка на неё - \"много ко многим\""},
    {u"union_only_2_records", u"Объединять можно только две записи!"},
    {u"union", u"Объединение"},
    {u"data_changed_can_save", u"Данные были изменены. Сохранить изменения?"},
    {u"no_db_table", u"Невозможно не работать с БД,\n и не получить датасета с которого берутся данные"},
    {u"cant_create_with_no_parent", u"Невозможно создать форму как панель,\nесли не указан родительский объект"},
    {u"max_size_exceed", u"Размер файла превышает максимально допустимый размер для этого поля."},
    {u"cant_del_sys_rec", u"Среди выбранных записей есть системные, удаление невозможно."},
    {u"file_is_busy", u"Файл %0$ занят другим приложением, закройте его и повторите попытку снова."},
    {u"file_is_busy_cant_upload", u"Файл \"%0$\" открыт в другом приложении.\nВыгрузка невозможна.\nЗакройте файл и повторите операцию."},
    {u"want_delete_records", u"Вы действительно хотите удалить %0$ запись(ей)?"},
    {u"image_not_loaded", u"Не подгрузилась картинка %0$"},
    {u"frm_add", u"Добавить"},
    {u"cancel", u"Отмена"},
    {u"save", u"Сохранить"},
    {u"save_and_close", u"Сохранить и закрыть"},
    {u"save_and_clear", u"Сохранить и создать новый"},
    {u"system_trigger_success", u"Системный триггер составлен верно"},
    {u"print", u"Печать"},
    {u"close", u"Закрыть"},
    {u"commons", u"Основные"},
    {u"panel_for_grid", u"Панель для грида %0$"},
    {u"change", u"Изменить"},
    {u"view", u"Просмотр"},
    {u"select", u"Выбрать"},
    {u"delete", u"Удалить"},
    {u"create", u"Создать"},
    {u"refresh", u"Обновить"},
    {u"open", u"Открыть"},
    {u"open_from_file", u"Открыть из файла"},
    {u"merge", u"Объединить"},
    {u"s_select", u"&Выбрать"},
    {u"s_find", u"&Найти"},
    {u"s_clear", u"&Очистить"},
    {u"s_record_select", u"%0$  -  Выбор"},
    {u"s_record_search", u"%0$  -  Поиск"},
    {u"s_search_by_link", u" Поиск по связи "},
    {u"s_search_in_history", u"Искать в истории"},
    {u"s_search_ext_systems", u"Поиск во внешних системах"},
    {u"s_search_tree", u"Показать дочерние записи"},
    {u"s_search_type_standard", u"Стандартный поиск"},
    {u"s_search_type_extended", u"Расширенный поиск"},
    {u"s_search_context", u"Контекстный поиск (%0$)"},
    {u"s_search_range", u"Диапазон \"%0$\"-\"%1$\""},
    {u"s_type_equal", u"совпадение"},
    {u"s_type_in", u"вхождение"},
    {u"s_type_beg", u"в начале"},
    {u"s_type_end", u"в конце"},
    {u"s_type_period", u"период"},
    {u"s_type_geq", u"больше либо равно"},
    {u"s_type_leq", u"меньше либо равно"},
    {u"s_type_contain", u"содержит"},
    {u"s_type_cross", u"пересекается"},
    {u"s_type_any", u"любой указанный"},
    {u"s_type_noone", u"не указанный"},
    {u"no_list_field", u"Для таблицы %0$ не найден ListFieldName!!!"},
    {u"s_type_period_from", u"c "},
    {u"s_type_period_till", u"по "},
    {u"s_not_enough_params", u"Недостаточно критериев для поиска!"},
    {u"s_timeout_exceed", u"Превышено время ожидания данных"},
    {u"s_error_receiving", u"Ошибка при получении данных"},
    {u"s_nothing_found", u"По Вашему запросу ничего не найдено"},
    {u"s_lists", u"Списки"},
    {u"export_to_excel", u"Экспорт в MS Excel"},
    {u"file_is_saved", u"Файл сохранен"},
    {u"use_history", u"Использовать историю"},
    {u"history", u"история"},
    {u"created_by", u" Создан: %0$ %1$"},
    {u"changed_by", u" Изменен: %0$ %1$"},
    {u"report_empty_date", u"Поле \"%0$\" не может быть пустым"},
};

std::unique_ptr<TStringListFast>& KeyIndex() {
  static std::unique_ptr<TStringListFast> index;
  return index;
}

// The index keeps the resources as its items' objects; they are never dereferenced as objects.
TObject* AsObject(TLangResource* resource) { return reinterpret_cast<TObject*>(resource); }
TLangResource* AsResource(TObject* object) { return reinterpret_cast<TLangResource*>(object); }

}  // namespace

TStringListFast* LangResourceIndex() { return KeyIndex().get(); }

void LoadDefaultLangResources(int languageId) {
  auto& index = KeyIndex();
  if (!index) index = std::make_unique<TStringListFast>();

  auto& languages = LangResourceContainer.SupportedLanguages;
  languages.resize(1);
  languages[0] = {static_cast<double>(languageId), u"RUSSIAN", u"ru"};

  constexpr std::size_t count = std::size(kBuiltInTexts);
  auto& resources = LangResourceContainer.LangResources;
  resources.resize(count);

  index->SetSorted(false);
  index->Clear();
  for (std::size_t i = 0; i < count; ++i) {
    TLangResource& resource = resources[i];
    resource.Texts.resize(1);
    resource.Id = static_cast<double>(i + 1);
    resource.Key = kBuiltInTexts[i].key;
    resource.Texts[0] = kBuiltInTexts[i].text;
    index->AddObject(resource.Key, AsObject(&resource));
  }
  index->Sort();
}

TLangResource* FindLangResource(const String& key) {
  TStringListFast* index = LangResourceIndex();
  if (index == nullptr) return nullptr;
  int i = index->IndexOf(UpperCase(key));
  return i < 0 ? nullptr : AsResource(index->Objects(i));
}

String GetLangText(const String& key, double languageId) {
  const auto& languages = LangResourceContainer.SupportedLanguages;
  if (languages.empty()) return key;
  TLangResource* resource = FindLangResource(key);
  if (resource == nullptr) return key;
  if (languages.size() == 1) return resource->Texts.empty() ? key : resource->Texts[0];
  for (std::size_t i = 0; i < languages.size(); ++i)
    if (languages[i].Id == languageId) return i < resource->Texts.size() ? resource->Texts[i] : key;
  return key;
}

String GetLangTextFmt(const String& key, double languageId, const std::vector<String>& arguments) {
  String text = GetLangText(key, languageId);
  for (std::size_t i = 0; i < arguments.size(); ++i)
    text = ReplaceAll(text, u"%" + IntToStr(static_cast<std::int64_t>(i)) + u"$", arguments[i], false, false);
  return text;
}
