// A trigger's parameter dialog beyond the demo's: password and no-date parameters, the file size
// limit, the files an answer returns, and an answer that repeats the window's own state.

#include "MinderFixture.h"
#include "TriggerTables.h"

#include "Forms/ParameterButtonEditInfo.h"
#include "Forms/TriggerParameters.h"
#include "Platform/Cx/cxComponentDump.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"
#include "Utils/Data/MemDataFast.h"

#include <fstream>

namespace {

using namespace minder_test;

class MinderTriggerParameters : public MinderFixture {
 protected:
  void SetUp() override {
    MinderFixture::SetUp();
    AddTrigger(500, u"Проверка параметров");
  }
  void AddTrigger(double id, const String& caption) { tables_.AddTrigger(id, caption); }
  void AddParameter(double trigger, const String& name, int type) { tables_.AddParameter(trigger, name, type); }
  std::filesystem::path File(const std::string& name, std::size_t size) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }

  TTriggerTables tables_;
};

TEST_F(MinderTriggerParameters, PasswordsNoDatesAndTheFileLimit) {
  AddParameter(500, u"user_pwd", 1);
  AddParameter(500, u"DATE_NULL", 3);
  AddParameter(500, u"SIGNED", 3);
  AddParameter(500, u"SCAN", 8);
  AddParameter(501, u"OTHER", 1);  // another trigger's
  const std::filesystem::path exact = File("exact.bin", 5000000);
  const std::filesystem::path over = File("over.bin", 5000001);

  AnsiString text;
  TPacker request(&text);
  ui_.OnModal([&](TCustomForm& dialog) {
    EXPECT_EQ(dynamic_cast<TcxTextEdit*>(dialog.FindComponent(u"edtuser_pwd"))->Properties()->EchoMode(), eemPassword);
    EXPECT_FALSE(dynamic_cast<TcxDateEdit*>(dialog.FindComponent(u"datDATE_NULL"))->Date() > 1) << "starts empty";
    EXPECT_GT(dynamic_cast<TcxDateEdit*>(dialog.FindComponent(u"datSIGNED"))->Date(), 1) << "starts with today";
    EXPECT_EQ(dialog.FindComponent(u"edtOTHER"), nullptr);
    auto* scan = dynamic_cast<TcxButtonEdit*>(dialog.FindComponent(u"bedSCAN"));
    ASSERT_NE(scan, nullptr);
    ui_.ChooseFile(rtl::Utf8ToString(over.string()));
    scan->Properties()->OnButtonClick(scan, 0);
    EXPECT_EQ(scan->Text(), u"") << "one byte over the limit is refused";
    EXPECT_EQ(ui_.Shown().back().Request.Caption, u"Ограничение");
    ui_.ChooseFile(rtl::Utf8ToString(exact.string()));
    scan->Properties()->OnButtonClick(scan, 0);
    EXPECT_EQ(scan->Text(), rtl::Utf8ToString(exact.string()));
    dynamic_cast<TcxTextEdit*>(dialog.FindComponent(u"edtuser_pwd"))->SetText(u"секрет");
    dialog.SetModalResult(mrOk);
  });
  ASSERT_TRUE(InputTriggerParameters(tables_.Triggers.get(), tables_.Parameters.get(), &request, 500));
  EXPECT_EQ(request.GetString(u"Parameter1.Value"), u"секрет");
  EXPECT_EQ(request.GetString(u"Parameter2.Name"), u"DATE_NULL");
  EXPECT_TRUE(request.IsEmpty(u"Parameter2.Value")) << "no date is sent as none";
  EXPECT_GT(request.GetDateTime(u"Parameter3.Value"), 1);
  EXPECT_EQ(request.GetAnsiString(u"Parameter4.Value").size(), 5000000u);
  EXPECT_EQ(request.GetString(u"Parameter4.File"), rtl::Utf8ToString(exact.string()));
  EXPECT_FALSE(request.Exists(u"Parameter5.Name"));

  // No parameters: no dialog; an unknown trigger: no call.
  AddTrigger(502, u"Без параметров");
  const std::size_t modal = ui_.PendingSteps();
  EXPECT_TRUE(InputTriggerParameters(tables_.Triggers.get(), tables_.Parameters.get(), &request, 502));
  EXPECT_EQ(ui_.PendingSteps(), modal);
  EXPECT_FALSE(InputTriggerParameters(tables_.Triggers.get(), tables_.Parameters.get(), &request, 999));
}

