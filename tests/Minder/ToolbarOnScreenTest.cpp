// The toolbar's messages and a merged list on the offscreen platform: a trigger's ten-megabyte
// message comes up as a readable box at once, and the clients' list after a merge lacks the other row
// (VESK_KEEP_PICTURES=<folder> keeps what was drawn).

#include "MinderFixture.h"

#include "../Qt/QtTestSupport.h"

#include "Minder/MinderToolbar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "server/db/Sqlite.h"

#include <QMessageBox>

namespace {

using namespace minder_test;

// Runs toolbar button clicks against real Qt widgets, so that what a user would see can be
// measured and photographed. Each test builds its own window with hook data, a grid and a button,
// then passes the button to ToolButtonClick of the TMinder made in SetUp. One test answers the
// modal box from a timer, the other through the fixture's ui_. Both end by checking what was shown
// or what is left in the list.
class MinderToolbarOnScreen : public MinderFixture {
 protected:
  // The Qt session comes first because widgets need a running application, and State().DataModule
  // takes dm_ only once the base SetUp has run.
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    MinderFixture::SetUp();
    minder_ = minder::CreateMinder(nullptr, nullptr);
    minder_->State().DataModule = dm_.get();
  }
  // Undoes SetUp in reverse, with the Qt session last. The dialog host goes back to ui_ because a
  // test may have installed one that lived on its own stack. The rows are deleted here so that
  // they also go when an assertion ends a test early.
  void TearDown() override {
    Demo().db.Exec("DELETE FROM CLIENTS WHERE CLIENT_ID IN (1921, 1922)");
    vcl::SetDialogHost(&ui_);
    delete minder_;
    MinderFixture::TearDown();
    qt_.reset();
  }
  static void Keep(const QImage& picture, const char* name) {
    if (const char* keep = std::getenv("VESK_KEEP_PICTURES")) picture.save(QString::fromUtf8(keep) + "/" + name);
  }

  std::unique_ptr<qt_test::TQtSession> qt_;
  TMinder* minder_ = nullptr;
};

TEST_F(MinderToolbarOnScreen, ATenMegabyteTriggerMessageComesUpAtOnce) {
  TForm window(nullptr);
  window.SetBounds(0, 0, 600, 300);
  auto* hook = new THookData(&window);
  hook->SetName(kHookDataName);
  hook->TableId = demo::kClients;
  auto* grid = new TcxGrid(&window);
  grid->SetName(u"grdMain");
  grid->Levels()->Add()->SetGridView(grid->CreateView(TcxGridDBTableView::StaticClass()));
  auto* button = new TcxButton(&window);
  button->SetName(u"btnUserButton19");
  // Stands in for the server's answer: 10,485,760 letters without a space or line break, after a
  // short readable opening.
  minder_->TriggerSender = [](const AnsiString&, AnsiString& answer) {
    TPacker p(nullptr);
    p.AddString(u"ShowMessage", u"Начало ответа. " + String(10 * 1024 * 1024, u'Ж'));
    answer = p.GetPacket();
    return true;
  };
  qtui::TQtDialogHost host;
  vcl::SetDialogHost(&host);
  QImage shown;
  // Stays at -1 if no box ever appeared, which a box with empty text (0) would not.
  qsizetype shownLength = -1;
  // ToolButtonClick does not return while the modal box is open, so the timer has to be running
  // before the click. It polls until a message box is active, and stops itself before clicking so
  // that no later tick handles the box again.
  auto* watch = new QTimer(qApp);
  QObject::connect(watch, &QTimer::timeout, watch, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    watch->stop();
    watch->deleteLater();
    shownLength = box->text().size();
    shown = box->grab().toImage();
    for (QAbstractButton* b : box->buttons()) b->click();
  });
  watch->start(5);
  minder_->Events()->ToolButtonClick(button);
  ASSERT_GE(shownLength, 0) << "the box came up";
  Keep(shown, "trigger-message.png");
  // A box that lays out ten megabytes takes minutes: it gets the cut text only.
  EXPECT_LE(shownLength, static_cast<qsizetype>(minder::kShownMessageLength + minder::kShownMessageLength / minder::kShownRunLength + 1));
  // A short text can still make a huge box if it is one unbroken run, so the drawn size is checked
  // too.
  EXPECT_LE(shown.width(), 1600);
  EXPECT_LE(shown.height(), 1200);
}

