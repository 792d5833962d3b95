// Saving a template: the local template file, the server rows and the roles. The rows go in one
// save request: the header as its main row, with the body, queries (their texts in their rows) and
// parameters of a format-version-2 template; deletes go before it, each on its own. Every request
// gets a packet of its own, so none carries the keys of the request before it.

#include "Reports/LM.h"
#include "Reports/LMInternal.h"

#include "Platform/Db/Fields.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Packet/Packer.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

AnsiString MakePacket(const std::function<void(TPacker&)>& fill) {
  AnsiString text;
  TPacker p(&text);
  p.AutoUpdate = false;
  fill(p);
  p.UpdatePacket();
  return text;
}

double AnswerId(AnsiString& answer) {
  TPacker p(&answer);
  return p.GetDouble(u"ID");
}

// The row's columns as a record packet writes them. Blob columns are left out: searches never
// carry their values, so sending them would blank what the server keeps; they travel on their own.
void PutRow(TDataSet* row, TPacker& p) {
  PutRecordToPacket(row, nullptr, &p, u"");
  for (int i = 0; i < row->FieldCount(); ++i) {
    TField* f = row->Fields()->Fields(i);
    if (f->IsBlob()) p.Delete(f->FieldName());
  }
}

bool Listed(const std::vector<String>& list, double id) {
  return std::find(list.begin(), list.end(), FloatToStr(id)) != list.end();
}

void SetFlag(TField* field, bool value) {
  if (field->DataType() == ftBoolean)
    field->SetAsBoolean(value);
  else
    field->SetAsInteger(value ? 1 : 0);
}

}  // namespace

using lm::FieldNumber;

bool TdmLM::SaveTemplate(double templateId) {
  try {
    WriteLocalFile();
  } catch (const Exception& e) {
    if (mdTemplate->State() == dsEdit || mdTemplate->State() == dsInsert) mdTemplate->Cancel();
    ShowMessage(e.Message());
  }
  const bool tables = SaveTemplateTables(templateId);
  const double rolesTable = GetTableID(u"TEMPLATES_ROLES");
  for (const String& entry : DeletedRoleIDs) {
    double key = 0;
    TryStrToFloatAnySeparator(entry, key);
    AnsiString text = MakePacket([&](TPacker& p) {
      p.AddDouble(u"Del_In_Table_Id", rolesTable);
      p.AddDouble(u"Template_Role_Id", key);
    });
    store_->DelTableRecord(text);
  }
  DeletedRoleIDs.clear();
  const bool roles = SaveRoles(templateId);
  return tables && roles;
}

void TdmLM::EditTemplateRow() {
  if (!mdTemplate->Active()) mdTemplate->Open();
  if (mdTemplate->IsEmpty())
    mdTemplate->Append();
  else
    mdTemplate->Edit();
  mdTemplate->FieldByName(u"SQLLastID")->SetAsFloat(SQLCounter);
  mdTemplate->FieldByName(u"ParameterLastID")->SetAsFloat(ParameterCounter);
  mdTemplate->FieldByName(u"ElementLastID")->SetAsFloat(ElementCounter);
}

void TdmLM::WriteLocalFile() {
  EditTemplateRow();
  auto streamOf = [](TdxMemData* table) {
    TMemoryStream s;
    table->SaveToStream(s);
    return lm::BytesOf(s);
  };
  mdTemplate->FieldByName(u"TemplateSQLs")->SetAsAnsiString(streamOf(mdTemplateSQLs));
  mdTemplate->FieldByName(u"TemplateParameters")->SetAsAnsiString(streamOf(mdTemplateParameters));
  auto fileOf = [this](const char16_t* ending) {
    TMemoryStream s;
    s.LoadFromFile(FileName + ending);
    return lm::BytesOf(s);
  };
  mdTemplate->FieldByName(u"XLSTemplate")->SetAsAnsiString(fileOf(u".xls"));
  mdTemplate->FieldByName(u"FRTemplate")->SetAsAnsiString(fileOf(u".fr3"));
  mdTemplate->FieldByName(u"PlaintextTemplate")->SetAsAnsiString(fileOf(u".jrxml"));
  mdTemplate->Post();
  mdTemplate->SaveToBinaryFile(FileName);
}

