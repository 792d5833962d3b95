// The role rights editor opening a role of 12,000 rights (2,000 tables x 6 actions) with 24,000
// field rows and 6,000 conditions, headless, until the first right's panes are filled (the first
// timer tick), beside the floor: the same three replies of the double, deflated as the wire carries
// them to a client that takes compressed replies, inflated by libdeflate, their tables' bytes
// decoded and one pass over each table's records noting where each row starts
// (support/PlainTables.h), in the same run (target: within 2x of the floor); the rows it finds must
// be the rows the window holds. The floor leaves out the rows held as tables, the window, its grids
// and the first right's panes. The earlier floors, the same replies read into memory tables by the
// product's packet reader, deflated and as plain text, are printed beside
// ("overhead_vs_read_replies", "overhead_vs_read_replies_plain"). The work's time is the client's own processor
// time; the wall-clock wait for the double is printed apart ("double_wait_ms"). Also at 200 tables,
// the larger printing its growth beside the floor's.

#include "Admin/RoleForm.h"
#include "Paired.h"
#include "Utils/Data/DataSetPacket.h"
#include "server/db/Rights.h"
#include "server/db/SearchRequest.h"
#include "support/ClientSession.h"
#include "support/PlainReply.h"
#include "support/PlainTables.h"
#include "support/SameOutput.h"
#include "support/Sizes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr std::int64_t kRole = 50;
constexpr std::int64_t kFirstRight = 10000000;  // above the demo administrator's rows
constexpr int kActions = 6;
constexpr std::int64_t kContracts = 109;  // the first right's table, whose fields the panes list

int tables = 0;
int Tables() { return tables; }

void AddRole(serverdb::Database& db) {
  db.Exec("INSERT INTO ROLES VALUES (50, 'Роль для замера')");
  serverdb::Statement right(db, "INSERT INTO ROLES_ACTIONS (ROLE_ACTION_ID, ROLE_ID, TABLE_ID, ACTION_TYPE_ID, "
                                "CONDITIONS_SQL) VALUES (?1, 50, ?2, ?3, ?4)");
  serverdb::Statement field(db, "INSERT INTO ROLES_ACTIONS_FIELDS VALUES (?1, ?2, ?3)");
  serverdb::Statement condition(db, "INSERT INTO ACCEPT_ACTION_CONDITIONS VALUES (?1, ?2, ?3, 1, 6, '%USER_ID%')");
  db.Exec("BEGIN");
  std::int64_t id = kFirstRight, fieldRow = kFirstRight, conditionRow = kFirstRight;
  for (int t = 0; t < Tables(); ++t) {
    const std::int64_t table = t == 0 ? kContracts : 50000 + t;
    for (int a = 1; a <= kActions; ++a, ++id) {
      right.Reset();
      right.Bind(1, id).Bind(2, table).Bind(3, a);
      if (a == 1) right.Bind(4, "%ALIAS%.ACTIVE_BOOL = 1");
      else right.BindNull(4);
      right.Run();
      for (int f = 0; f < 2; ++f) {
        field.Reset();
        field.Bind(1, fieldRow++).Bind(2, id).Bind(3, 1000 + f).Run();
      }
      if (a % 2 == 0) {
        condition.Reset();
        condition.Bind(1, conditionRow++).Bind(2, id).Bind(3, 1000).Run();
      }
    }
  }
  db.Exec("COMMIT");
}

