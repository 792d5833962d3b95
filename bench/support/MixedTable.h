#pragma once
// A table of ten fields of the common kinds (numbers, texts, dates, a flag, a wide text null in two
// rows of three), filled with as many records as asked: what the data-set benchmarks read and write.

#include "Utils/Data/MemData.h"

#include <cstdint>
#include <memory>

namespace bench {

inline std::unique_ptr<TdxMemData> MixedTable(int records) {
  auto ds = std::make_unique<TdxMemData>();
  const struct {
    const char16_t* name;
    TFieldType type;
    int size;
  } plans[] = {{u"ID", ftInteger, 0},    {u"NAME", ftString, 40}, {u"CODE", ftString, 10}, {u"SUM", ftFloat, 0},
               {u"RATE", ftCurrency, 0}, {u"WHEN", ftDateTime, 0}, {u"DAY", ftDate, 0},    {u"OK", ftBoolean, 0},
               {u"BIG", ftLargeint, 0},  {u"NOTE", ftWideString, 20}};
  for (const auto& p : plans) {
    TField* f = db::CreateField(p.type, ds.get());
    f->SetFieldName(p.name);
    if (p.size > 0) f->SetSize(p.size);
    f->SetDataSet(ds.get());
  }
  ds->Open();
  ds->DisableControls();
  for (int i = 0; i < records; ++i) {
    ds->Append();
    ds->Fields()->Fields(1)->SetAsInteger(i);
    ds->Fields()->Fields(2)->SetAsString(u"Страхователь номер " + IntToStr(i));
    ds->Fields()->Fields(3)->SetAsString(u"K" + IntToStr(i % 977));
    ds->Fields()->Fields(4)->SetAsFloat(i * 1.25);
    ds->Fields()->Fields(5)->SetAsFloat(i % 100 / 8.0);
    ds->Fields()->Fields(6)->SetAsDateTime(45000.5 + i % 365);
    ds->Fields()->Fields(7)->SetAsDateTime(45000 + i % 365);
    ds->Fields()->Fields(8)->SetAsBoolean(i % 2 == 0);
    ds->Fields()->Fields(9)->SetAsLargeInt(std::int64_t{i} * 1000003);
    if (i % 3 == 0) ds->Fields()->Fields(10)->SetAsString(u"примечание");
    ds->Post();
  }
  ds->EnableControls();
  return ds;
}

}  // namespace bench
