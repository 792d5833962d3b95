// The link values of a hooked contract's lookup edits, the text a linked record shows in its edit,
// and the history check box of a link field, over real Ice against the demo database.

#include "MinderFixture.h"

#include "Forms/LinkValues.h"
#include "Platform/Cx/cxEditors.h"

namespace {

using namespace minder_test;

class MinderLinks : public MinderFixture {
 protected:
  void OpenContract() {
    Open(Request(demo::kContracts, 2001));
    ASSERT_EQ(WindowsMan->Count(), 1);
    form_ = Docked();
    minder_ = MinderOf(form_);
    ASSERT_NE(minder_, nullptr);
  }
  template <class T = TcxButtonEdit>
  T* Control(const String& name) const {
    auto* c = dynamic_cast<T*>(form_->FindComponent(name));
    EXPECT_NE(c, nullptr) << rtl::StringToUtf8(name);
    return c;
  }
  // A one-row record with text columns of those names.
  static std::unique_ptr<TdxMemData> Record(const std::vector<std::pair<String, String>>& columns) {
    auto data = std::make_unique<TdxMemData>(nullptr);
    for (const auto& [name, value] : columns) {
      TField* f = db::CreateField(ftString, data.get());
      f->SetFieldName(name);
      f->SetSize(100);
      f->SetDataSet(data.get());
    }
    data->Open();
    data->Append();
    for (const auto& [name, value] : columns) data->FieldByName(name)->SetAsString(value);
    data->Post();
    return data;
  }

