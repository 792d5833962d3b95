// Inherited templates (ParentReport): read over their chain of parents, the child's objects, bands
// and properties replacing or extending the parent's by name, printed by the component from a file
// whose parents stand beside it; loops, folders in the name and parents not found are refused.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Report/frxClass.h"
#include "ReportTestSupport.h"
#include "VeskReportRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace report_test;

namespace inheritance_test {

namespace {

std::string FixtureRoot() {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  EXPECT_NE(root, nullptr);
  return std::string(root ? root : ".") + "/Report/inherited/";
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parents from a table of bodies by exact name; every name asked is noted.
struct TParents {
  std::map<String, std::string> Bodies;
  std::vector<String> Asked;
  frx::fr3::TParentTemplates Loader() {
    return [this](const String& name) -> std::optional<std::string> {
      Asked.push_back(name);
      const auto found = Bodies.find(name);
      if (found == Bodies.end()) return std::nullopt;
      return found->second;
    };
  }
};

std::string Inheriting(const std::string& parent, const std::string& inside = {}) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"" + parent + "\">" + inside + "</inherited>";
}

frx::fr3::TfrxCustomMemoView* Memo(const frx::fr3::TNode& node, std::u16string_view name) {
  for (const auto& c : node.Children) {
    if (auto* memo = dynamic_cast<frx::fr3::TfrxCustomMemoView*>(c.get()); memo != nullptr && memo->Name == name) return memo;
    if (auto* found = Memo(*c, name)) return found;
  }
  return nullptr;
}

}  // namespace

TEST(Fr3Inheritance, TheChildReplacesAndExtendsItsChainOfParentsByName) {
  TParents parents;
  parents.Bodies[u"Base.fr3"] = Bytes(FixtureRoot() + "Base.fr3");
  parents.Bodies[u"middle.fr3"] = Bytes(FixtureRoot() + "Middle.fr3");
  auto model = frx::fr3::ReadReport(Bytes(FixtureRoot() + "Child.fr3"), parents.Loader(), u"Child.fr3");
  EXPECT_EQ(parents.Asked, (std::vector<String>{u"middle.fr3", u"Base.fr3"}));
  EXPECT_EQ(model->ReportName, u"Реестр филиала");
  ASSERT_EQ(model->Pages().size(), 1u);
  const frx::fr3::TfrxReportPage& page = *model->Pages()[0];
  EXPECT_EQ(page.LeftMargin, 20) << "the child's property";
  EXPECT_EQ(page.RightMargin, 10) << "the parent's";
  std::vector<std::string> bands;
  for (const frx::fr3::TfrxBand* b : page.Bands()) bands.push_back(b->ElementName() + " " + rtl::StringToUtf8(b->Name));
  EXPECT_EQ(bands, (std::vector<std::string>{"TfrxReportTitle Header", "TfrxPageFooter Footer", "TfrxMasterData Rows"}));
  struct Case {
    const char16_t* name;
    const char16_t* text;
  } memos[] = {
      {u"Company", u"ООО «Страховой дом», филиал «Север»"},  // changed in the child
      {u"Caption", u"Реестр договоров"},                     // changed in the middle one
      {u"PageNo", u"Лист [Page#]"},                          // the base's as it was
      {u"Line", u"Строка [Line#]"},                          // added by the middle one
      {u"Branch", u"Север"},                                 // added by the child to the middle one's band
      {u"Address", u"Архангельск, пр. Троицкий, 1"},         // the base's object replaced by the child's
  };
  for (const Case& c : memos) {
    const frx::fr3::TfrxCustomMemoView* memo = Memo(*model, c.name);
    ASSERT_NE(memo, nullptr) << rtl::StringToUtf8(c.name);
    EXPECT_EQ(memo->Text, c.text) << rtl::StringToUtf8(c.name);
  }
  EXPECT_EQ(Memo(*model, u"Company")->Font.Style, 1) << "what the child did not change stays the parent's";
  // Saved, it is one template that needs no parent.
  const std::string written = frx::fr3::WriteReport(*model);
  EXPECT_EQ(written.find("ParentReport"), std::string::npos);
  EXPECT_EQ(frx::fr3::Dump(*frx::fr3::ReadReport(written)), frx::fr3::Dump(*model));
}

TEST(Fr3Inheritance, ItsFileIsPrintedWithTheParentsBesideIt) {
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  // A parent's name is a Windows file name: its letter case does not matter.
  ASSERT_TRUE(report->LoadFromFile(rtl::Utf8ToString(FixtureRoot() + "Child.fr3"), true));
  ASSERT_TRUE(report->PrepareReport());
  frx::TRecordingPainter painter;
  frx::PaintAll(report->PreviewPages()->Document(), painter);
  const auto pages = painter.PageTexts();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (std::vector<String>{u"ООО «Страховой дом», филиал «Север»", u"Реестр договоров", u"Строка 1", u"Север",
                                           u"Строка 2", u"Север", u"Архангельск, пр. Троицкий, 1", u"Лист 1"}));