TEST_F(MinderTriggerParameters, ReturnedFilesGoWhereTheUserChose) {
  const std::filesystem::path chosen = folder_ / "chosen.txt";
  const std::filesystem::path elsewhere = folder_ / "elsewhere.txt";
  const auto answer = [&](const String& path) {
    auto text = std::make_shared<AnsiString>();
    auto packet = std::make_shared<TPacker>(text.get());
    packet->AddString(u"Parameter1.Name", u"ACT");
    packet->AddString(u"Parameter1.FILE", path);
    packet->AddBlob(u"Parameter1.VALUE", RawByteString("act"));
    return std::pair{text, packet};
  };
  AnsiString requestText;
  TPacker request(&requestText);
  request.AddString(u"Parameter1.Name", u"ACT");
  request.AddString(u"Parameter1.File", rtl::Utf8ToString(chosen.string()));

  // The path of this call's dialog: written without asking.
  auto [a, first] = answer(rtl::Utf8ToString(chosen.string()));
  EXPECT_TRUE(SaveTriggerFileParameters(first.get(), &request));
  EXPECT_TRUE(ui_.FileDialogs().empty());
  EXPECT_TRUE(std::filesystem::exists(chosen));

  // Any other path: offered under its bare name; cancelled, nothing is written.
  auto [b, second] = answer(u"/etc/cron.d/evil");
  ui_.ChooseFile(String());
  EXPECT_TRUE(SaveTriggerFileParameters(second.get(), &request));
  ASSERT_EQ(ui_.FileDialogs().size(), 1u);
  EXPECT_EQ(ui_.FileDialogs()[0].FileName, u"evil");
  EXPECT_FALSE(std::filesystem::exists("/etc/cron.d/evil"));
  auto [c, third] = answer(u"..\\..\\boot.ini");
  ui_.ChooseFile(rtl::Utf8ToString(elsewhere.string()));
  EXPECT_TRUE(SaveTriggerFileParameters(third.get(), &request));
  EXPECT_EQ(ui_.FileDialogs().back().FileName, u"boot.ini");
  EXPECT_TRUE(std::filesystem::exists(elsewhere));

  // A file that cannot be written: its message, and false.
  auto [d, fourth] = answer(rtl::Utf8ToString((folder_ / "no" / "such" / "dir.txt").string()));
  request.AddString(u"Parameter1.File", rtl::Utf8ToString((folder_ / "no" / "such" / "dir.txt").string()));
  EXPECT_FALSE(SaveTriggerFileParameters(fourth.get(), &request));
}

// The layout: every line of the dump without the editors' read-only colour and flag, which the
// record's own writing sets for link edits apart from the keys.
String Layout(const TComponent& form) {
  String out;
  const String dump = cx::DumpComponentTreeDetail(form);
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find(u'\n', start);
    if (end == String::npos) end = dump.size();
    String line = dump.substr(start, end - start);
    for (const char16_t* attribute : {u" color=", u" readonly="}) {
      const std::size_t at = line.find(attribute);
      if (at == String::npos) continue;
      const std::size_t stop = line.find(u' ', at + 1);
      line.erase(at, stop == String::npos ? String::npos : stop - at);
    }
    out += line + u"\n";
    start = end + 1;
  }
  return out;
}

TEST_F(MinderTriggerParameters, AnAnswerRepeatingTheWindowsStateChangesNothing) {
  Open(Request(demo::kContracts, 2001));
  TCustomForm* form = Docked(0);
  ASSERT_NE(form, nullptr);
  TChangesTracer* tracer = MinderOf(form)->ChangesTracer();
  AnsiString state;
  TPacker properties(&state);
  tracer->PutPropertiesToPacket(&properties);
  ASSERT_GT(properties.Count(), 0);
  const String before = Layout(*form);
  AnsiString echoed = properties.GetPacket();
  tracer->OnExecuteTrigger = [&](const AnsiString&, AnsiString& out) {
    out = echoed;
    return true;
  };
  ASSERT_TRUE(tracer->CheckTriggers(nullptr, 9));
  EXPECT_EQ(Layout(*form), before);
  EXPECT_EQ(MinderOf(form)->State().FormMode, 0);
}

TEST_F(MinderTriggerParameters, ATabLeftWithoutVisibleControlsIsHidden) {
  Open(Request(demo::kContracts, 2001));
  TCustomForm* form = Docked(0);
  ASSERT_NE(form, nullptr);
  auto* pages = dynamic_cast<TcxPageControl*>(form->FindComponent(u"pnlPageControl"));
  ASSERT_NE(pages, nullptr);
  ASSERT_GT(pages->PageCount(), 1);
  TcxTabSheet* last = pages->Pages(pages->PageCount() - 1);
  TChangesTracer* tracer = MinderOf(form)->ChangesTracer();
  AnsiString hide;
  TPacker answer(&hide);
  for (const auto& traced : tracer->Controls)
    for (TControl* c = traced->Control; c != nullptr; c = c->Parent())
      if (c == last) answer.AddInteger(traced->Control->Name().substr(3) + u".Visible", 0);
  ASSERT_GT(answer.Count(), 0);
  answer.GetPacket();
  tracer->OnExecuteTrigger = [&](const AnsiString&, AnsiString& out) {
    out = hide;
    return true;
  };
  ASSERT_TRUE(tracer->CheckTriggers(nullptr, 9));
  bool anyVisible = false;
  for (int i = 0; i < last->ControlCount(); ++i) anyVisible = anyVisible || last->Controls(i)->Visible();
  EXPECT_EQ(last->TabVisible(), anyVisible);
  EXPECT_TRUE(pages->Pages(0)->TabVisible());
}

}  // namespace
