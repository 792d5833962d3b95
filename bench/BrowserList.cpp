// The first screen of a docked record list over a reply of 1,000,000 rows of ten fields, headless:
// from the fetch routine inflating the reply as the wire carries it and reading it into a memory
// table, through the window, its toolbar and grid, to the grid giving the texts of its first rows.
// The floor, in the same run (support/PlainRows.h): the same reply inflated by libdeflate, its
// table's bytes found in the text and decoded from Base64 by OpenSSL, one pass over the records
// noting where each row starts, and the first screen's rows made texts (target: within 2x). The
// floor leaves out the window, the rows held as a table (field by field, texts in UTF-16) that can
// be sorted, filtered and edited, and the code page and display formats of the texts. The floors used
// before are printed beside: the reply read by the memory table's own stream reader
// (support/PlainReply.h, "overhead_vs_padded_read") and the product's own reply reader
// ("overhead_vs_reply_reader"). The list must hold the floor's rows, and its first screen show the
// numbers of the floor's first rows. Also at 100,000 rows, the larger printing its growth beside the
// floor's.

#include "support/Sizes.h"
#include "Selector/Selector.h"

#include "App/GridUtils.h"
#include "ConnectionsManager/ReplyTables.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Transport/RemoteMessage.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Packet/Packer.h"

#include "Paired.h"
#include "support/PlainReply.h"
#include "support/PlainRows.h"

#include "MetadataCatalogue.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace metadata_test;

int rowCount = 0;  // of the run under way
constexpr int kScreenRows = 40;
constexpr double kTable = 1;

struct World {
  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  std::unique_ptr<TdxMemData> triggers = MakeTriggersTable();
  std::unique_ptr<TdxMemData> directories = MakeDirectoriesTable();
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vesk-bench-browser-" + std::to_string(::getpid()));
  AnsiString reply;
  // As the double sends it: a reply this large goes deflated at level 9.
  bench::WireReply wire;
  std::uint32_t checksum = 0;  // of the packet text, as the message header carries it
  std::unique_ptr<TForm> main = std::make_unique<TForm>(nullptr);
  TPanel* host = nullptr;

  World() {
    std::filesystem::create_directories(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    LoadDefaultLangResources(1);
    AddRow(tables.get(), {{u"Table_ID", kTable},
                       {u"Table_Name", String(u"POLICIES")},
                       {u"Table_Caption", String(u"Полисы")},
                       {u"Primary_Key_Field", String(u"POLICY_ID")},
                       {u"Link_Object_Class_ID", 2.0},
                       {u"User_Can_Insert_Bool", 1},
                       {u"User_Can_Update_Bool", 1},
                       {u"User_Can_Delete_Bool", 1}});
    const struct {
      const char16_t* name;
      int type;
      const char* column;
    } columns[] = {{u"POLICY_ID", 6, "POLICY_ID F"},   {u"NUMBER", 1, "NUMBER S"},      {u"CLIENT", 1, "CLIENT S"},
                   {u"CITY", 1, "CITY S"},             {u"AMOUNT", 6, "AMOUNT F"},      {u"PREMIUM", 6, "PREMIUM F"},
                   {u"PAYMENTS", 5, "PAYMENTS I"},     {u"SIGNED_AT", 3, "SIGNED_AT D"}, {u"NOTES", 1, "NOTES S"},
                   {u"STATE", 5, "STATE I"}};
    int order = 0;
    for (const auto& c : columns) {
      ++order;
      AddRow(fields.get(), {{u"Table_Field_ID", 100.0 + order},
                         {u"Table_ID", kTable},
                         {u"Field_Name", String(c.name)},
                         {u"Field_Caption", u"Поле " + String(c.name)},
                         {u"Data_Type_ID", c.type},
                         {u"Field_Size", 100},
                         {u"Field_Order_Number", order},
                         {u"Visible_Bool", 1},
                         {u"Primary_Key_Bool", order == 1 ? 1 : 0},
                         {u"Table_ID_Field_ID", 0.0},
                         {u"Link_Object_Class_ID", 0.0}});
    }
    LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());

    // The reply as the store receives it.
    auto rows = MakeMetaTable({"POLICY_ID F", "NUMBER S100", "CLIENT S100", "CITY S100", "AMOUNT F", "PREMIUM F",
                               "PAYMENTS I", "SIGNED_AT D", "NOTES S100", "STATE I"});
    rows->DisableControls();
    TField* f[10];
    for (int i = 0; i < 10; ++i) f[i] = rows->Fields()->Fields(i + 1);
    for (int i = 1; i <= rowCount; ++i) {
      rows->Append();
      f[0]->SetAsFloat(i);
      f[1]->SetAsString(u"ДС-" + IntToStr(i));
      f[2]->SetAsString(u"Клиент номер " + IntToStr(i % 9973));
      f[3]->SetAsString(i % 2 ? u"Алматы" : u"Астана");
      f[4]->SetAsFloat(i * 1.25);
      f[5]->SetAsFloat(i * 0.0125);
      f[6]->SetAsInteger(i % 12);
      f[7]->SetAsDateTime(45000 + i % 400);
      f[8]->SetAsString(u"примечание " + IntToStr(i % 101));
      f[9]->SetAsInteger(i % 3);
      rows->Post();
    }
    rows->EnableControls();
    TPacker packer(&reply);
    PutDataSetToPacketBinary(rows.get(), &packer, false, 0);
    packer.UpdatePacket();
    wire = bench::OnTheWire(reply, true);
    checksum = StringAdler32(reply);

    main->SetBounds(0, 0, 1200, 800);
    host = new TPanel(main.get());
    host->SetParent(main.get());
    host->SetBounds(0, 30, 1200, 770);
  }
  ~World() {
    main.reset();
    ClearDBDescription();
    ResetLayoutIniFile();
    rtl::SetUserDataDir(String());
    std::filesystem::remove_all(folder);
  }
};

