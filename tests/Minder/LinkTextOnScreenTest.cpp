// Text typed into a link field of a record form, as the user types it: Enter looks it up, and the
// record found (a client by the IIN typed) is taken into the field from the quick list.

#include "LinksFixture.h"

#include "../Qt/QtTestSupport.h"

namespace {

using namespace minder_test;

class LinkText : public LinksFixture {
 protected:
  void SetUp() override {
    qt_ = std::make_unique<qt_test::TQtSession>();
    LinksFixture::SetUp();
  }
  void TearDown() override {
    LinksFixture::TearDown();
    qt_.reset();
  }
  std::unique_ptr<qt_test::TQtSession> qt_;
};

TEST_F(LinkText, AnIinTypedIntoALinkAndEnterTakeItsClient) {
  serverdb::Statement client(Demo().db, "SELECT IIN, LAST_NAME FROM CLIENTS WHERE CLIENT_ID = 1001");
  ASSERT_TRUE(client.Step());
  const QString iin = QString::fromStdString(client.Text(0));
  const String lastName = rtl::Utf8ToString(client.Text(1));
  TCustomForm* form = OpenDocked(demo::kContracts, 0);
  ASSERT_NE(form, nullptr);
  qt_test::ShowActive(*main_);
  auto* edit = Part<TcxButtonEdit>(form, u"bdtCLIENT_ID");
  ASSERT_NE(edit, nullptr);
  edit->SetFocus();
  QApplication::processEvents();
  QWidget* line = qt_test::FocusWidgetOf(*edit);
  ASSERT_NE(line, nullptr);
  qt_test::TypeText(line, iin);
  QTest::keyClick(line, Qt::Key_Return);
  Application->ProcessMessages();
  QApplication::processEvents();
  TCustomForm* list = QuickList();
  ASSERT_NE(list, nullptr) << "Enter looks the typed IIN up";
  TcxGridTableView* view = ListView(list);
  ASSERT_NE(view, nullptr);
  // The client, and the demo's duplicate of him, in the order of their keys.
  EXPECT_GE(view->DataController()->DataSet()->RecordCount(), 1);
  QWidget* rows = qtui::WidgetOf(*list);
  ASSERT_NE(rows, nullptr);
  QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : rows, Qt::Key_Return);
  Application->ProcessMessages();
  EXPECT_EQ(LinkOf(MinderOf(form), edit), 1001);
  EXPECT_NE(edit->Text().find(lastName), String::npos) << rtl::StringToUtf8(edit->Text());
  EXPECT_EQ(WindowsMan->Count(), 1) << "no new client form opens";
}

}  // namespace
