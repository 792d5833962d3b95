// A stream read into a data set that already has fields of its own, of every kind: values of
// fields that differ in type or size are skipped, never copied past their slot.
#include "Utils/Data/MemDataStream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const struct {
    const char16_t* name;
    TFieldType type;
    int size;
  } plans[] = {{u"A", ftInteger, 0},    {u"B", ftString, 3},     {u"C", ftWideString, 2}, {u"D", ftFloat, 0},
               {u"E", ftBlob, 0},       {u"F", ftBCD, 0},        {u"G", ftTimeStamp, 0},  {u"H", ftExtended, 0},
               {u"I", ftDateTime, 0},   {u"J", ftAutoInc, 0},    {u"K", ftBoolean, 0},    {u"L", ftLargeint, 0},
               {u"M", ftGuid, 38},      {u"N", ftWideMemo, 0},   {u"O", ftShortint, 0},   {u"RECID", ftInteger, 0}};
  TdxMemData ds;
  delete ds.RecIdField();
  for (const auto& p : plans) {
    TField* f = db::CreateField(p.type, &ds);
    f->SetFieldName(p.name);
    if (p.size > 0) f->SetSize(p.size);
    f->SetDataSet(&ds);
  }
  ds.SetSortedField(u"B");
  TMemoryStream stream;
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  try {
    ds.LoadFromStream(stream);
  } catch (const Exception&) {
  }
  if (ds.IsLoading() || ds.ControlsDisabled() || !ds.Active()) std::abort();
  // Every value reads back through its field.
  for (ds.First(); !ds.Eof(); ds.Next())
    for (TField* f : *ds.Fields()) {
      try {
        (void)f->AsString();
      } catch (const Exception&) {
        // a stored date, time stamp or packed decimal that names no value
      }
    }
  return 0;
}