TEST_F(MinderToolbarOnScreen, TheClientsListAfterAMerge) {
  // Both rows are copies of client 1001, differing only in their key and in the missing PHONE of
  // 1922.
  Demo().db.Exec("CREATE TEMP TABLE c AS SELECT * FROM CLIENTS WHERE CLIENT_ID = 1001;"
                 "UPDATE c SET CLIENT_ID = 1921; INSERT INTO CLIENTS SELECT * FROM c;"
                 "UPDATE c SET CLIENT_ID = 1922, PHONE = NULL; INSERT INTO CLIENTS SELECT * FROM c; DROP TABLE c;");
  TForm window(nullptr);
  window.SetBounds(0, 0, 700, 160);
  window.SetCaption(u"Клиенты");
  auto* hook = new THookData(&window);
  hook->SetName(kHookDataName);
  hook->TableId = demo::kClients;
  auto* data = new TdxMemData(&window);
  TPacker request(nullptr);
  request.AddDouble(u"Search_In_Table_ID", demo::kClients);
  request.AddInteger(u"CLIENT_ID_Search_Type", 4);
  request.AddInteger(u"CLIENT_ID_Search_Data_Type", 6);
  // 1005 is not selected for the merge, so three rows should become two.
  request.AddString(u"CLIENT_ID_Search_Value", u"1921,1922,1005");
  ASSERT_TRUE(TClientStoreDynoforms::Instance()->GetTableData(request, data));
  auto* source = new TDataSource(&window);
  source->SetDataSet(data);
  auto* grid = new TcxGrid(&window);
  grid->SetName(u"grdCLIENTS");
  grid->SetParent(&window);
  grid->SetAlign(alClient);
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  grid->Levels()->Add()->SetGridView(view);
  view->DataController()->SetDataSource(source);
  view->OptionsSelection()->SetMultiSelect(true);
  view->OptionsView()->SetGroupByBox(false);
  for (const char16_t* field : {u"CLIENT_ID", u"LAST_NAME", u"FIRST_NAME", u"IIN", u"PHONE"}) {
    TcxGridColumn* c = view->CreateColumn();
    c->DataBinding()->SetFieldName(field);
    c->SetCaption(data->FieldByName(field)->DisplayLabel());
    // The string_view makes this compare characters; two plain pointers would compare addresses.
    c->SetWidth(field == std::u16string_view(u"CLIENT_ID") ? 60 : 140);
  }
  auto* merge = new TcxButton(&window);
  merge->SetName(u"btnUnion");
  window.Show();
  std::vector<int> records;
  for (double key : {1921.0, 1922.0}) {
    ASSERT_TRUE(data->Locate(u"CLIENT_ID", key, TLocateOptions()));
    // RecNo counts from 1 and Records from 0, so the first row gives index 0.
    records.push_back(data->RecNo() - 1);
  }
  // The loop above left the cursor on 1922; this puts it back on 1921.
  data->Locate(u"CLIENT_ID", 1921.0, TLocateOptions());
  for (int r : records) view->ViewData()->Records(r)->SetSelected(true);
  Application->ProcessMessages();
  Keep(qtui::Grab(window), "clients-before-merge.png");
  vcl::SetDialogHost(&ui_);
  // The answer is queued before the click, because the question is asked during that call.
  ui_.Answer(IDYES);
  minder_->Events()->ToolButtonClick(merge);
  Application->ProcessMessages();
  const QImage after = qtui::Grab(window);
  Keep(after, "clients-after-merge.png");
  EXPECT_EQ(data->RecordCount(), 2);
  // Checked apart from the dataset, since the grid could still show a row the data no longer
  // holds.
  EXPECT_EQ(view->ViewData()->RowCount(), 2);
  EXPECT_FALSE(data->Locate(u"CLIENT_ID", 1922.0, TLocateOptions()));
}

}  // namespace
