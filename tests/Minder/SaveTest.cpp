// Saving a record over real Ice against the double on the demo database: the packets a save
// sends, what the double keeps, the replies, the forms that save into their parent, and the save
// button's variants.

#include "SaveFixture.h"

namespace {

using namespace minder_test;

class MinderSave : public SaveFixture {
 protected:
  TMinder* Root(TCustomForm* form) { return MinderOf(form); }

  // A new record of the table, built with the values of the initial packet.
  TMinder* NewRecord(double tableId, const std::function<void(TPacker&)>& values) {
    AnsiString text;
    TPacker initial(&text);
    values(initial);
    TMinder* m = minder::CreateMinder(nullptr, nullptr);
    minder::TOpenParams p;
    p.TableID = tableId;
    p.DataModule = dm_.get();
    p.Parent = pnlFrms;
    EXPECT_TRUE(minder::BuildForm(*m, p, initial.GetPacket()));
    return m;
  }

  // A form that saves into its parent's pending rows, embedded in a panel of the parent's form,
  // as a dynamic link opens one.
  TMinder* PendingChild(TMinder& parent, double tableId, double recordId) {
    // Without an owner the panel owns the child's editors, whose names the parent's form uses too.
    auto* panel = panels_.emplace_back(std::make_unique<TPanel>(nullptr)).get();
    panel->SetParent(parent.CreatedForm);
    panel->SetBounds(0, 0, 600, 400);
    TMinder* child = minder::CreateMinder(&parent, parent.Environment);
    child->ContextValue = parent.ContextValue;
    // The link to the parent's record, as the child grids give it.
    TManualParameter& link = child->ManualParameters.emplace_back();
    link.Name = GetPrimaryKeyField(parent.TableID);
    link.Value = parent.RecordID;
    link.Type = 6;
    minder::TOpenParams p;
    p.KeepDynamicRow = true;
    p.Embedded = true;
    p.DataSet = parent.DynamicDataSet;
    p.WorkOnlyWithDataSet = true;
    p.ReturnIntoDataSet = parent.DynamicDataSet;
    p.DataModule = dm_.get();
    p.Parent = panel;
    p.RecordID = recordId;
    p.TableID = tableId;
    EXPECT_TRUE(minder::OpenForm(*child, p));
    return child;
  }

  // Freed before the forms they sit on.
  void FreePanels() { panels_.clear(); }
  std::vector<std::unique_ptr<TPanel>> panels_;

  String LastSent(const std::string& operation, std::int32_t minderNumber = 0) {
    const auto sent = Sent(operation);
    return sent.empty() ? String(u"(nothing sent)") : DumpPacket(sent.back(), minderNumber);
  }

 public:
  // The cases of the golden packets.
  String PacketNewContract() {
    TMinder* m = NewRecord(demo::kContracts, [](TPacker& v) {
      v.AddString(u"CONTRACT_NUMBER", u"ДС-НОВЫЙ-1");
      v.AddDouble(u"CLIENT_ID", 1001);
      v.AddDouble(u"PRODUCT_ID", 2);
      v.AddDateTime(u"SIGN_DATE", 45400);
      v.AddDouble(u"PREMIUM", 15000);
    });
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*m));
    EXPECT_GT(m->RecordID, 2040) << "the server's key";
    return LastSent("SetTableRecords");
  }
  String PacketChangedContract() {
    TCustomForm* form = OpenRecord(demo::kContracts, 2011);
    Type(form, u"curPREMIUM", 777.25);
    dynamic_cast<TcxCustomEdit*>(form->FindComponent(u"edtFILE_NAME"))->SetText(u"C:\\docs\\a.pdf");
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*Root(form)));
    EXPECT_EQ(Stored("SELECT FILE_NAME || ' ' || PREMIUM FROM CONTRACTS WHERE CONTRACT_ID = 2011"), "a.pdf 777.25");
    return LastSent("SetTableRecords");
  }
  String PacketAgent() {
    TCustomForm* form = OpenRecord(demo::kAgents, 503);
    Type(form, u"edtPHONE", u"+7 701 000 00 03");
    Demo().double_->ScriptNext(server::Service::Directories, "SetDirectoryItems",
                               server::Answer::Echo());
    ForgetCalls();
    // A directory's reply is not read for messages or commands.
    EXPECT_TRUE(minder::Save(*Root(form)));
    EXPECT_EQ(ui_.Texts().size(), 0u);
    return LastSent("SetDirectoryItems");
  }
  String PacketPendingChild() {
    TCustomForm* form = OpenRecord(demo::kContracts, 2012);
    TMinder* root = Root(form);
    TMinder* child = PendingChild(*root, demo::kInsuredObjects, -5);
    Type(child->Owner(), u"edtOBJECT_DESCRIPTION", u"Гараж");
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*child));
    EXPECT_TRUE(Sent("SetTableRecords").empty()) << "a pending row is not sent on its own";
    AnsiString rows;
    TPacker packet(&rows);
    PutDataSetToPacket(root->DynamicDataSet, nullptr, &packet, String(), false, 99);
    const String pending = DumpPacket(packet.GetPacket(), child->AddedByMinder);
    // Saving again edits the same row.
    EXPECT_TRUE(minder::Save(*child));
    EXPECT_EQ(root->DynamicDataSet->RecordCount(), 1);
    ForgetCalls();
    EXPECT_TRUE(minder::Save(*root));
    EXPECT_EQ(Count("SELECT count(*) FROM INSURED_OBJECTS WHERE CONTRACT_ID = 2012 AND OBJECT_DESCRIPTION = 'Гараж'"), 1);
    return pending + u"---- the root's save\n" + LastSent("SetTableRecords", child->AddedByMinder);
  }
};

// The packets of the save's branches, as the double received them.
TEST_F(MinderSave, GoldenPackets) {
  struct Case {
    const char* golden;
    String (MinderSave::*run)();
  };
  const Case cases[] = {
      {"save-new-contract.txt", &MinderSave::PacketNewContract},
      {"save-changed-contract.txt", &MinderSave::PacketChangedContract},
      {"save-agent.txt", &MinderSave::PacketAgent},
      {"save-pending-child.txt", &MinderSave::PacketPendingChild},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    ExpectGolden((this->*c.run)(), c.golden);
    FreePanels();
    CloseAll();
  }
}

}  // namespace
