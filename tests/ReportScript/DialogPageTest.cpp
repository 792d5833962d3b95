// Dialog pages of templates: read and written with what the model does not know, shown as modal
// windows whose values reach the script, with handlers on the controls and Cancel that stops the
// report; without a display their stored values are used.
#include "Platform/Report/Fr3DialogForm.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Platform/Vcl/UiScript.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace frx::fr3::dialog_test {

namespace {

std::string Fixture(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  std::ifstream in(std::string(root ? root : ".") + "/Report/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class NoEngine final : public IScriptEngine {
 public:
  bool GetField(const String&, const String&, Variant& value) override {
    value = Variant(Null);
    return true;
  }
  bool GetSystemVariable(const String&, Variant&) override { return false; }
  int CurLine() override { return 1; }
  int TotalPages() override { return 1; }
  int PageNo() override { return 1; }
  double CurY() override { return 0; }
  double FreeSpace() override { return 1000; }
  void ShowBand(TfrxBand&) override {}
  const script::TScriptFunction* FindFunction(const String&) override { return nullptr; }
  Variant CallFunction(const script::TScriptFunction&, const std::vector<Variant>&) override { return {}; }
  void ShowMessage(const String& text) override { messages.push_back(text); }
  std::vector<String> messages;
};

class DialogPage : public ::testing::Test {
 protected:
  DialogPage() : model(ReadReport(Fixture("dialog-page.fr3"))), script(*model, engine, u"Реестр.fr3") {
    script.StartReport();
  }
  String Text(const String& expression) { return VarToStr(script.Evaluate(expression)); }
  template <class T>
  static T* Find(TCustomForm& form, const char16_t* name) {
    return dynamic_cast<T*>(form.FindComponent(name));
  }

  std::unique_ptr<TfrxReport> model;
  NoEngine engine;
  TFr3Script script;
};

TEST_F(DialogPage, IsReadWithItsControlsAndWrittenBackWithWhatTheModelDoesNotKnow) {
  EXPECT_TRUE(model->Notices.empty());
  const auto pages = DialogPages(*model);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->Caption, u"Реестр договоров: параметры");
  EXPECT_EQ(pages[0]->BorderStyle, dbsDialog);
  std::vector<std::string> classes;
  for (TfrxDialogControl* c : pages[0]->Controls()) classes.push_back(c->ElementName());
  EXPECT_EQ(classes, (std::vector<std::string>{"TfrxLabelControl", "TfrxEditControl", "TfrxLabelControl",
                                               "TfrxDateEditControl", "TfrxCheckBoxControl", "TfrxLabelControl",
                                               "TfrxComboBoxControl", "TfrxGroupBoxControl", "TfrxListBoxControl",
                                               "TfrxMemoControl", "TfrxBitBtnControl", "TfrxButtonControl"}));
  EXPECT_EQ(pages[0]->Controls()[7]->Controls().size(), 2u) << "the group box holds its radio buttons";

  const std::string written = WriteReport(*model);
  for (const char* kept :
       {"DoubleBuffered=\"False\"", "WeekNumbers=\"False\"", "TabOrder=\"3\"", "ScrollBars=\"ssNone\"",
        "Items.Text=\"ОСАГО&#13;&#10;КАСКО\"", "Kind=\"bkOK\"", "Date=\"45292\""})
    EXPECT_NE(written.find(kept), std::string::npos) << kept;
  EXPECT_EQ(Dump(*ReadReport(written)), Dump(*model));

  // Controls belong in dialog pages and nowhere else: one in a band is kept and named, not placed.
  auto stray = ReadReport(
      R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport><TfrxReportPage Name="Page1"><TfrxMasterData Name="M" Height="20"><TfrxEditControl Name="E" Text="x"/></TfrxMasterData></TfrxReportPage><TfrxDialogPage Name="D"><TfrxMemoView Name="V" Text="y"/></TfrxDialogPage></TfrxReport>)");
  EXPECT_EQ(stray->Notices, (std::vector<String>{u"Объект «E» (TfrxEditControl) не поддерживается и не напечатан",
                                                 u"Объект «V» (TfrxMemoView) не поддерживается и не напечатан"}));
}

TEST_F(DialogPage, WithoutADisplayTheStoredValuesReachTheScript) {
  EXPECT_TRUE(RunDialogPages(script, TDialogMode::Stored));
  EXPECT_EQ(
      Text(
          u"Edit1.Text + '|' + DateToStr(DateEdit1.Date) + '|' + ComboBox1.Text + '|' + IntToStr(ComboBox1.ItemIndex)"),
      u"|01.01.2024|ОСАГО|0");
  EXPECT_EQ(Text(u"ComboBox1.Items.Count"), u"3") << "the page's OnShow ran";
  EXPECT_EQ(Text(u"IIF(CheckBox1.Checked, 'да', 'нет') + IIF(RadioButton1.Checked, ' по номеру', ' по дате')"),
            u"нет по номеру");
  EXPECT_EQ(Text(u"Memo1.Lines.Text + '/' + Memo1.Text"), u"Примечание/Примечание");
  EXPECT_EQ(Text(u"ListBox1.Text + '/' + IntToStr(ListBox1.Items.Count)"), u"Санкт-Петербург/3");
  EXPECT_EQ(Text(u"DialogPage1.ModalResult"), u"1");
}

// The component writes a date edit's Date and Time each as a whole date-time, with a decimal comma
// on a Russian Windows: the date is the whole days of one, the time the fraction of the other.
TEST_F(DialogPage, DateEditsReadTheWholeDateTimeTheComponentWrites) {
  auto dates = ReadReport(Fixture("dialog-dates.fr3"));
  TFr3Script s(*dates, engine, u"Отчет на дату.fr3");
  s.StartReport();
  EXPECT_TRUE(RunDialogPages(s, TDialogMode::Stored));
  EXPECT_EQ(VarToStr(s.Evaluate(u"DateToStr(DateEdit1.Date) + ' ' + TimeToStr(TimeEdit1.Time)")), u"01.04.2012 18:00:00");
  EXPECT_EQ(VarToStr(s.Evaluate(u"TimeToStr(DateEdit1.Time) + ' ' + DateToStr(TimeEdit1.Date)")), u"12:00:00 01.04.2012");
  // Written back as read, with a dot.
  const std::string written = WriteReport(*dates);
  EXPECT_NE(written.find("Date=\"41000.5\" Time=\"41000.5\""), std::string::npos) << written;
  EXPECT_NE(written.find("Time=\"41000.75\""), std::string::npos) << written;
  EXPECT_EQ(Dump(*ReadReport(written)), Dump(*dates));
  // A date past the calendar is still refused.
  for (const char* bad : {"Time=\"3000000\"", "Time=\"-700000\""}) {
    std::string text = Fixture("dialog-dates.fr3");
    text.replace(text.find("Time=\"41000,75\""), std::string("Time=\"41000,75\"").size(), bad);
    EXPECT_THROW(ReadReport(text), EfrxError) << bad;
  }
}

TEST_F(DialogPage, TheUsersValuesReachTheScriptAndItsHandlersRun) {
  vcl::TUiScript ui;
  // OK with no insurer: the handler says so and keeps the window open; then the user fills it in.
  ui.OnModal([](TCustomForm& form) {
    EXPECT_EQ(form.Caption(), u"Реестр договоров: параметры");
    Find<TButton>(form, u"btnOk")->Click();
  });
  ui.OnModal([&](TCustomForm& form) {
    EXPECT_EQ(engine.messages, std::vector<String>{u"Укажите страхователя"});
    Find<TEdit>(form, u"Edit1")->SetText(u"ООО «Ромашка»");
    Find<TCheckBox>(form, u"CheckBox1")->Click();
    EXPECT_EQ(Find<TLabel>(form, u"Label3")->Caption(), u"Только действующие договоры") << "the box's OnClick ran";
    Find<TComboBox>(form, u"ComboBox1")->SetItemIndex(2);
    Find<TRadioButton>(form, u"RadioButton2")->Click();
    Find<TListBox>(form, u"ListBox1")->SetItemIndex(2);
    Find<TButton>(form, u"btnOk")->Click();
  });
  EXPECT_TRUE(RunDialogPages(script, TDialogMode::Show));
  EXPECT_EQ(ui.PendingSteps(), 0);
  EXPECT_EQ(Text(u"Edit1.Text + '|' + ComboBox1.Text + '|' + Label3.Caption"),
            u"ООО «Ромашка»|Имущество|Только действующие договоры");
  EXPECT_EQ(Text(u"IIF(CheckBox1.Checked, 'да', 'нет') + IIF(RadioButton1.Checked, ' по номеру', ' по дате')"),
            u"да по дате");
  EXPECT_EQ(Text(u"ListBox1.Text"), u"Казань");
  Variant asked;
  ASSERT_TRUE(script.Script().GetGlobal(u"Asked", asked));
  EXPECT_EQ(asked.AsInteger(), 2);
}

TEST_F(DialogPage, CancelStopsTheReportAndAFailingHandlerEndsIt) {
  {
    vcl::TUiScript ui;
    ui.OnModal([](TCustomForm& form) { Find<TButton>(form, u"btnCancel")->Click(); });
    EXPECT_FALSE(RunDialogPages(script, TDialogMode::Show));
  }
  {
    vcl::TUiScript ui;
    ui.OnModal([](TCustomForm& form) { form.Close(); });  // the window's own close box
    EXPECT_FALSE(RunDialogPages(script, TDialogMode::Show));
  }
  {
    // A picture button's kind gives the caption and result its author left out.
    auto bare = ReadReport(
        R"(<?xml version="1.0" encoding="utf-8"?><TfrxReport><TfrxDialogPage Name="D"><TfrxEditControl Name="Second" TabOrder="1" Width="50" Height="20"/><TfrxEditControl Name="First" TabOrder="0" Width="50" Height="20"/><TfrxBitBtnControl Name="B" Kind="bkCancel" TabOrder="2"/><TfrxDateEditControl Name="T" Kind="dtkTime" Time="0.5"/></TfrxDialogPage></TfrxReport>)");
    TFr3Script s(*bare, engine, u"Без сценария.fr3");
    vcl::TUiScript ui;
    ui.OnModal([](TCustomForm& form) {
      EXPECT_EQ(form.Caption(), u"Параметры отчета");
      EXPECT_EQ(form.ClassName(), u"TfrxDialogForm");
      EXPECT_EQ(Find<TButton>(form, u"B")->Caption(), u"Отмена");
      // The template's tab order, not the file's: the keyboard starts at the first in it.
      EXPECT_EQ(form.ActiveControl(), Find<TEdit>(form, u"First"));
      EXPECT_EQ(form.TabList().at(1), Find<TEdit>(form, u"Second"));
      EXPECT_EQ(Find<TcxTimeEdit>(form, u"T")->Text(), u"12:00:00") << "a date edit of the time kind edits the time";
      Find<TButton>(form, u"B")->Click();
    });
    EXPECT_FALSE(RunDialogPages(s, TDialogMode::Show));
    EXPECT_TRUE(WriteReport(*bare).find("Caption") == std::string::npos)
        << "showing a page leaves the template as it was";
  }
  // A handler that fails closes the window; the report stops with the script's message.
  model->ScriptText =
      u"procedure DialogPage1OnShow(Sender: TfrxComponent); begin end;\n"
      u"procedure CheckBox1OnClick(Sender: TfrxComponent); begin end;\n"
      u"procedure MasterData1OnBeforePrint(Sender: TfrxComponent); begin end;\n"
      u"procedure btnOkOnClick(Sender: TfrxComponent);\nbegin\n  Edit1.Text := IntToStr(1 div 0);\nend;\nbegin end.";
  TFr3Script failing(*model, engine, u"Реестр.fr3");
  failing.StartReport();
  vcl::TUiScript ui;
  ui.OnModal([](TCustomForm& form) { Find<TButton>(form, u"btnOk")->Click(); });
  try {
    RunDialogPages(failing, TDialogMode::Show);
    ADD_FAILURE() << "the report went on";
  } catch (const EfrxError& e) {
    EXPECT_NE(e.Message().find(u"Ошибка в сценарии отчета «Реестр.fr3», строка 6"), String::npos)
        << rtl::StringToUtf8(e.Message());
  }
  EXPECT_EQ(ui.PendingSteps(), 0);
}

}  // namespace

}  // namespace frx::fr3::dialog_test
