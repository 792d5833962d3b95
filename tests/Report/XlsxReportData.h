/*
 * Builds a small data module in memory, which the spreadsheet tests fill templates from and list
 * in the template window. The constructor of TReportData creates four tables through AddTable and
 * fills three of them through AddRecord; the module is passed as owner of the tables, and the raw
 * pointers beside it are shortcuts to them. A table gets its fields before it is opened, and
 * records come after that. Tests rely on the order of tables, fields and records, so changing it
 * changes their expected rows and list positions.
 */
#pragma once
// A report's data module for the spreadsheet tests: a one-record form, a table of services, a table
// of payments and an empty table, with Russian texts.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

namespace xlsx_test {

inline TdxMemData* AddTable(TComponent* owner, const String& name,
                            std::initializer_list<std::tuple<String, TFieldType, int>> fields) {
  auto* ds = new TdxMemData(owner);
  ds->SetName(name);
  for (const auto& [fieldName, type, size] : fields) {
    TField* f = db::CreateField(type, ds);
    f->SetFieldName(fieldName);
    // Size 0 leaves the field type's own size, as for numbers and dates.
    if (size > 0) f->SetSize(size);
    f->SetDataSet(ds);
  }
  ds->Open();
  return ds;
}

// Fields not named in the list are not assigned. Post completes the record, so the values have to
// be set between Append and Post.
inline void AddRecord(TDataSet* ds, std::initializer_list<std::pair<String, Variant>> values) {
  ds->Append();
  for (const auto& [name, value] : values) ds->FieldByName(name)->SetAsVariant(value);
  ds->Post();
}

struct TReportData {
  TDataModule Module;
  TdxMemData* Form;
  TdxMemData* Data;
  TdxMemData* Pays;
  TdxMemData* Empty;

  TReportData() {
    Module.SetName(u"frmReportFormForDynamicWork");
    Form = AddTable(&Module, u"FORM", {{u"CONTRACT_NUMBER", ftString, 20}, {u"HOLDER", ftString, 60},
                                       {u"AMOUNT", ftFloat, 0}, {u"SIGNED", ftDate, 0}});
    AddRecord(Form, {{u"CONTRACT_NUMBER", String(u"Д-2024/17")}, {u"HOLDER", String(u"Иванова Анна Сергеевна")},
                     {u"AMOUNT", 150000.5}, {u"SIGNED", Variant::FromDateTime(EncodeDate(2024, 3, 5))}});
    Data = AddTable(&Module, u"DATA", {{u"NAME", ftString, 40}, {u"SUM", ftFloat, 0}, {u"PAID", ftDateTime, 0},
                                       {u"NOTE", ftString, 40}});
    // A date counts whole days and a time is a fraction of a day, so the sum gives 10 January
    // 2024, 9:30.
    AddRecord(Data, {{u"NAME", String(u"Осмотр")}, {u"SUM", 1000.25},
                     {u"PAID", Variant::FromDateTime(EncodeDate(2024, 1, 10) + EncodeTime(9, 30, 0, 0))},
                     {u"NOTE", String(u"Выезд «за город»")}});
    // This record has no NOTE and its date has no time part, unlike its neighbours.
    AddRecord(Data, {{u"NAME", String(u"Ремонт")}, {u"SUM", 2500.0},
                     {u"PAID", Variant::FromDateTime(EncodeDate(2024, 2, 1))}});
    AddRecord(Data, {{u"NAME", String(u"Эвакуация")}, {u"SUM", 750.75},
                     {u"PAID", Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(18, 5, 0, 0))},
                     {u"NOTE", String(u"Ночь")}});
    Pays = AddTable(&Module, u"PAYS", {{u"NUM", ftInteger, 0}});
    AddRecord(Pays, {{u"NUM", 1}});
    AddRecord(Pays, {{u"NUM", 2}});
    // Opened without records, for the case of a table that has fields but no rows.
    Empty = AddTable(&Module, u"EMPTY", {{u"NAME", ftString, 10}});
  }
};

}  // namespace xlsx_test
