#pragma once
// vesk-report: prints a template to PDF with data from CSV files and converts templates of our
// earlier form, from the command line. Each subcommand is one row of Commands().

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace frx::fr3 {
class TfrxReport;
}

namespace reporttool {

inline constexpr int kExitFailed = 1;  // the template, a data file or the output refused
inline constexpr int kExitUsage = 2;   // arguments the program does not understand

// A subcommand: its arguments after its name, its output and its messages (UTF-8).
using TRun = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct TCommand {
  std::string_view Name;
  std::string_view Synopsis;  // the arguments, as --help shows them
  std::string_view Purpose;   // one line of --help
  TRun Run;
};

std::span<const TCommand> Commands();

// The program's arguments without its own name; returns the exit status.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Sets report variables to text values: an existing variable of that name (in any letter case)
// gets the value, another is added. The value is stored as the string expression the component
// evaluates to that text.
void SetVariables(frx::fr3::TfrxReport& report, const std::vector<std::pair<std::u16string, std::u16string>>& values);

// The data sets a template reaches (its list, its bands' data sets, and those its expressions
// name as <Set."FIELD">), each with the fields its expressions name, in the order first met.
struct TTemplateDataSet {
  std::u16string Name;
  std::vector<std::u16string> Fields;
};
std::vector<TTemplateDataSet> TemplateDataSets(const frx::fr3::TfrxReport& report);

// What a converted template needs for the Windows clients to print it as it prints here: every
// data set its bands and expressions use in the report's list (expressions reach only the data
// sets listed), and each page's paper and margins written out even where they are the defaults.
void CompleteForWindowsClients(frx::fr3::TfrxReport& report);

}  // namespace reporttool