bool TdmLM::SaveTemplateTables(double templateId) {
  const bool rows = Version == u"2";
  const double sqlTable = GetTableID(u"LM_TEMPLATE_SQLS");
  const double parameterTable = GetTableID(u"LM_TEMPLATE_PARAMETERS");
  TdxMemData queries, parameters;
  TNewRows added;
  if (rows) {
    const std::set<double> currentQueries = CopyQueries(templateId);
    const std::set<double> currentParameters = CopyParameters(templateId);
    // A refused delete does not stop the save, as before; they go first so that a query deleted
    // and added again under its id is inserted after its old row has gone.
    SendDeletes(mdLM_TEMPLATE_PARAMETERS, u"PARAMETER_ID", u"LM_TEMPLATE_PARAMETER_ID", DeletedParameterIDs, parameterTable);
    SendDeletes(mdLM_TEMPLATE_SQLS, u"SQL_ID", u"LM_TEMPLATE_SQL_ID", DeletedSQLIDs, sqlTable);
    OutgoingQueries(queries, currentQueries, added);
    OutgoingParameters(parameters, currentParameters, added);
  }
  CopyHeader(templateId);
  AnsiString body;
  if (rows) {
    const int type = static_cast<int>(FieldNumber(mdLM_TEMPLATES->FieldByName(u"TEMPLATE_TYPE_ID")));
    TMemoryStream file;
    file.LoadFromFile(FileName + BodyEnding(type));
    body = lm::BytesOf(file);
  }
  // One save: the header as the main row with its body, the queries (their texts in their rows)
  // and the parameters as its data sets.
  AnsiString text = MakePacket([&](TPacker& p) {
    p.AddDouble(u"Set_In_Table_Id", GetTableID(u"LM_TEMPLATES"));
    PutRow(mdLM_TEMPLATES, p);
    p.Delete(u"Template_revision");
    if (!rows) return;
    p.AddBlob(u"TEMPLATE_BODY", body);
    int n = 0;
    const bool queriesSent = queries.Active() && !queries.IsEmpty();
    if (queriesSent) {
      PutDataSetToPacket(&queries, nullptr, &p, String(), false, n);
      p.AddDouble(u"Table" + IntToStr(n) + u".TableID", sqlTable);
      ++n;
    }
    if (parameters.Active() && !parameters.IsEmpty()) {
      PutDataSetToPacket(&parameters, nullptr, &p, String(), false, n);
      p.AddDouble(u"Table" + IntToStr(n) + u".TableID", parameterTable);
      // Parameters that name a query of this save by its temporary key.
      if (queriesSent && !added.boundParameters.empty()) p.AddInteger(u"Table" + IntToStr(n) + u".ParentTableAlias0", 0);
    }
  });
  if (!store_->SetTableRecords(text)) return false;
  return !rows || TakeNewKeys(templateId, added);
}

std::set<double> TdmLM::CopyQueries(double templateId) {
  std::set<double> current;
  TdxMemData* copies = mdLM_TEMPLATE_SQLS;
  int position = 0;
  for (mdTemplateSQLs->First(); !mdTemplateSQLs->Eof(); mdTemplateSQLs->Next()) {
    ++position;
    const double sqlId = mdTemplateSQLs->FieldByName(u"SQL_ID")->AsFloat();
    current.insert(sqlId);
    if (copies->Locate(u"SQL_ID", sqlId, {}))
      copies->Edit();
    else
      copies->Append();
    copies->FieldByName(u"SQL_ID")->SetAsFloat(sqlId);
    copies->FieldByName(u"SQL_ORDER")->SetAsInteger(position);
    copies->FieldByName(u"SQL_TYPE_ID")->SetAsInteger(StrToIntDef(mdTemplateSQLs->FieldByName(u"SQL_Type")->AsString(), 0) + 1);
    copies->FieldByName(u"MASTER_SQL_ID")->SetAsFloat(FieldNumber(mdTemplateSQLs->FieldByName(u"Master_ID")));
    copies->FieldByName(u"LM_TEMPLATE_ID")->SetAsFloat(templateId);
    copies->FieldByName(u"LINK_FIELD_NAME")->SetAsString(mdTemplateSQLs->FieldByName(u"Link_Field_Name")->AsString());
    copies->FieldByName(u"SQL_NAME")->SetAsString(mdTemplateSQLs->FieldByName(u"SQL_Name")->AsString());
    copies->FieldByName(u"MASTER_LINK_FIELD_NAME")
        ->SetAsString(mdTemplateSQLs->FieldByName(u"Master_Link_Field_Name")->AsString());
    copies->Post();
  }
  return current;
}