void OpenLargeRole(benchmark::State& state) {
  tables = static_cast<int>(state.range(0));
  bench::ClientSession s(&AddRole);
  // The double's three replies, as it sends them, for the floor.
  std::vector<AnsiString> replies;
  std::vector<bench::WireReply> wires;
  {
    const serverdb::UserRights rights(s.db, static_cast<std::int64_t>(s.info.UserID));
    AnsiString text;
    TPacker request(&text);
    request.AddDouble(u"Search_In_Table_ID", GetTableId(u"Roles_Actions"));
    request.AddInteger(u"Role_ID_Search_Type", 0);
    request.AddInteger(u"Role_ID_Search_Data_Type", 6);
    request.AddDouble(u"Role_ID_Search_Value", static_cast<double>(kRole));
    replies.push_back(serverdb::GetTableData(s.db, request, &rights));
    request.AddDouble(u"Sub_Table_ID", GetTableId(u"Roles_Actions_Fields"));
    replies.push_back(serverdb::GetTableData(s.db, request, &rights));
    request.AddDouble(u"Sub_Table_ID", GetTableId(u"Accept_Action_Conditions"));
    replies.push_back(serverdb::GetTableData(s.db, request, &rights));
    for (const AnsiString& reply : replies) wires.push_back(bench::OnTheWire(reply, true));
  }
  const int rights = Tables() * kActions;
  std::unique_ptr<TfrmRole> form;
  TdxMemData read[3];
  bool failed = false;
  double waited = 0;
  long floorRows[3] = {-1, -1, -1}, shown[3] = {0, 0, 0};
  bench::Paired paired(state);
  paired
      .Prepare([&] {
        form.reset();
        for (TdxMemData& t : read) t.Close();
      })
      .Floor("plain_rows",
             [&] {
               for (std::size_t i = 0; i < wires.size(); ++i) floorRows[i] = bench::ReadReplyRowsPlain(wires[i]);
             })
      .OwnFloor("read_replies",
             [&] {
               if (!bench::ReadWireReplies(wires, read)) failed = true;
             })
      .OwnFloor("read_replies_plain",
             [&] {
               for (std::size_t i = 0; i < replies.size(); ++i) {
                 AnsiString text = replies[i];
                 TPacker packet(&text);
                 GetDataSetFromPacket(&packet, &read[i], 0, false);
               }
             })
      .WarmUp();
  int rounds = 0;
  const double ratio = paired.Run([&] {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = bench::ThreadSeconds();
    form = std::make_unique<TfrmRole>(nullptr);
    form->OpenForRecord(static_cast<double>(kRole));
    form->TimerTimer(form->Timer);
    waited += bench::Seconds(std::chrono::steady_clock::now() - start) - (bench::ThreadSeconds() - cpu);
    ++rounds;
    shown[0] = form->mdRolesActions->RecordCount();
    shown[1] = form->mdRolesActionsFields->RecordCount();
    shown[2] = form->mdAcceptActionConditions->RecordCount();
    // The grids' rows are asked for here, inside the timing, as a screen would ask to paint them:
    // all rights, and the first right's two fields and no condition.
    if (form->mdRolesActions->RecordCount() != rights ||
        form->mdRolesActionsFields->RecordCount() != rights * 2 ||
        form->mdAcceptActionConditions->RecordCount() != rights / 2 || form->TmpFields->RecordCount() == 0 ||
        form->pc->ActivePage() != form->tProf || !form->FieldsView->DataController()->Filter()->Active() ||
        form->TablesView->DataController()->RowCount() != rights ||
        form->FieldsView->DataController()->RowCount() != 2 ||
        form->ConditionsView->DataController()->RowCount() != 0)
      failed = true;
  });
  if (failed) state.SkipWithError("the role was not opened with its first right shown, or a reply did not inflate");
  if (bench::FloorsRan() && (floorRows[0] != shown[0] || floorRows[1] != shown[1] || floorRows[2] != shown[2]))
    bench::FailOnDifference(state, "the floor found other rows in the replies than the window holds");
  state.counters["ratio"] = ratio;
  if (!failed) bench::RecordGrowth(state, "OpenLargeRole", tables, paired.WorkSeconds(), paired.FloorSeconds());
  state.counters["double_wait_ms"] = rounds > 0 ? waited / rounds * 1e3 : 0;
  form.reset();
}

BENCHMARK(OpenLargeRole)
    ->Arg(bench::Size(200, 10))
    ->Arg(bench::Size(2000, 50))
    ->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5))->UseManualTime();

}  // namespace
