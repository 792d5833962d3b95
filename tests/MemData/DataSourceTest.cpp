#include "MemDataTestUtil.h"

#include <gtest/gtest.h>

using namespace memdata_test;

namespace {

// Records what a data-aware control would be told.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;
  String pending;  // a value typed into the control, written on UpdateData

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int) override { log.push_back("scrolled"); }
  void RecordChanged(TField* field) override { log.push_back(field != nullptr ? "field" : "record"); }
  void UpdateData() override {
    if (!pending.empty()) DataSet()->FieldByName(u"N")->SetAsString(pending);
    pending.clear();
  }
};

}  // namespace

TEST(MemData, DataLinksFollowStateScrollingAndFieldChanges) {
  TdxMemData ds;
  AddFields(&ds, {{u"N", ftInteger}});
  TDataSource source;
  source.SetDataSet(&ds);
  RecordingLink link;
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  ds.Open();
  EXPECT_EQ(link.log, (std::vector<std::string>{"active"}));
  EXPECT_EQ(source.State(), dsBrowse);

  link.log.clear();
  ds.Append();
  EXPECT_EQ(link.log, (std::vector<std::string>{"editing", "changed"}));
  link.log.clear();
  ds.FieldByName(u"N")->SetAsInteger(1);
  // Nothing of the record is calculated (the record id is the table's own), so only the field.
  EXPECT_EQ(link.log, (std::vector<std::string>{"field"}));

  // Posting collects the control's pending value first.
  link.pending = u"5";
  ds.Post();
  EXPECT_EQ(ds.FieldByName(u"N")->AsInteger(), 5);
  AppendRow(&ds, {{u"N", 6}});

  link.log.clear();
  ds.Prior();
  EXPECT_EQ(link.log, (std::vector<std::string>{"scrolled"}));

  // Disabled controls hear nothing until they are enabled again, then one change.
  link.log.clear();
  ds.DisableControls();
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.First();
  ds.Next();
  ds.DisableControls();
  ds.EnableControls();
  EXPECT_TRUE(link.log.empty());
  ds.EnableControls();
  EXPECT_EQ(link.log, (std::vector<std::string>{"changed"}));

  int stateChanges = 0;
  TField* changedField = nullptr;
  source.OnStateChange = [&](TObject*) { ++stateChanges; };
  source.OnDataChange = [&](TObject*, TField* f) { changedField = f; };
  ds.Edit();
  ds.FieldByName(u"N")->SetAsInteger(7);
  EXPECT_EQ(changedField, ds.FieldByName(u"N"));
  ds.Cancel();
  EXPECT_EQ(stateChanges, 2);

  link.log.clear();
  ds.Close();
  EXPECT_EQ(link.log, (std::vector<std::string>{"inactive"}));
  source.SetDataSet(nullptr);
  EXPECT_EQ(link.DataSet(), nullptr);
}
