// Readers and formatters whose cost grew with the square of a small input: each input of our own
// is read at two sizes, and the larger may cost about eight times the smaller, not sixty-four.
#include "App/ReportTool/ReportTool.h"
#include "Platform/Report/Fr3Model.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"
#include "ReportTestSupport.h"
#include "VeskReportRun.h"
#include "BoundedRun.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

using namespace report_test;

namespace linear_reading {

std::string LittleEndian32(std::size_t n) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

// A long string of the property stream (ANSI) with these bytes.
std::string StreamString(const std::string& bytes) { return "\x0C" + LittleEndian32(bytes.size()) + bytes; }

std::string ReportOf(const std::string& inside) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\">" + inside +
         "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"20\" "
         "Width=\"600\"/></TfrxReportPage></TfrxReport>";
}

}  // namespace linear_reading

using namespace linear_reading;

// A text of many Set."FIELD" over data sets whose names hold spaces, of many lengths: each place
// a name could start at is tried once, and a name with spaces is still found whole.
TEST(LinearReading, NamesWithSpacesAreLookedForOnceAtEachPlace) {
  auto prepare = [](std::size_t n) {
    const auto names = static_cast<std::size_t>(std::sqrt(static_cast<double>(n)));
    std::string items;
    for (std::size_t i = 1; i <= names; ++i) items += "<item DataSetName=\"Н " + std::string(i, 'z') + "\"/>";
    std::string text;
    for (std::size_t k = 0; k < n / 8; ++k) text += "+x.&#34;F&#34;";
    text += " Н zz.&#34;Сумма&#34;";
    auto model = std::shared_ptr<frx::fr3::TfrxReport>(frx::fr3::ReadReport(ReportOf(
        "<Datasets>" + items + "</Datasets>" + "<TfrxDataPage Name=\"Data\"/><TfrxReportPage Name=\"P\"><TfrxReportTitle Name=\"R\" Top=\"0\" "
        "Height=\"20\" Width=\"600\"><TfrxMemoView Name=\"M\" Left=\"0\" Top=\"0\" Width=\"600\" Height=\"20\" Text=\"" + text +
        "\"/></TfrxReportTitle></TfrxReportPage>")));
    return [model] {
      bool found = false;
      for (const reporttool::TTemplateDataSet& set : reporttool::TemplateDataSets(*model))
        found = found || (set.Name == u"Н zz" && set.Fields == std::vector<std::u16string>{u"Сумма"});
      EXPECT_TRUE(found);
    };
  };
  EXPECT_LT(EightfoldGrowth(prepare, 20000), kLinearGrowthBound);
}

// Strings of the property data nested in one another, each beginning with a space: each byte is
// looked at a bounded number of times, the item before them is read, and names read from the keys
// of data sets hold no more than the data itself.
TEST(LinearReading, NestedStringsOfThePropertyDataAreReadOnce) {
  auto nested = [](std::size_t n, const std::string& key) {
    std::string inner;
    for (std::size_t k = 0; k < n; ++k) {
      // A length whose bytes read =" would make the string round it an item.
      std::string payload = " " + inner;
      while (LittleEndian32(payload.size()).find("=\"") != std::string::npos) payload.insert(0, " ");
      inner = key + StreamString(payload);
    }
    return inner;
  };
  auto prepare = [&](std::size_t n) {
    auto model = std::shared_ptr<frx::fr3::TfrxReport>(frx::fr3::ReadReport(ReportOf("")));
    model->PropData = "\x08" "Datasets" + StreamString(" DataSetName=\"Polisy\"") + nested(n, "");
    return [model] {
      for (int repeat = 0; repeat < 10; ++repeat) EXPECT_EQ(model->DataSetNames(), std::vector<String>{u"Polisy"});
    };
  };
  EXPECT_LT(EightfoldGrowth(prepare, 4000), kLinearGrowthBound);

  auto model = frx::fr3::ReadReport(ReportOf(""));
  model->PropData = nested(3000, "\x0B" "DataSetName");
  std::size_t held = 0;
  for (const String& name : model->DataSetNames()) held += name.size();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, model->PropData.size());
}

