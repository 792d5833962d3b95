#pragma once
// A small server database for the tests: the schema, three delimiters, an administrator and an
// operator with passwords; and the code of a security refusal.

#include "server/db/Schema.h"
#include "server/db/Users.h"

#include <functional>

namespace serverdb_test {

using namespace serverdb;

inline const TDateTime kNow = EncodeDate(2025, 6, 15) + 0.5;

// A schema with three delimiters, an administrator and an operator, both with passwords.
struct Seeded {
  Seeded() {
    EnsureSchema(db);
    db.Exec("INSERT INTO SYSTEM_DELIMITER VALUES (1, 'Головной офис'), (2, 'Алматинский филиал'), "
            "(3, 'Астанинский филиал')");
    NewUser admin;
    admin.name = u"admin";
    admin.systemAdministrator = true;
    admin.delimiters = {1};
    adminId = AddUser(db, admin);
    StorePassword(db, adminId, u"Админ-пароль");
    NewUser petrov;
    petrov.name = u"petrov";
    petrov.branchId = 4;
    petrov.delimiterId = 2;
    petrov.delimiters = {2, 3};
    petrovId = AddUser(db, petrov);
    StorePassword(db, petrovId, u"секрет");
  }

  Database db{":memory:"};
  std::int64_t adminId = 0, petrovId = 0;
};

// The code of the refusal, 0 when the call went through.
inline int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ESecurityRefusal& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace serverdb_test
