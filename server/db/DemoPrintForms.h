#pragma once
// The bodies of the demo's table reports of contracts: the policy as a print template and as a
// workbook template.

#include <string>

namespace serverdb::demo {

// The print template: the contract with its client's name and address, the premium in words and
// the insured objects.
std::string PolicyPrintTemplate();
// An .xlsx workbook: the contract's fields from "FORM" and a row per insured object.
std::string PolicyWorkbook();

}  // namespace serverdb::demo