void ReadReply(const AnsiString& reply, TdxMemData* into) {
  AnsiString text = reply;
  clients::ReadReplyTableText(&text, into, 0, false);
}

// What the store does with the reply's message: inflate it, then read its table.
void ReadWireReply(const bench::WireReply& wire, std::uint32_t checksum, TdxMemData* into) {
  TRemoteMessage message;
  message.Compressed = true;
  message.Data = wire.bytes;
  message.OriginalLength = static_cast<std::int32_t>(wire.inflatedSize);
  message.CompressCrc = checksum;
  message.DecompressRemoteMessage();
  clients::ReadReplyTableText(&message.Data, into, 0, false);
}

void BrowserFirstScreen(benchmark::State& state) {
  rowCount = static_cast<int>(state.range(0));
  World world;
  std::unique_ptr<TdxMemData> floorTable;
  std::unique_ptr<TSelector> selector;
  double checksum = 0;
  std::vector<String> floorNumbers, shownTexts;
  bench::Paired paired(state);
  const double ratio =
      paired.Prepare([&] {
            floorTable.reset();
            if (selector != nullptr) delete selector->Form();
            selector.reset();
          })
          .Floor("plain_rows",
                 [&] {
                   bench::PlainRows rows;
                   if (!rows.Read(world.wire) || static_cast<int>(rows.RowCount()) != rowCount) {
                     state.SkipWithError("the floor lost rows");
                     return;
                   }
                   std::vector<std::string> texts;
                   const bool keep = floorNumbers.empty();
                   for (std::size_t r = 0; r < std::min<std::size_t>(kScreenRows, rows.RowCount()); ++r) {
                     rows.Texts(r, texts);
                     for (const std::string& t : texts) checksum += static_cast<double>(t.size());
                     if (keep) floorNumbers.push_back(rtl::AnsiToString(texts[1]));
                   }
                 })
          .OwnFloor("padded_read",
                 [&] {
                   const long rows = bench::ReadReplyTables(world.wire);
                   if (rows != rowCount) state.SkipWithError("the floor lost rows");
                   checksum += static_cast<double>(rows);
                 })
          .OwnFloor("reply_reader",
                 [&] {
                   floorTable = std::make_unique<TdxMemDataFast>();
                   ReadReply(world.reply, floorTable.get());
                   checksum += floorTable->RecordCount();
                 })
          .WarmUp()
          .Run([&] {
            selector = std::make_unique<TSelector>(
                world.fields.get(), world.tables.get(), world.references.get(), nullptr, world.directories.get(),
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                [&](const String&, int, TDataSet*, int, bool, TPacker*) -> TDataSet* {
                  auto* table = new TdxMemDataFast(nullptr);
                  ReadWireReply(world.wire, world.checksum, table);
                  return table;
                });
            double id = 0;
            String text;
            TSelectorButtons buttons;
            buttons.set(selector::sbRefresh);
            selector->ShowList(&id, &text, kTable, String(), world.host, nullptr, false, buttons, AnsiString(), nullptr,
                               String(), 0, world.main.get(), nullptr, nullptr);
            auto* grid = dynamic_cast<TcxGrid*>(selector->Form()->FindComponent(u"grdMain"));
            auto* view = grid != nullptr ? static_cast<TcxGridTableView*>(grid->ActiveView()) : nullptr;
            if (view == nullptr || view->ViewData()->RowCount() < std::min(rowCount, kScreenRows)) {
              state.SkipWithError("the list did not show every row");
              return;
            }
            const int shown = std::min(kScreenRows, view->ViewData()->RowCount());
            const bool keep = shownTexts.empty();
            if (view->ViewData()->RowCount() != rowCount) state.SkipWithError("the list holds other rows than the reply");
            for (int r = 0; r < shown; ++r)
              for (int c = 0; c < view->VisibleColumnCount(); ++c) {
                const String text = view->ViewData()->Rows(r)->DisplayTexts(view->VisibleColumns(c)->Index());
                checksum += static_cast<double>(text.size());
                if (keep) shownTexts.push_back(text);
              }
          });
  benchmark::DoNotOptimize(checksum);
  for (const String& number : floorNumbers)
    if (std::find(shownTexts.begin(), shownTexts.end(), number) == shownTexts.end()) {
      state.SkipWithError(("the first screen does not show " + rtl::StringToUtf8(number)).c_str());
      break;
    }
  state.counters["ratio_to_floor"] = ratio;
  state.counters["target_ratio"] = 2.0;
  bench::RecordGrowth(state, "BrowserFirstScreen", rowCount, paired.WorkSeconds(), paired.FloorSeconds());
  if (selector != nullptr) delete selector->Form();
}

BENCHMARK(BrowserFirstScreen)
    ->ArgName("rows")
    ->Arg(bench::Size(100'000, 200))
    ->Arg(bench::Size(1'000'000, 2'000))
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Rounds(3));

}  // namespace