  // The component's own loader comes first: a template from the server takes its parent there.
  auto* served = new TfrxReport(&module);
  TParents server;
  server.Bodies[u"middle.fr3"] = Inheriting("Base.fr3", "<inherited Name=\"Page1\"><inherited Name=\"Header\">"
                                                        "<inherited Name=\"Caption\" Text=\"С сервера\"/></inherited></inherited>");
  served->ParentTemplates = server.Loader();
  served->LoadFromFile(rtl::Utf8ToString(FixtureRoot() + "Child.fr3"), true);
  EXPECT_EQ(server.Asked, (std::vector<String>{u"middle.fr3", u"Base.fr3"})) << "the base was not on the server";
  EXPECT_EQ(Memo(*served->Model(), u"Caption")->Text, u"С сервера");
  EXPECT_EQ(Memo(*served->Model(), u"Line"), nullptr);
}

TEST(Fr3Inheritance, LoopsFoldersAndMissingParentsAreRefusedWithTheirReason) {
  TParents parents;
  parents.Bodies[u"A.fr3"] = Inheriting("B.fr3");
  parents.Bodies[u"B.fr3"] = Inheriting("A.fr3");
  parents.Bodies[u"Self.fr3"] = Inheriting("Self.fr3");
  parents.Bodies[u"Bad.fr3"] = "<TfrxReport><TfrxReportPage";
  parents.Bodies[u"Old.fr3"] = Template("");
  parents.Bodies[u"Nameless.fr3"] = "<inherited><TfrxReportPage Name=\"Page1\"/></inherited>";
  parents.Bodies[u"Plain.fr3"] = "<TfrxReport><TfrxReportPage Name=\"Page1\"/></TfrxReport>";
  // A child nested past the limit is refused before it is laid over its parent, not walked into.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<inherited Name=\"Page1\">";
  for (int i = 0; i < 100000; ++i) deep += "</inherited>";
  // A chain one longer than allowed.
  for (std::size_t i = 0; i <= frx::fr3::kMaxParents + 1; ++i)
    parents.Bodies[u"P" + IntToStr(static_cast<int>(i)) + u".fr3"] = Inheriting("P" + std::to_string(i + 1) + ".fr3");
  // Parents each well under the file limit that pass it together.
  const std::string padding = "<!--" + std::string(std::size_t{10} << 20, 'x') + "-->";
  for (int i = 0; i < 13; ++i)
    parents.Bodies[u"Big" + IntToStr(i) + u".fr3"] = Inheriting("Big" + std::to_string(i + 1) + ".fr3", padding);
  parents.Bodies[u"Big13.fr3"] = "<TfrxReport><TfrxReportPage Name=\"Page1\"/></TfrxReport>";
  struct Case {
    std::string body;
    const char16_t* name;
    const char16_t* message;
  } cases[] = {
      {Inheriting("../Base.fr3"), u"", u"родительский шаблон «../Base.fr3» указан с папкой"},
      {Inheriting("forms/Base.fr3"), u"", u"«forms/Base.fr3» указан с папкой"},
      {Inheriting("C:\\Отчеты\\Base.fr3"), u"", u"указан с папкой"},
      {Inheriting("C:Base.fr3"), u"", u"указан с папкой"},
      {Inheriting(""), u"", u"указан с папкой"},
      {Inheriting("A.fr3"), u"Child.fr3", u"шаблоны наследуют друг друга по кругу: Child.fr3 → A.fr3 → B.fr3 → A.fr3."},
      {Inheriting("a.FR3"), u"A.fr3", u"по кругу: A.fr3 → a.FR3."},
      {Inheriting("Self.fr3"), u"", u"по кругу: Self.fr3 → Self.fr3."},
      {Inheriting("Нет.fr3"), u"", u"родительский шаблон «Нет.fr3» не найден."},
      {Inheriting("Bad.fr3"), u"", u"родительский шаблон «Bad.fr3»: неверный XML"},
      {Inheriting("Old.fr3"), u"", u"родительский шаблон «Old.fr3»: Файл не является шаблоном отчета FastReport"},
      {Inheriting("Nameless.fr3"), u"", u"родительский шаблон «Nameless.fr3»: шаблон унаследован, но родительский шаблон"},
      {Inheriting("P0.fr3"), u"", u"цепочка родительских шаблонов длиннее 16."},
      {Inheriting("Big0.fr3"), u"", u"цепочка родительских шаблонов вместе с шаблоном больше 128 МБ (на «Big12.fr3»)."},
      {Inheriting("Plain.fr3", deep), u"", u"Шаблон отчета: элементы вложены глубже 64 уровней."},
  };
  for (const Case& c : cases) {
    try {
      frx::fr3::ReadReport(c.body, parents.Loader(), c.name);
      ADD_FAILURE() << c.body << " was read";
    } catch (const EfrxError& e) {
      EXPECT_NE(e.Message().find(c.message), String::npos) << c.body << "\n" << rtl::StringToUtf8(e.Message());
    }
  }
  // A folder in the name is refused before anything is asked for.
  parents.Asked.clear();
  EXPECT_THROW(frx::fr3::ReadReport(Inheriting("../../etc/passwd"), parents.Loader()), EfrxError);
  EXPECT_TRUE(parents.Asked.empty());
  // Without anywhere to take parents from, the reader names the parent it could not find.
  try {
    frx::fr3::ReadReport(Inheriting("Base.fr3"));
    ADD_FAILURE() << "read without its parent";
  } catch (const EfrxError& e) {
    EXPECT_EQ(e.Message(), u"Шаблон отчета: родительский шаблон «Base.fr3» не найден.");
  }
  // The component refuses it the same way from a file with no parent beside it.
  TempDir dir;
  std::ofstream(dir.Path("Alone.fr3")) << Inheriting("Base.fr3");
  TDataModule module(nullptr);
  auto* report = new TfrxReport(&module);
  EXPECT_THROW(report->LoadFromFile(rtl::Utf8ToString(dir.Path("Alone.fr3")), true), EfrxError);
}

}  // namespace inheritance_test