// A child of many lists of variables over a parent of many variables: each list is merged into
// the parent's without copying it again, and what each names stands over the parent's.
TEST(LinearReading, ManyListsOfVariablesMergeOverAParentOnce) {
  auto prepare = [](std::size_t n) {
    std::string variables;
    for (std::size_t i = 0; i < n; ++i) variables += "<item Name=\"V" + std::to_string(i) + "\" Value=\"" + std::to_string(i) + "\"/>";
    const std::string parent = ReportOf("<Variables>" + variables + "</Variables>");
    std::string lists;
    for (std::size_t i = 0; i < n; i += 2) lists += "<Variables><item Name=\"V" + std::to_string(i) + "\" Value=\"'ребенок'\"/></Variables>";
    const std::string child = "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"p.fr3\">" + lists + "</inherited>";
    return [parent, child, n] {
      const frx::fr3::TParentTemplates parents = [&](const String&) -> std::optional<std::string> { return parent; };
      const auto model = frx::fr3::ReadReport(child, parents, u"c.fr3");
      const std::vector<frx::fr3::TVariableItem> read = model->Variables();
      ASSERT_EQ(read.size(), n);
      std::size_t overridden = 0;
      for (const frx::fr3::TVariableItem& v : read) overridden += v.Value == u"'ребенок'";
      EXPECT_EQ(overridden, (n + 1) / 2);
    };
  };
  EXPECT_LT(EightfoldGrowth(prepare, 400), kLinearGrowthBound);
}

// A number pattern of two hundred thousand zeros, in FormatFloat's form and in a hexadecimal's width, is
// padded at once: a row of such numbers prints in a moment, where one zero at a time took minutes.
TEST(LinearReading, ManyZerosOfANumberPatternArePaddedAtOnce) {
  const std::pair<const char*, std::function<String(std::size_t)>> formats[] = {
      {"FormatFloat", [](std::size_t n) { return FormatFloat(String(n, u'0'), 17.0); }},
      {"IntToHex", [](std::size_t n) { return IntToHex(0x11, static_cast<int>(n)); }},
  };
  for (const auto& [name, format] : formats) {
    SCOPED_TRACE(name);
    const bounded::TResult result = bounded::Run(
        [&format = format] {
          constexpr std::size_t kZeros = 200000;
          for (int row = 0; row < 20; ++row) {
            const String text = format(kZeros);
            if (text.size() != kZeros || text.find_first_not_of(u'0') != kZeros - 2) return std::string("wrong text");
          }
          return std::string("padded");
        },
        std::size_t{256} << 20, 20);
    EXPECT_EQ(result.End, bounded::TEnd::Returned) << bounded::Name(result.End);
    EXPECT_EQ(result.Message, "padded");
  }
}

// A total's caption of many [Value] under a group of a long name: the caption is counted before it
// is built and refused with the reason when it could not be printed, not built by moving its tail
// once for each.
TEST(VeskReport, ATotalCaptionOfManyValuesIsCountedBeforeItIsBuilt) {
  std::string caption;
  for (int i = 0; i < 20000; ++i) caption += "[Value]";
  std::string totals;
  for (int i = 0; i < 3; ++i) totals += "&lt;TfrxMemoView Name=&quot;T" + std::to_string(i) + "&quot; Text=&quot;" + caption + "&quot;/&gt;";
  const std::string group(100, 'G');
  const std::string fr3 =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\" ScriptLanguage=\"PascalScript\" ScriptText.Text=\""
      "procedure CrossOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  Cross1.AddValue(['Ann'], ['" + group +
      "', 2], [1500]);&#13;&#10;  Cross1.AddValue(['Ben'], ['" + group + "', 3], [1600]);&#13;&#10;end;&#13;&#10;begin&#13;&#10;end.\">"
      "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"120\" "
      "Width=\"700\"><TfrxCrossView Name=\"Cross1\" Left=\"0\" Top=\"0\" Width=\"300\" Height=\"90\" RowLevels=\"1\" ColumnLevels=\"2\" "
      "CellLevels=\"1\" OnBeforePrint=\"CrossOnBeforePrint\" Memos=\"&lt;cross&gt;&lt;columntotalmemos&gt;" + totals +
      "&lt;/columntotalmemos&gt;&lt;/cross&gt;\"/></TfrxReportTitle></TfrxReportPage></TfrxReport>";
  TempDir dir;
  HostilePut(dir.Path("t.fr3"), fr3);
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
  ASSERT_TRUE(run.InTime) << run.Err;
  EXPECT_EQ(run.Status, reporttool::kExitFailed) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, u"длиннее 1048576 символов")) << run.Err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path("t.pdf")));
}

