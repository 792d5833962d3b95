// The lists of the administration windows headed as the user reads them: columns the server sends
// without a caption (the shown text of a link) and the metadata's own tables kept on this side take
// the metadata's captions, and the table picker shows a table by its code, name and caption.

#include "Admin/TablesToExport.h"
#include "App/GridUtils.h"
#include "ServerAdminSupport.h"

#include <functional>

namespace {

using admin_test::AdminClient;

// The captions of the shown columns, in order.
std::vector<String> Shown(const TcxGridTableView& view) {
  std::vector<String> out;
  for (int i = 0; i < view.ColumnCount(); ++i)
    if (view.Columns(i)->Visible()) out.push_back(view.Columns(i)->Caption());
  return out;
}

TEST(AdminLists, ColumnsTakeTheMetadatasCaptions) {
  AdminClient client;
  TForm host(nullptr);
  auto* grid = new TcxGrid(&host);
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  grid->Levels()->Add()->SetGridView(view);
  const auto fetched = [](const char16_t* table) {
    auto rows = std::make_shared<TdxMemData>(nullptr);
    TPacker packet(nullptr);
    packet.AutoUpdate = false;
    packet.AddDouble(u"Search_In_Table_ID", GetTableId(table));
    EXPECT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(packet, rows.get()));
    return rows;
  };
  struct Case {
    const char* list;
    std::function<void()> build;
    std::vector<String> wanted;  // among the shown captions, in this order
    bool exactly;
  };
  std::shared_ptr<TdxMemData> reports = fetched(u"TABLES_REPORTS");
  const Case cases[] = {
      {"the table picker (the metadata's own copy)",
       [&] { AddFieldsToCXGridView(view, dmMain->mddirTABLES, true, GetTableId(u"TABLES")); },
       {u"Код", u"Имя таблицы", u"Заголовок"}, true},
      {"reports of tables (shown texts of links)",
       [&] { AddFieldsToCXGridView(view, reports.get(), true, GetTableId(u"TABLES_REPORTS")); },
       {u"Отчет", u"Таблица", u"Шаблон"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    while (view->ColumnCount() > 0) delete view->Columns(view->ColumnCount() - 1);
    c.build();
    const std::vector<String> shown = Shown(*view);
    if (c.exactly) {
      EXPECT_EQ(shown, c.wanted);
    }
    std::size_t at = 0;
    for (const String& caption : shown) {
      if (at < c.wanted.size() && caption == c.wanted[at]) ++at;
      // No column headed by a name of the database (TABLE, LM_TEMPLATE, USER_CAN_INSERT_BOOL).
      EXPECT_NE(caption, AnsiUpperCase(caption)) << rtl::StringToUtf8(caption);
    }
    EXPECT_EQ(at, c.wanted.size());
  }

  // The tables-to-export window, whose list is built from the fields the server sends.
  auto* form = new TfrmTablesToExport(nullptr);
  form->OpenForm();
  const std::vector<String> exported = Shown(*form->grdExportDataDBTableView1);
  EXPECT_NE(std::find(exported.begin(), exported.end(), u"Таблица"), exported.end());
  for (const String& caption : exported) EXPECT_NE(caption, AnsiUpperCase(caption)) << rtl::StringToUtf8(caption);
  delete form;
}

}  // namespace