// A script error names the template of the chain whose script it is: a parent's script under the
// parent's name, also two levels up, and a child's own script under the child's.
TEST(VeskReport, AScriptErrorNamesTheTemplateThatHoldsTheScript) {
  const auto fr3 = [](const std::string& root, const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + root + " " + attributes + ">" + body + "</" + root + ">";
  };
  const std::string broken = "ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin&#13;&#10;  Memo1.Text := 'x' + ;&#13;&#10;end.\"";
  const std::string page = "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxReportTitle Name=\"T\" Top=\"0\" "
                           "Height=\"40\" Width=\"600\"><TfrxMemoView Name=\"Memo1\" Left=\"0\" Top=\"0\" Width=\"600\" Height=\"20\" "
                           "Text=\"Полис\"/></TfrxReportTitle></TfrxReportPage>";
  const std::string memo = "<inherited Name=\"Memo1\" Text=\"Дочерний\"/>";
  struct TCase {
    const char* name;
    std::string grand, parent, child;
    std::u16string holder;
  } cases[] = {
      {"the parent's", "", fr3("TfrxReport", "Version=\"6.0\" " + broken, page), fr3("inherited", "ParentReport=\"Основа.fr3\"", memo),
       u"«Основа.fr3»"},
      {"two levels up", fr3("TfrxReport", "Version=\"6.0\" " + broken, page), fr3("inherited", "ParentReport=\"Дед.fr3\"", memo),
       fr3("inherited", "ParentReport=\"Основа.fr3\"", memo), u"«Дед.fr3»"},
      {"the child's own", "", fr3("TfrxReport", "Version=\"6.0\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\"begin end.\"", page),
       fr3("inherited", "ParentReport=\"Основа.fr3\" " + broken, memo), u"«Полис.fr3»"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.grand.empty()) HostilePut(dir.Path("Дед.fr3"), c.grand);
    HostilePut(dir.Path("Основа.fr3"), c.parent);
    HostilePut(dir.Path("Полис.fr3"), c.child);
    const std::u16string expected = u"Ошибка в сценарии отчета " + c.holder + u", строка 2";

    TDataModule module(nullptr);
    auto* report = new TfrxReport(&module);
    report->LoadFromFile(rtl::Utf8ToString(dir.Path("Полис.fr3")));
    String message;
    try {
      report->PrepareReport();
    } catch (const Exception& e) {
      message = e.Message();
    }
    for (const String& n : report->Notices()) message += n;
    EXPECT_NE(message.find(expected), String::npos) << rtl::StringToUtf8(message);

    const TBoundedRun run = RunBounded(dir, {"render", dir.Path("Полис.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_TRUE(HostileHas(run.Err, expected)) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("t.pdf")));
  }
}
