#pragma once
// The second database: the demo under other ids (server/db/DemoOtherIds.h), for tests that carry
// something from one database to another or show that a client takes no id for another. Its
// business tables and fields have ids of their own, its Directory_IDs differ from the Table_IDs, and
// the demo's users log on to it as to the demo.
// SecondDemoServer.h serves it on loopback.

#include "DemoTemplate.h"

#include "server/db/DemoOtherIds.h"

// Fills an empty database with the second database, from the demo's template.
inline serverdb::CatalogueRenumbering LoadSecondDemo(serverdb::Database& db, const serverdb::DemoOptions& options) {
  LoadDemo(db, options);
  return serverdb::RenumberDemoCatalogue(db);
}