std::set<double> TdmLM::CopyParameters(double templateId) {
  std::set<double> current;
  TdxMemData* copies = mdLM_TEMPLATE_PARAMETERS;
  TdxMemData* params = mdTemplateParameters;
  for (params->First(); !params->Eof(); params->Next()) {
    const double parameterId = params->FieldByName(u"Parameter_ID")->AsFloat();
    current.insert(parameterId);
    if (copies->Locate(u"PARAMETER_ID", parameterId, {}))
      copies->Edit();
    else
      copies->Append();
    copies->FieldByName(u"PARAMETER_ID")->SetAsFloat(parameterId);
    copies->FieldByName(u"PARAMETER_TYPE_ID")->SetAsInteger(params->FieldByName(u"Parameter_Type")->AsInteger() + 1);
    const double sqlId = FieldNumber(params->FieldByName(u"SQL_ID"));
    copies->FieldByName(u"SQL_ID")->SetAsFloat(sqlId);
    if (mdLM_TEMPLATE_SQLS->Active() && mdLM_TEMPLATE_SQLS->Locate(u"SQL_ID", sqlId, {}))
      copies->FieldByName(u"LM_TEMPLATE_SQL_ID")->SetAsVariant(mdLM_TEMPLATE_SQLS->FieldByName(u"LM_TEMPLATE_SQL_ID")->AsVariant());
    copies->FieldByName(u"LM_TEMPLATE_ID")->SetAsFloat(templateId);
    copies->FieldByName(u"PARAMETER_CAPTION")->SetAsString(params->FieldByName(u"Parameter_Caption")->AsString());
    copies->FieldByName(u"PARAMETER_NAME")->SetAsString(params->FieldByName(u"Parameter_Name")->AsString());
    copies->FieldByName(u"FIELD_FORMAT")->SetAsString(params->FieldByName(u"Field_Format")->AsString());
    copies->FieldByName(u"DEFAULT_VALUE")->SetAsString(params->FieldByName(u"Default_Value")->AsString());
    const String directory = params->FieldByName(u"Directory")->AsString();
    copies->FieldByName(u"DIRECTORY_ID")->SetAsFloat(directory.empty() ? 0 : GetTableID(directory));
    copies->FieldByName(u"DIRECTORY_LIST_FIELDS")->SetAsString(params->FieldByName(u"Directory_List_Fields")->AsString());
    copies->FieldByName(u"SQL_KEY_FIELD")->SetAsString(params->FieldByName(u"SQL_Key_Field")->AsString());
    copies->FieldByName(u"SQL_DISPLAY_FIELDS")->SetAsString(params->FieldByName(u"SQL_Display_Fields")->AsString());
    SetFlag(copies->FieldByName(u"DONT_ASK_FROM_BROWSER_BOOL"),
            FieldNumber(params->FieldByName(u"Dont_Ask_From_Browser_Bool")) == 1);
    copies->Post();
  }
  return current;
}

void TdmLM::SendDeletes(TdxMemData* copies, const char16_t* idField, const char16_t* keyField,
                        const std::vector<String>& deleted, double table) {
  if (deleted.empty() || !copies->Active()) return;
  for (copies->First(); !copies->Eof(); copies->Next()) {
    if (!Listed(deleted, FieldNumber(copies->FieldByName(idField)))) continue;
    AnsiString text = MakePacket([&](TPacker& p) {
      p.AddDouble(u"Del_In_Table_Id", table);
      p.AddDouble(keyField, FieldNumber(copies->FieldByName(keyField)));
    });
    store_->DelTableRecord(text);
  }
}

void TdmLM::OutgoingQueries(TdxMemData& out, const std::set<double>& current, TNewRows& added) {
  TdxMemData* copies = mdLM_TEMPLATE_SQLS;
  // Copies the server never sent (a refused search) leave the data set out.
  if (!copies->Active()) return;
  OutgoingStructure(out, copies, u"BODY");
  TField* key = out.FieldByName(u"LM_TEMPLATE_SQL_ID");
  TField* body = out.FieldByName(u"BODY");
  for (copies->First(); !copies->Eof(); copies->Next()) {
    const double sqlId = FieldNumber(copies->FieldByName(u"SQL_ID"));
    if (current.count(sqlId) == 0) continue;
    out.Append();
    CopyOutgoingRow(copies, out);
    // A new row, or one deleted and added again under the same id, is inserted under a temporary
    // key that the parameters bound to it name.
    if (FieldNumber(key) <= 0 || Listed(DeletedSQLIDs, sqlId)) {
      key->SetAsFloat(-sqlId);
      added.queries[sqlId] = -sqlId;
    }
    body->Clear();
    if (mdTemplateSQLs->Locate(u"SQL_ID", sqlId, {})) {
      const AnsiString sql = ToUtf8AnsiString(FromUtf8OrAnsiString(mdTemplateSQLs->FieldByName(u"SQL")->AsAnsiString()));
      if (!sql.empty()) body->SetAsAnsiString(sql);
    }
    out.Post();
  }
}

