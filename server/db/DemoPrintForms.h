#pragma once
// The print bodies of the demo: the contract's policy as a print template and as a workbook
// template, and the registers of contracts and of insurance cases as print templates.

#include <string>

namespace serverdb::demo {

// The print template: the contract with its client's name and address, the premium in words and
// the insured objects.
std::string PolicyPrintTemplate();
// The contracts of a period grouped by kind of insurance, with sums a kind and in all.
std::string ContractRegisterPrintTemplate();
// The policy of one contract (the template's parameter CONTRACT), run by the report service.
std::string ContractPolicyPrintTemplate();
// The insurance cases registered in a period, landscape, with their sums.
std::string CaseRegisterPrintTemplate();
// An .xlsx workbook: the contract's fields from "FORM" and a row per insured object.
std::string PolicyWorkbook();

}  // namespace serverdb::demo
