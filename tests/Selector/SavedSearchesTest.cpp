// The saved conditions: what a search leaves in the table's section of the layout ini file, what a
// new window of the table shows from it, and how a preset ticks, fills and locks rows.

#include "SearchFixture.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"

namespace selector_test {
namespace {

class SelectorSavedSearches : public SearchFixture {
 public:
  TMemIniFile* Ini() { return GetLayoutIniFile(); }
  // Saves the window's conditions, closes it and opens the table's window anew.
  void Reopen(const String& table, const AnsiString& preset = AnsiString()) {
    selector_->SaveSearchConditions(W());
    DropWindow();
    ResetLayoutIniFile();  // read back from the file, as the next start of the program does
    MakeSearchSelector();
    OpenDocked(table, preset);
  }
  bool ReadOnly(const String& name) { return C<TcxCustomEdit>(name)->Properties()->ReadOnly(); }
};

TEST_F(SelectorSavedSearches, ConditionsComeBackInTheNextWindow) {
  OpenDocked(u"CONTRACTS");
  // A date row with a time of day comes back as the bare date.
  Switch(u"SIGN_DATE")->SetChecked(true);
  Kind(u"SIGN_DATE")->SetItemIndex(1);
  C<TcxDateEdit>(u"dtiSIGN_DATE_Beg")->SetDate(EncodeDate(2024, 3, 15) + 0.75);
  C<TcxDateEdit>(u"dtiSIGN_DATE_End")->SetDate(EncodeDate(2024, 4, 1));
  // Amounts keep their fraction, integers stay whole.
  Switch(u"INSURED_AMOUNT")->SetChecked(true);
  Kind(u"INSURED_AMOUNT")->SetItemIndex(1);
  C<TcxCurrencyEdit>(u"curINSURED_AMOUNT_Beg")->SetValue(12.75);
  C<TcxCurrencyEdit>(u"curINSURED_AMOUNT_End")->SetValue(-12.75);
  Switch(u"PAYMENTS_COUNT")->SetChecked(true);
  C<TcxSpinEdit>(u"spnPAYMENTS_COUNT_Search")->SetValue(Variant(3));
  // A text row of data type 1 comes back with kind equal whatever was chosen.
  Switch(u"CONTRACT_NUMBER")->SetChecked(true);
  Kind(u"CONTRACT_NUMBER")->SetItemIndex(2);
  C<TcxTextEdit>(u"edtCONTRACT_NUMBER")->SetText(u"ДС-20");
  // A row switched off keeps its kind, not its values.
  Kind(u"H_BLANK_RANGE_ID")->SetItemIndex(2);
  // A picker with its record and text.
  Switch(u"CLIENT_ID")->SetChecked(true);
  C<TcxButtonEdit>(u"bdtCLIENT_ID")->SetText(u"Иванов Сергей");
  selector_->SetButtonEditValue(C<TcxButtonEdit>(u"bdtCLIENT_ID"), -1, 1001);
  // The same field on the simple sheet is kept apart.
  Switch(u"CONTRACT_NUMBER_Simple")->SetChecked(true);
  C<TcxTextEdit>(u"edtCONTRACT_NUMBER_Simple")->SetText(u"ДС-1");

  Reopen(u"CONTRACTS");
  EXPECT_TRUE(Switch(u"SIGN_DATE")->Checked());
  EXPECT_EQ(Kind(u"SIGN_DATE")->ItemIndex(), 1);
  EXPECT_EQ(C<TcxDateEdit>(u"dtiSIGN_DATE_Beg")->Date(), EncodeDate(2024, 3, 15));
  EXPECT_EQ(C<TcxDateEdit>(u"dtiSIGN_DATE_End")->Date(), EncodeDate(2024, 4, 1));
  EXPECT_EQ(C<TcxCurrencyEdit>(u"curINSURED_AMOUNT_Beg")->Value(), 12.75);
  EXPECT_EQ(C<TcxCurrencyEdit>(u"curINSURED_AMOUNT_End")->Value(), -12.75);
  EXPECT_EQ(C<TcxSpinEdit>(u"spnPAYMENTS_COUNT_Search")->Value().AsDouble(), 3);
  EXPECT_EQ(Kind(u"CONTRACT_NUMBER")->ItemIndex(), 0);
  EXPECT_EQ(C<TcxTextEdit>(u"edtCONTRACT_NUMBER")->Text(), u"ДС-20");
  EXPECT_FALSE(Switch(u"H_BLANK_RANGE_ID")->Checked());
  EXPECT_EQ(Kind(u"H_BLANK_RANGE_ID")->ItemIndex(), 2);
  EXPECT_EQ(C<TcxButtonEdit>(u"bdtCLIENT_ID")->Text(), u"Иванов Сергей");
  EXPECT_EQ(selector_->GetButtonEditValue(C<TcxButtonEdit>(u"bdtCLIENT_ID")), 1001);
  EXPECT_TRUE(ReadOnly(u"bdtCLIENT_ID"));
  EXPECT_EQ(C<TcxTextEdit>(u"edtCONTRACT_NUMBER_Simple")->Text(), u"ДС-1");
  // Nothing restored from the file is locked.
  EXPECT_FALSE(Switch(u"SIGN_DATE")->Properties()->ReadOnly());
  EXPECT_FALSE(ReadOnly(u"pkeSIGN_DATE"));

  // The keys as written: a picker without a link record writes -1 and no table.
  EXPECT_EQ(Ini()->ReadString(u"CONTRACTS", u"INSURED_AMOUNT.BegValue", u""), u"12.75");
  EXPECT_EQ(Ini()->ReadString(u"CONTRACTS", u"CONTRACT_NUMBER.SearchType", u""), u"0");
  EXPECT_EQ(Ini()->ReadString(u"CONTRACTS", u"CLIENT_ID.TableIDValue", u""), u"106");
}

// A picker's and a text row's texts with line breaks come back as they were, and add no keys or
// sections to the layout file.
TEST_F(SelectorSavedSearches, TextsWithLineBreaksComeBackAndAddNoKeys) {
  OpenDocked(u"CONTRACTS");
  const String client = u"Иванов\r\n[CLIENTS]\r\nCLIENT_ID.IDValue=666\nКонец";
  Switch(u"CLIENT_ID")->SetChecked(true);
  C<TcxButtonEdit>(u"bdtCLIENT_ID")->SetText(client);
  selector_->SetButtonEditValue(C<TcxButtonEdit>(u"bdtCLIENT_ID"), -1, 1001);
  Switch(u"CONTRACT_NUMBER")->SetChecked(true);
  C<TcxTextEdit>(u"edtCONTRACT_NUMBER")->SetText(u"ДС\nSIGN_DATE.Checked=1");
  const String number = C<TcxTextEdit>(u"edtCONTRACT_NUMBER")->Text();  // as the row's letter case makes it
  Reopen(u"CONTRACTS");
  EXPECT_EQ(C<TcxButtonEdit>(u"bdtCLIENT_ID")->Text(), client);
  EXPECT_EQ(selector_->GetButtonEditValue(C<TcxButtonEdit>(u"bdtCLIENT_ID")), 1001);
  EXPECT_EQ(C<TcxTextEdit>(u"edtCONTRACT_NUMBER")->Text(), number);
  EXPECT_FALSE(Switch(u"SIGN_DATE")->Checked());
  EXPECT_FALSE(Ini()->SectionExists(u"CLIENTS"));
  EXPECT_EQ(Ini()->ReadString(u"CONTRACTS", u"CLIENT_ID.IDValue", u""), u"1001");
}

// Values the file cannot read give the defaults: today for a date, 0 for numbers; a comma is read
// as the decimal separator of an amount written by another client.
TEST_F(SelectorSavedSearches, DamagedValuesGiveDefaults) {
  Ini()->WriteInteger(u"CONTRACTS", u"SIGN_DATE.Checked", 1);
  Ini()->WriteString(u"CONTRACTS", u"SIGN_DATE.SearchValue", u"вчера");
  Ini()->WriteInteger(u"CONTRACTS", u"SIGN_DATE.SearchType", 0);
  Ini()->WriteInteger(u"CONTRACTS", u"INSURED_AMOUNT.Checked", 1);
  Ini()->WriteString(u"CONTRACTS", u"INSURED_AMOUNT.SearchValue", u"12,5");
  Ini()->WriteInteger(u"CONTRACTS", u"PAYMENTS_COUNT.Checked", 1);
  Ini()->WriteString(u"CONTRACTS", u"PAYMENTS_COUNT.SearchValue", u"много");
  Ini()->WriteString(u"CONTRACTS", u"CONTRACT_NUMBER.SearchType", u"x");
  Ini()->UpdateFile();
  OpenDocked(u"CONTRACTS");
  EXPECT_EQ(C<TcxDateEdit>(u"dtiSIGN_DATE_Search")->Date(), Date());
  EXPECT_EQ(C<TcxCurrencyEdit>(u"curINSURED_AMOUNT_Search")->Value(), 12.5);
  EXPECT_EQ(C<TcxSpinEdit>(u"spnPAYMENTS_COUNT_Search")->Value().AsDouble(), 0);
  EXPECT_EQ(Kind(u"CONTRACT_NUMBER")->ItemIndex(), 0);
}

// A preset ticks, fills and locks; its keys carry the sheet suffix only where the kind, the text
// and the records are concerned; a switch it locked keeps its saved key.
TEST_F(SelectorSavedSearches, PresetLocksWhatItSets) {
  AnsiString text;
  TPacker preset(&text);
  preset.AddInteger(u"H_BLANK_RANGE_ID.Checked", 1);
  preset.AddInteger(u"H_BLANK_RANGE_ID.SearchType", 2);
  preset.AddString(u"CONTRACT_NUMBER_Simple.Value", u"ДС-2024");
  preset.AddInteger(u"CONTRACT_NUMBER.Checked", 1);
  preset.AddInteger(u"CONTRACT_NUMBER.SearchType", 3);
  preset.AddString(u"SIGN_DATE.BegValue", u"");
  preset.AddDouble(u"INSURED_AMOUNT.SearchValue", 1500.25);
  preset.AddDouble(u"CLIENT_ID.IDValue", 1003);
  preset.AddString(u"CLIENT_ID.TextValue", u"Иванов");
  OpenDocked(u"CONTRACTS", AnsiString(preset.GetPacket()));
  // The standard row: ticked, none chosen, both locked.
  EXPECT_TRUE(Switch(u"H_BLANK_RANGE_ID")->Checked());
  EXPECT_TRUE(Switch(u"H_BLANK_RANGE_ID")->Properties()->ReadOnly());
  EXPECT_EQ(Kind(u"H_BLANK_RANGE_ID")->ItemIndex(), 2);
  EXPECT_TRUE(ReadOnly(u"pkeH_BLANK_RANGE_ID"));
  // F + ".Checked" ticks the row on both sheets; the kind key of the simple sheet would need the
  // suffix, so there only the switch is locked.
  EXPECT_TRUE(Switch(u"CONTRACT_NUMBER")->Checked());
  EXPECT_TRUE(Switch(u"CONTRACT_NUMBER_Simple")->Checked());
  EXPECT_TRUE(Switch(u"CONTRACT_NUMBER_Simple")->Properties()->ReadOnly());
  EXPECT_EQ(Kind(u"CONTRACT_NUMBER")->ItemIndex(), 3);
  EXPECT_TRUE(ReadOnly(u"pkeCONTRACT_NUMBER"));
  EXPECT_EQ(Kind(u"CONTRACT_NUMBER_Simple")->ItemIndex(), 0);
  EXPECT_FALSE(ReadOnly(u"pkeCONTRACT_NUMBER_Simple"));
  EXPECT_EQ(C<TcxTextEdit>(u"edtCONTRACT_NUMBER_Simple")->Text(), u"ДС-2024");
  EXPECT_TRUE(ReadOnly(u"edtCONTRACT_NUMBER_Simple"));
  EXPECT_EQ(C<TcxTextEdit>(u"edtCONTRACT_NUMBER")->Text(), u"");
  EXPECT_FALSE(ReadOnly(u"edtCONTRACT_NUMBER"));
  EXPECT_EQ(C<TcxDateEdit>(u"dtiSIGN_DATE_Beg")->Date(), NullDate);
  EXPECT_TRUE(ReadOnly(u"dtiSIGN_DATE_Beg"));
  EXPECT_EQ(C<TcxCurrencyEdit>(u"curINSURED_AMOUNT_Search")->Value(), 1500.25);
  EXPECT_EQ(C<TcxButtonEdit>(u"bdtCLIENT_ID")->Text(), u"Иванов");
  EXPECT_EQ(selector_->GetButtonEditValue(C<TcxButtonEdit>(u"bdtCLIENT_ID")), 1003);
  // A locked switch is not saved: its key keeps what was there before.
  Ini()->WriteInteger(u"CONTRACTS", u"H_BLANK_RANGE_ID.Checked", 0);
  selector_->SaveSearchConditions(W());
  EXPECT_EQ(Ini()->ReadInteger(u"CONTRACTS", u"H_BLANK_RANGE_ID.Checked", -1), 0);

  // A preset that does not parse gives no entries: the file's values stand.
  DropWindow();
  OpenDocked(u"CONTRACTS", AnsiString("<packet><broken"));
  EXPECT_FALSE(Switch(u"H_BLANK_RANGE_ID")->Properties()->ReadOnly());
}

// The result panel's share of the window, within its limits.
TEST_F(SelectorSavedSearches, BottomPanelPercentage) {
  struct Share {
    int percent, windowHeight, expected;
  };
  const Share cases[] = {{50, 600, 300}, {90, 600, 350}, {50, 300, 50}, {10, 1000, 200}};
  OpenDocked(u"CONTRACTS");
  auto* window = dynamic_cast<TCustomForm*>(W());
  for (const Share& c : cases) {
    SCOPED_TRACE(c.percent);
    Ini()->WriteInteger(u"CONTRACTS", u"pnlBottomPercentHeight", c.percent);
    window->SetAlign(alNone);
    window->SetHeight(c.windowHeight);
    selector_->RestoreSearchConditions(window);
    EXPECT_EQ(C<TControl>(u"pnlBottom")->Height(), c.expected);
  }
}

// A lookup row whose field may not stay empty shows the first record of its list; closing the
// window takes its pickers' records out of the controller's list.
TEST_F(SelectorSavedSearches, LookupDefaultAndClosingRemovesLinkRecords) {
  Ini()->WriteInteger(u"CONTRACTS", u"PRODUCT_ID.Checked", 1);
  Ini()->UpdateFile();
  OpenDocked(u"CONTRACTS");
  auto* lookup = C<TcxLookupComboBox>(u"dlePRODUCT_ID");
  EXPECT_EQ(lookup->EditValue().AsDouble(), 1);  // the first product; PRODUCT_ID is mandatory
  const int links = selector_->FButtonEditLinks->Count();
  EXPECT_GE(links, 2);  // CLIENT_ID, BLANK_RANGE_ID, H_BLANK_RANGE_ID
  TCloseAction action = caHide;
  selector_->SearchWindowClose(W(), action);
  EXPECT_EQ(action, caFree);
  EXPECT_EQ(selector_->FButtonEditLinks->Count(), 0);
}

}  // namespace
}  // namespace selector_test