void TdmLM::OutgoingParameters(TdxMemData& out, const std::set<double>& current, TNewRows& added) {
  TdxMemData* copies = mdLM_TEMPLATE_PARAMETERS;
  if (!copies->Active()) return;
  OutgoingStructure(out, copies, nullptr);
  TField* key = out.FieldByName(u"LM_TEMPLATE_PARAMETER_ID");
  TField* query = out.FieldByName(u"LM_TEMPLATE_SQL_ID");
  for (copies->First(); !copies->Eof(); copies->Next()) {
    const double parameterId = FieldNumber(copies->FieldByName(u"PARAMETER_ID"));
    if (current.count(parameterId) == 0) continue;
    out.Append();
    CopyOutgoingRow(copies, out);
    if (FieldNumber(key) <= 0 || Listed(DeletedParameterIDs, parameterId)) {
      key->Clear();
      added.parameters.insert(parameterId);
    }
    auto bound = added.queries.find(FieldNumber(copies->FieldByName(u"SQL_ID")));
    if (bound != added.queries.end()) {
      query->SetAsFloat(bound->second);
      added.boundParameters.insert(parameterId);
    }
    out.Post();
  }
}

void TdmLM::OutgoingStructure(TdxMemData& out, TdxMemData* copies, const char16_t* textColumn) {
  out.CreateFieldsFromDataSet(copies);
  // Searches never carry blob values: sending them would blank what the server keeps. Only the
  // query text column goes, filled from the query.
  for (int i = out.FieldCount() - 1; i > 0; --i) {
    TField* f = out.Fields()->Fields(i);
    if (f->IsBlob() && (textColumn == nullptr || !SameText(f->FieldName(), textColumn))) delete f;
  }
  if (textColumn != nullptr && out.FindField(textColumn) == nullptr) {
    TField* f = ::db::CreateField(ftBlob, &out);
    f->SetFieldName(textColumn);
    f->SetDataSet(&out);
  }
  out.Open();
}

void TdmLM::CopyOutgoingRow(TdxMemData* from, TdxMemData& to) {
  for (int i = 1; i < to.FieldCount(); ++i) {
    TField* target = to.Fields()->Fields(i);
    TField* source = from->FindField(target->FieldName());
    if (source == nullptr || source->IsNull() || target->IsBlob()) continue;
    target->SetAsVariant(source->AsVariant());
  }
}

bool TdmLM::TakeNewKeys(double templateId, const TNewRows& added) {
  // The answer names the main row's key only: the keys the server gave are read back.
  auto fetch = [&](TdxMemData& into, double table, const char16_t* idField, const char16_t* keyField) {
    std::map<double, double> keys;
    TPacker search(nullptr);
    BuildSearchPacket(search, templateId);
    search.AddDouble(u"Search_In_Table_ID", GetTableID(u"LM_TEMPLATES"));
    search.AddDouble(u"Sub_Table_ID", table);
    if (!GetTableData(search, &into)) return std::optional<std::map<double, double>>();
    TField* id = into.FindField(idField);
    TField* key = into.FindField(keyField);
    if (id == nullptr || key == nullptr) return std::optional<std::map<double, double>>();
    // A row whose delete was refused keeps its id beside the new row: the newer key wins.
    for (into.First(); !into.Eof(); into.Next()) {
      double& k = keys[FieldNumber(id)];
      k = std::max(k, FieldNumber(key));
    }
    return std::optional<std::map<double, double>>(std::move(keys));
  };
  auto apply = [](TdxMemData* copies, const char16_t* idField, const char16_t* keyField, double id, double key) {
    if (key <= 0 || !copies->Locate(idField, id, {})) return;
    copies->Edit();
    copies->FieldByName(keyField)->SetAsFloat(key);
    copies->Post();
  };
  if (!added.queries.empty()) {
    TdxMemData fetched;
    const auto keys = fetch(fetched, GetTableID(u"LM_TEMPLATE_SQLS"), u"SQL_ID", u"LM_TEMPLATE_SQL_ID");
    if (!keys) return false;
    for (const auto& [sqlId, temporary] : added.queries) {
      auto found = keys->find(sqlId);
      const double key = found == keys->end() ? 0 : found->second;
      apply(mdLM_TEMPLATE_SQLS, u"SQL_ID", u"LM_TEMPLATE_SQL_ID", sqlId, key);
      for (double parameterId : added.boundParameters)
        if (mdLM_TEMPLATE_PARAMETERS->Locate(u"PARAMETER_ID", parameterId, {}) &&
            FieldNumber(mdLM_TEMPLATE_PARAMETERS->FieldByName(u"SQL_ID")) == sqlId)
          apply(mdLM_TEMPLATE_PARAMETERS, u"PARAMETER_ID", u"LM_TEMPLATE_SQL_ID", parameterId, key);
    }
  }
  if (!added.parameters.empty()) {
    TdxMemData fetched;
    const auto keys = fetch(fetched, GetTableID(u"LM_TEMPLATE_PARAMETERS"), u"PARAMETER_ID", u"LM_TEMPLATE_PARAMETER_ID");
    if (!keys) return false;
    for (double parameterId : added.parameters) {
      auto found = keys->find(parameterId);
      apply(mdLM_TEMPLATE_PARAMETERS, u"PARAMETER_ID", u"LM_TEMPLATE_PARAMETER_ID", parameterId,
            found == keys->end() ? 0 : found->second);
    }
  }
  return true;
}