namespace linear_reading {

// A gzip member of the bytes, made quickly (the tests' inputs are mostly spaces).
std::string GzipMember(const std::string& bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

const std::string kPolicyMemo =
    "<TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\"><TfrxReportTitle Name=\"T\" Top=\"0\" Height=\"20\" "
    "Width=\"600\"><TfrxMemoView Name=\"M\" Left=\"0\" Top=\"0\" Width=\"600\" Height=\"20\" Text=\"Полис страхования\"/>"
    "</TfrxReportTitle></TfrxReportPage>";

}  // namespace linear_reading

// Compressed parents count with the XML they inflate to: a chain of small files of much XML is
// refused at the chain's limit, without inflating the rest of it.
TEST(VeskReport, CompressedParentsCountWithWhatTheyInflateTo) {
  TempDir dir;
  const std::string spaces(50 << 20, ' ');
  for (int i = 1; i <= 3; ++i)
    HostilePut(dir.Path("p" + std::to_string(i) + ".fr3"),
               GzipMember("<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\"" +
                          (i < 3 ? " ParentReport=\"p" + std::to_string(i + 1) + ".fr3\"" : std::string()) + ">" + spaces + kPolicyMemo +
                          "</TfrxReport>"));
  ASSERT_LT(std::filesystem::file_size(dir.Path("p1.fr3")), 1u << 20);
  HostilePut(dir.Path("c.fr3"), "<?xml version=\"1.0\" encoding=\"utf-8\"?><inherited ParentReport=\"p1.fr3\"/>");
  const TBoundedRun run = RunBounded(dir, {"render", dir.Path("c.fr3"), "--pdf", dir.Path("c.pdf")}, 60);
  ASSERT_TRUE(run.InTime) << run.Err;
  EXPECT_EQ(run.Status, reporttool::kExitFailed) << run.Err;
  EXPECT_TRUE(HostileHas(run.Err, u"цепочка родительских шаблонов вместе с шаблоном больше 128 МБ (на «p3.fr3»)")) << run.Err;
}

// A compressed template of two gzip members is read whole, as gzip reads it; bytes after the last
// member are told; a damaged stream is refused with its reason in Russian.
TEST(VeskReport, CompressedTemplatesAreReadWholeOrTheRestIsTold) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport Version=\"6.0\">" + kPolicyMemo + "</TfrxReport>";
  const std::size_t half = xml.size() / 2;
  std::string damaged = GzipMember(xml);
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  damaged[damaged.size() / 2 + 1] = static_cast<char>(damaged[damaged.size() / 2 + 1] ^ 0x55);
  const struct {
    const char* what;
    std::string bytes;
    bool printed;
    std::u16string_view said;
  } cases[] = {
      {"two members", GzipMember(xml.substr(0, half)) + GzipMember(xml.substr(half)), true, {}},
      {"bytes after the member", GzipMember(xml) + "мусор", true, u"после сжатых данных 10 байт лишние, они не прочитаны"},
      {"a damaged stream", damaged, false, u"поврежденный сжатый шаблон: "},
      {"a stream cut short", GzipMember(xml).substr(0, 40), false, u"поврежденный сжатый шаблон: файл обрывается"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HostilePut(dir.Path("t.fr3"), c.bytes);
    const TBoundedRun run = RunBounded(dir, {"render", dir.Path("t.fr3"), "--pdf", dir.Path("t.pdf")}, 60);
    EXPECT_EQ(run.Status, c.printed ? 0 : reporttool::kExitFailed) << run.Err;
    if (!c.said.empty()) {
      EXPECT_TRUE(HostileHas(run.Err, c.said)) << run.Err;
    }
    // zlib's own words are not shown.
    for (const char* english : {"invalid", "incorrect", "header", "error"}) EXPECT_EQ(run.Err.find(english), std::string::npos) << run.Err;
    if (c.printed) {
      int status = 0;
      EXPECT_NE(Shell("pdftotext " + dir.Path("t.pdf") + " -", &status).find("Полис страхования"), std::string::npos);
    }
  }
}
