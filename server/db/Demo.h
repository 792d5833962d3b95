#pragma once
// The demo database: an insurance company with its clients, contracts, cases, claims, blank
// ranges and settlements, the reference tables behind them, roles, users, the menu, system
// triggers and reports, all in Russian; and a large generated catalogue for measuring.

#include "server/db/Sqlite.h"

#include "Platform/Rtl/DateUtils.h"

#include <cstdint>
#include <map>
#include <string>

namespace serverdb {

struct DemoOptions {
  // The initial password of every demo user; a user named in passwords gets that one instead.
  // Stored only as salted hashes.
  String password = u"demo";
  std::map<String, String> passwords;
  // The work factor of those hashes, 0 for the standard one; test databases take fewer rounds.
  int hashRounds = 0;
  // Changed_At of the directories and the dates the rows count from.
  TDateTime now = 0;
};

// The password setting of the demo users: VESK_DEMO_PASSWORD when set, else "demo".
String DemoPasswordSetting();

// Fills an empty database with the demo; raises for a database that already has a schema.
void CreateDemoDatabase(Database& db, const DemoOptions& options);

// Opens the file, creating the demo in it when it is new or empty; an existing server database
// is used as it is, except that amounts a demo written by an earlier version keeps as reals are
// made exact (KeepDemoAmountsExact) and its contracts register selects typed columns
// (KeepDemoRegisterTyped).
void OpenOrCreateDemo(Database& db, const DemoOptions& options);
// The demo's amount columns that an earlier version declared REAL become exact ten-thousandths,
// their rows converted (rounded to four decimals) and their metadata given four decimals.
void KeepDemoAmountsExact(Database& db);
// The contracts register of an earlier demo, whose query wrote dates and amounts as text, selects
// them as they are stored, unless the query was changed since.
void KeepDemoRegisterTyped(Database& db);
// That query as earlier versions of the demo stored it.
const char* EarlierContractRegisterQuery();

// Business table ids of the demo.
namespace demo {
inline constexpr int kClientTypes = 101;
inline constexpr int kInsuranceProducts = 102;
inline constexpr int kEventTypes = 103;
inline constexpr int kCaseStatuses = 104;
inline constexpr int kAgents = 105;
inline constexpr int kClients = 106;
inline constexpr int kBlankRanges = 107;
inline constexpr int kHistoryBlankRanges = 108;
inline constexpr int kContracts = 109;
inline constexpr int kInsuredObjects = 110;
inline constexpr int kContractAgents = 111;
inline constexpr int kInsuranceEvents = 112;
inline constexpr int kInsuranceCases = 113;
inline constexpr int kClaims = 114;
inline constexpr int kPaymentOrders = 115;
}  // namespace demo

struct LargeCatalogOptions {
  int tables = 2000;
  int fields = 50000;     // spread over the tables
  int bigTableRows = 100000;  // rows of the first generated table
  int firstTableId = 1001;
};

// Adds a large generated catalogue to a database with the schema: many tables with their metadata,
// and one table with many rows, for benchmarks of the description and search paths.
void CreateLargeCatalog(Database& db, const LargeCatalogOptions& options);

}  // namespace serverdb