  TCustomForm* form_ = nullptr;
  TMinder* minder_ = nullptr;
};

TEST_F(MinderLinks, TheHookLinksEveryLookupEditAndTheValuesFollowTheirRules) {
  OpenContract();
  TcxButtonEdit* client = Control(u"bdtCLIENT_ID");
  double linkClass = -5;
  EXPECT_EQ(minder_->GetLinkValue(client, &linkClass), minder_->RecordPacket()->GetDouble(u"CLIENT_ID"));
  EXPECT_GT(minder_->GetLinkValue(client), 0);
  EXPECT_EQ(linkClass, GetLinkObjectClassId(u"CLIENT_ID", demo::kContracts, 0));
  EXPECT_EQ(minder_->GetLinkValue(Control<TcxTextEdit>(u"edtCONTRACT_NUMBER")), -1) << "no link";

  // (class, value) given in turn to one link, and the value and class it holds afterwards.
  struct Step {
    double linkClass, value, heldValue, heldClass;
  } steps[] = {
      {0, 77, 77, linkClass},   // class 0 keeps the class
      {-1, -1, 77, linkClass},  // -1 keeps the value
      {3, -1, 77, 3},           // a class above 0 replaces it
      {-1, 0, 0, 3},            // 0 empties the link
  };
  for (const Step& s : steps) {
    minder_->SetLinkValue(client, s.linkClass, s.value);
    double held = 0;
    EXPECT_EQ(minder_->GetLinkValue(client, &held), s.heldValue);
    EXPECT_EQ(held, s.heldClass);
  }
  TCreatedButtonEditLink* link = minder_->State().CreatedButtonEditLinks.Find(client);
  link->SecondValueNegative = true;
  link->SecondValue = 105;
  minder_->SetButtonEditValue(client, 0, 12);
  EXPECT_EQ(link->SecondValue, 105) << "only an emptied link forgets a table that is not fixed";
  minder_->SetButtonEditValue(client, 0, 0);
  EXPECT_EQ(link->SecondValue, 0);
  EXPECT_EQ(minder_->GetButtonEditValue(client), 0);
}

TEST_F(MinderLinks, AnEditLinkedByCodeKeepsItsOwnExitAfterTheSearchCheck) {
  OpenContract();
  auto* edit = new TcxButtonEdit(form_);
  edit->SetName(u"bdtEXTRA");
  edit->SetParent(form_);
  int exits = 0;
  edit->OnExit = TNotifyEvent([&exits](TObject*) { ++exits; });
  const int before = minder_->State().CreatedButtonEditLinks.Count();
  minder_->SetButtonEditValue(edit, 2, 40);
  ASSERT_EQ(minder_->State().CreatedButtonEditLinks.Count(), before + 1);
  TCreatedButtonEditLink* link = minder_->State().CreatedButtonEditLinks.Find(edit);
  EXPECT_EQ(link->Buttons, TSelectorButtons().set(0).set(1).set(2).set(4));
  EXPECT_EQ(link->LinkClassID, 2);
  EXPECT_EQ(minder_->GetLinkValue(edit), 40);
  minder_->SetButtonEditValue(edit, 0, -1);
  EXPECT_EQ(minder_->State().CreatedButtonEditLinks.Count(), before + 1) << "one link per edit";
  edit->OnExit(edit);
  EXPECT_EQ(exits, 1) << "a linked edit runs its own exit";

  // Typed text without a record: the exit asks the edit's key handler for the search instead.
  WORD seenKey = 0;
  TShiftState seenShift;
  edit->OnKeyDown = TKeyEvent([&](TObject*, WORD& key, TShiftState shift) {
    seenKey = key;
    seenShift = shift;
  });
  minder_->SetButtonEditValue(edit, 0, 0);
  edit->SetText(u"Иванов");
  edit->OnExit(edit);
  EXPECT_EQ(seenKey, VK_SPACE);
  EXPECT_TRUE(seenShift.Contains(ssCtrl));
  EXPECT_EQ(exits, 1);
}

TEST_F(MinderLinks, ShowLinkValueTakesTheFirstTextTheRecordHas) {
  OpenContract();
  TcxButtonEdit* client = Control(u"bdtCLIENT_ID");
  const String preview = GetPreviewFieldNames(demo::kClients, dmMain->mdRECORD_PREVIEW_FIELDS);
  ASSERT_FALSE(preview.empty());
  const String previewField = preview.substr(0, preview.find(u';'));
  struct Case {
    const char* name;
    std::vector<std::pair<String, String>> columns;
    const char16_t* shown;
  } cases[] = {
      {"preview first", {{previewField, u"Петров"}, {u"CLIENT", u"Клиент"}}, u"Петров"},
      {"name column", {{u"CLIENT", u"Клиент"}, {u"CLIENT_ID_text", u"текст"}, {u"CLIENT_Name", u"имя"}}, u"Клиент"},
      {"_text column", {{u"CLIENT_ID_text", u"текст"}, {u"CLIENT_Name", u"имя"}}, u"текст"},
      {"_Name column", {{u"CLIENT_Name", u"имя"}}, u"имя"},
      {"the id", {{u"OTHER", u"x"}}, u"1005"},
  };
  int changes = 0;
  client->Properties()->OnEditValueChanged = TNotifyEvent([&changes](TObject*) { ++changes; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->SetText(u"прежний");
    client->Properties()->SetReadOnly(false);
    changes = 0;
    double holder = 0;
    auto record = Record(c.columns);
    ShowLinkValue(client, &holder, record.get(), nullptr, u"CLIENT_ID", 1005);
    EXPECT_EQ(client->Text(), c.shown);
    EXPECT_EQ(holder, 1005);
    EXPECT_EQ(minder_->GetLinkValue(client), 1005);
    EXPECT_TRUE(client->Properties()->ReadOnly());
    EXPECT_TRUE(client->Properties()->HideCursor());
    EXPECT_EQ(changes, 1) << "a new text is announced once";
    ShowLinkValue(client, nullptr, record.get(), FindHookData(form_), u"CLIENT_ID", 1005);
    EXPECT_EQ(changes, 1) << "the same text again is not";
  }
  EXPECT_TRUE(client->Properties()->OnEditValueChanged) << "the handler is put back";
}

TEST_F(MinderLinks, TheHistoryCheckBoxAndTheDatedHistoryText) {
  OpenContract();
  TcxButtonEdit* range = Control(u"bdtBLANK_RANGE_ID");
  TcxButtonEdit* history = Control(u"bdtH_BLANK_RANGE_ID");
  auto* box = Control<TcxCheckBox>(u"btnUserButtonchk_" + FloatToStr(GetFieldId(u"BLANK_RANGE_ID", demo::kContracts)));
  box->SetChecked(false);
  EXPECT_FALSE(IsUserButtonChecked(range));
  EXPECT_FALSE(IsUserButtonChecked(Control(u"bdtCLIENT_ID"))) << "a field without a box";
  box->SetChecked(true);
  EXPECT_TRUE(IsUserButtonChecked(range));

  auto record = Record({{u"BLANK_RANGE", u"АА 100000-100499"}, {u"H__ID", u"7"}, {u"H__DATE", u"01.02.2024"}});
  ShowLinkValue(range, nullptr, record.get(), nullptr, u"BLANK_RANGE_ID", 3);
  EXPECT_EQ(range->Text(), u"01.02.2024 АА 100000-100499");
  EXPECT_EQ(history->Text(), range->Text());
  EXPECT_EQ(minder_->GetLinkValue(range), 3);
  EXPECT_EQ(minder_->GetLinkValue(history), 7);
}

TEST_F(MinderLinks, WithoutHookDataOrForAnotherFieldsTableTheBoxIsNotRead) {
  // A claim's applicant takes its table from another field: its box is never read.
  TForm form(nullptr);
  auto* hook = new THookData(&form);
  hook->SetName(kHookDataName);
  hook->TableId = demo::kClaims;
  TFldInfo* applicant = GetFieldInfoByName(u"APPLICANT_ID", demo::kClaims);
  ASSERT_NE(applicant, nullptr);
  ASSERT_NE(applicant->TableIdFieldId, 0);
  auto* edit = new TcxButtonEdit(&form);
  edit->SetName(u"bdtAPPLICANT_ID");
  auto* box = new TcxCheckBox(&form);
  box->SetName(u"btnUserButtonchk_" + FloatToStr(applicant->FieldId));
  box->SetChecked(true);
  EXPECT_FALSE(IsUserButtonChecked(edit));
  auto* simple = new TcxButtonEdit(&form);
  simple->SetName(u"bdtCLAIM_ID_Simple");
  auto* ownBox = new TcxCheckBox(&form);
  ownBox->SetName(u"btnUserButtonchk_" + FloatToStr(GetFieldId(u"CLAIM_ID", demo::kClaims)));
  ownBox->SetChecked(true);
  EXPECT_TRUE(IsUserButtonChecked(simple)) << "a \"_Simple\" edit reads its field's box";

  TForm bare(nullptr);
  auto* lone = new TcxButtonEdit(&bare);
  lone->SetName(u"bdtCLIENT_ID");
  const int beeps = ui_.Beeps();
  EXPECT_FALSE(IsUserButtonChecked(lone));
  ShowLinkValue(lone, nullptr, nullptr, nullptr, u"CLIENT_ID", 5);
  EXPECT_EQ(lone->Text(), u"");
  EXPECT_FALSE(lone->Properties()->ReadOnly());
  EXPECT_EQ(ui_.Beeps(), beeps + 3) << "both checks and the text beep without hook data";
}

}  // namespace