void TdmLM::CopyHeader(double templateId) {
  if (!mdLM_TEMPLATES->Active()) {
    TPacker search(nullptr);
    BuildSearchPacket(search, templateId);
    search.AddDouble(u"Search_In_Table_ID", GetTableID(u"LM_TEMPLATES"));
    GetTableData(search, mdLM_TEMPLATES);
  }
  TdxMemData* header = mdLM_TEMPLATES;
  const bool hasTemplate = mdTemplate->Active() && !mdTemplate->IsEmpty();
  auto value = [&](const char16_t* name) { return hasTemplate ? mdTemplate->FieldByName(name)->AsVariant() : Variant(Null); };
  if (header->IsEmpty())
    header->Append();
  else
    header->Edit();
  header->FieldByName(u"TEMPLATE_NAME")->SetAsString(hasTemplate ? mdTemplate->FieldByName(u"TemplateName")->AsString() : String());
  header->FieldByName(u"LM_TEMPLATE_ID")->SetAsInteger(static_cast<int>(templateId));
  if (TField* f = header->FindField(u"LIVE_TIME")) f->SetAsVariant(value(u"LiveTime"));
  if (TField* f = header->FindField(u"Template_Version")) f->SetAsString(Version == u"2" ? u"2" : u"1");
  if (TField* f = header->FindField(u"Template_Description")) f->SetAsString(Description);
  if (TField* f = header->FindField(u"TEMPLATE_TYPE_ID")) f->SetAsVariant(value(u"ExportFormat"));
  if (TField* f = header->FindField(lm::kRunOnceColumn)) {
    const Variant v = value(u"RunOnceForGroup");
    f->SetAsInteger(v.IsNull() ? 0 : static_cast<int>(v.AsDouble()));
  }
  header->FieldByName(u"TEMPLATE_CATEGORY_ID")->SetAsInteger(static_cast<int>(CategoryID));
  header->Post();
}

bool TdmLM::SaveRoles(double templateId) {
  TDataSetNotifyEvent kept = mdTemplateRoles->AfterPost;
  mdTemplateRoles->AfterPost = nullptr;
  struct Restore {
    TLMTable* table;
    TDataSetNotifyEvent handler;
    ~Restore() { table->AfterPost = handler; }
  } restore{mdTemplateRoles, kept};
  if (!mdTemplateRoles->Active()) return true;
  const double table = GetTableID(u"TEMPLATES_ROLES");
  TDataSet* roles = mdTemplateRoles;
  for (roles->First(); !roles->Eof(); roles->Next()) {
    roles->Edit();
    roles->FieldByName(u"LM_Template_Id")->SetAsFloat(templateId);
    roles->Post();
    AnsiString text = MakePacket([&](TPacker& p) {
      p.AddDouble(u"Set_In_Table_Id", table);
      p.AddDouble(u"Template_Role_Id", FieldNumber(roles->FieldByName(u"Template_Role_Id")));
      p.AddDouble(u"LM_Template_Id", templateId);
      p.AddDouble(u"Role_Id", FieldNumber(roles->FieldByName(u"Role_Id")));
    });
    if (!store_->SetTableRecords(text)) return false;
    const double key = AnswerId(text);
    roles->Edit();
    roles->FieldByName(u"Template_Role_Id")->SetAsFloat(key);
    roles->Post();
  }
  return true;
}
