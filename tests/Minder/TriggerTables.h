#pragma once
// A trigger list and a parameter list in memory, shaped as the metadata delivers them: the
// parameter dialog reads its triggers from these.

#include "Platform/Db/Fields.h"
#include "Utils/Data/MemDataFast.h"

#include <initializer_list>
#include <memory>
#include <utility>

namespace minder_test {

struct TTriggerTables {
  TTriggerTables()
      : Triggers(Table({{u"System_Trigger_ID", ftFloat}, {u"System_Trigger", ftString}})),
        Parameters(Table({{u"System_Trigger_ID", ftFloat}, {u"Parameter_Name", ftString},
                          {u"Parameter_Caption", ftString}, {u"Data_Type_ID", ftFloat}, {u"Table_ID", ftFloat},
                          {u"SQL", ftString}})) {}

  static std::unique_ptr<TdxMemDataFast> Table(std::initializer_list<std::pair<const char16_t*, TFieldType>> columns) {
    auto table = std::make_unique<TdxMemDataFast>(nullptr);
    for (const auto& [name, type] : columns) {
      TField* f = db::CreateField(type, table.get());
      f->SetFieldName(name);
      if (type == ftString) f->SetSize(255);
      f->SetDataSet(table.get());
    }
    table->Open();
    return table;
  }
  void AddTrigger(double id, const String& caption) {
    Triggers->Append();
    Triggers->FieldByName(u"System_Trigger_ID")->SetAsFloat(id);
    Triggers->FieldByName(u"System_Trigger")->SetAsString(caption);
    Triggers->Post();
  }
  // A parameter captioned by its name; a table makes it a link to that table's records.
  void AddParameter(double trigger, const String& name, int type, double table = 0, const String& caption = {}) {
    Parameters->Append();
    Parameters->FieldByName(u"System_Trigger_ID")->SetAsFloat(trigger);
    Parameters->FieldByName(u"Parameter_Name")->SetAsString(name);
    Parameters->FieldByName(u"Parameter_Caption")->SetAsString(caption.empty() ? name : caption);
    Parameters->FieldByName(u"Data_Type_ID")->SetAsFloat(type);
    if (table != 0) Parameters->FieldByName(u"Table_ID")->SetAsFloat(table);
    Parameters->Post();
  }

  std::unique_ptr<TdxMemDataFast> Triggers;
  std::unique_ptr<TdxMemDataFast> Parameters;
};

}  // namespace minder_test
