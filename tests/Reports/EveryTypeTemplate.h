#pragma once
// A report template with one parameter of every kind, added once to a demo database.

#include "server/db/Sqlite.h"

namespace {

// A template with one parameter of every type, added once to the shared demo database.
constexpr double kEveryType = 60;

void AddEveryTypeTemplate(serverdb::Database& db) {
  serverdb::Statement exists(db, "SELECT COUNT(*) FROM LM_TEMPLATES WHERE LM_TEMPLATE_ID = 60");
  if (exists.Step() && exists.Int64(0) > 0) return;
  db.Exec(R"sql(
INSERT INTO LM_TEMPLATES (LM_TEMPLATE_ID, TEMPLATE_NAME, LIVE_TIME, TEMPLATE_VERSION, TEMPLATE_DESCRIPTION,
  TEMPLATE_REVISION, TEMPLATE_TYPE_ID, TEMPLATE_CATEGORY_ID) VALUES
  (60, 'Все виды параметров', 30, '2', 'Проверка каждого вида параметра', 1, 4, 1);
INSERT INTO LM_TEMPLATE_SQLS (LM_TEMPLATE_SQL_ID, LM_TEMPLATE_ID, SQL_ID, SQL_ORDER, SQL_TYPE_ID, SQL_NAME, BODY) VALUES
  (60, 60, 1, 1, 1, 'Продукты', 'SELECT PRODUCT_ID, PRODUCT FROM INSURANCE_PRODUCTS ORDER BY PRODUCT_ID'),
  (61, 60, 2, 2, 1, 'После даты', 'SELECT CONTRACT_ID, CONTRACT_NUMBER FROM CONTRACTS WHERE SIGN_DATE >= :date ORDER BY CONTRACT_ID');
INSERT INTO LM_TEMPLATE_PARAMETERS (LM_TEMPLATE_PARAMETER_ID, LM_TEMPLATE_ID, PARAMETER_ID, PARAMETER_TYPE_ID, SQL_ID,
  LM_TEMPLATE_SQL_ID, PARAMETER_CAPTION, PARAMETER_NAME, FIELD_FORMAT, DEFAULT_VALUE, DIRECTORY_ID,
  DIRECTORY_LIST_FIELDS, SQL_KEY_FIELD, SQL_DISPLAY_FIELDS, DONT_ASK_FROM_BROWSER_BOOL) VALUES
  (60, 60, 1, 1, NULL, NULL, 'Количество', 'CNT', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (61, 60, 2, 2, NULL, NULL, 'Сумма', 'SUM', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (62, 60, 3, 3, NULL, NULL, 'Дата', 'DATE', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (63, 60, 4, 4, NULL, NULL, 'Момент', 'MOMENT', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (64, 60, 5, 5, NULL, NULL, 'Период', 'PERIOD', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (65, 60, 6, 6, NULL, NULL, 'Период со временем', 'SPAN', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (66, 60, 7, 7, NULL, NULL, 'Примечание', 'NOTE', 'U', NULL, NULL, NULL, NULL, NULL, 0),
  (67, 60, 8, 8, NULL, NULL, 'Только активные', 'ACTIVE', NULL, NULL, NULL, NULL, NULL, NULL, 0),
  (68, 60, 9, 9, NULL, NULL, 'Вид страхования', 'PRODUCT', NULL, NULL, 102, NULL, NULL, NULL, 0),
  (69, 60, 10, 13, 1, 60, 'Продукт из запроса', 'QPRODUCT', 'E', NULL, NULL, NULL, 'PRODUCT_ID', 'PRODUCT, PRODUCT_ID', 0),
  (70, 60, 11, 14, NULL, NULL, 'Клиент', 'CLIENT', 'R', NULL, 106, NULL, NULL, NULL, 0),
  (71, 60, 12, 13, 2, 61, 'Договор после даты', 'AFTER', NULL, NULL, NULL, NULL, 'CONTRACT_ID', 'CONTRACT_NUMBER', 0),
  (72, 60, 13, 1, NULL, NULL, 'Не спрашивать', 'SKIP', NULL, NULL, NULL, NULL, NULL, NULL, 1),
  (73, 60, 14, 14, NULL, NULL, 'Системный справочник', 'PICKDIR', NULL, NULL,
   (SELECT MIN(TABLE_ID) FROM DIRECTORIES WHERE DIRECTORY_TYPE_ID = 1), NULL, NULL, NULL, 0);
INSERT INTO TEMPLATES_ROLES VALUES (60, 60, 1), (61, 60, 2);
)sql");
}

}  // namespace
