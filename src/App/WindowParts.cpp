#include "App/WindowParts.h"

#include "Platform/Db/Fields.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"

namespace app {

void DefineFieldChoice(TdxMemData* table) {
  auto* id = new TFloatField(table);
  id->SetFieldName(u"Table_Field_ID");
  id->SetDataSet(table);
  auto* name = new TStringField(table);
  name->SetFieldName(u"Field_Name");
  name->SetSize(32);
  name->SetDataSet(table);
  auto* caption = new TStringField(table);
  caption->SetFieldName(u"Field_Caption");
  caption->SetSize(255);
  caption->SetDataSet(table);
  table->Open();
  if (dmMain == nullptr || dmMain->mddirTABLES_FIELDS == nullptr) return;
  for (TField* f : {static_cast<TField*>(name), static_cast<TField*>(caption)})
    if (TField* heading = dmMain->mddirTABLES_FIELDS->FindField(f->FieldName())) f->SetDisplayLabel(heading->DisplayLabel());
}

}  // namespace app
