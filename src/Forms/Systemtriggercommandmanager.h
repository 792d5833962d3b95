#pragma once
// The client commands that a system trigger, or the server's answer to a save, returns in
// "SystemTriggerCommands": refresh a list, open a record, print a report, open a web address,
// show or hide trigger buttons and controls. Each failing command shows its own message; the
// others still run.

#include "Platform/Rtl/Strings.h"

#include <functional>
#include <vector>

class TComponent;
class TCustomMinder;
class TObject;

// Runs every command of the text in order: ";" and line breaks separate them.
void ExecuteSystemTriggerCommands(const String& commands, TCustomMinder* minder, TObject* sender);
// One command; the name is upper case, the arguments trimmed.
void ExecuteSystemTriggerCommand(const String& name, const std::vector<String>& arguments, TCustomMinder* minder,
                                 TComponent* sender);

namespace forms {

// The template a report is made from and the table it runs for (0 for none).
struct TReportTarget {
  double TemplateId = 0;
  double TableId = 0;
};

// The report runner: the target and the parameter-values text. The composition root connects the
// report windows; until then a command to print says that reports are not available.
using TGenerateReport = std::function<void(const TReportTarget& target, const String& parameterValues)>;
void SetGenerateReport(TGenerateReport runner);
void GenerateReport(const TReportTarget& target, const String& parameterValues);
inline constexpr const char16_t* kReportsUnavailable = u"Формирование отчетов в этой версии программы недоступно.";

// A web address a trigger asks to open: "http://" or "https://" only, "http://" put before an
// address without a scheme. Empty when the address is refused.
String CheckedWebAddress(const String& address);
inline constexpr const char16_t* kLinkRefused = u"Системный триггер передал адрес, который нельзя открыть: ";

}  // namespace forms
