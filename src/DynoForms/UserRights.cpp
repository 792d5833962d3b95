#include "DynoForms/UserRights.h"

#include "DynoForms/DirectoryCache.h"
#include "DynoForms/KeySearch.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/RightsChecks.h"
#include "Utils/Packet/Packer.h"

namespace dynoforms {

double DescribedTableId(TComponent* owner, const String& tableName) {
  auto* tables = dynamic_cast<TDataSet*>(owner->FindComponent(u"mddirTABLES"));
  if (tables == nullptr || !tables->Active()) return 0;
  const Variant id = tables->Lookup(u"TABLE_NAME", Variant(tableName), u"TABLE_ID");
  return id.IsNull() || id.IsEmpty() ? 0 : id.AsDouble();
}

bool LoadUserRights(TComponent* dm, double userId, const TGetTableData& getTableData) {
  auto id = [dm](const char16_t* name) { return DescribedTableId(dm, name); };
  TPacker packet(nullptr);
  TdxMemData* roles = FindOrCreateTable(dm, u"mdUserRoles");

  AddKeySearch(packet, id(u"USERS_ROLES"), u"User_ID", userId);
  if (!getTableData(packet, roles)) return false;

  packet.AddDouble(u"Sub_Table_ID", id(u"ROLES"));
  packet.AddDouble(u"Sub_Sub_Table_ID", id(u"ROLES_ACTIONS"));
  packet.AddDouble(u"FORM_MODE", 1);
  if (!getTableData(packet, FindOrCreateTable(dm, u"mdUserRolesActions"))) return false;

  packet.AddDouble(u"Sub_Sub_Table_ID", id(u"ROLES_MENU_ACCESS"));
  if (!getTableData(packet, FindOrCreateTable(dm, u"mdUserRolesMenuAccess"))) return false;

  String roleList;
  if (roles->Active()) {
    for (roles->First(); !roles->Eof(); roles->Next())
      roleList += (roleList.empty() ? u" " : u",") + roles->FieldByName(u"Role_ID")->AsString();
  }
  if (roleList.empty()) roleList = u"0";

  packet.Clear();
  packet.AddDouble(kSearchInTableId, id(u"ROLES_ACTIONS"));
  AddKeyListCondition(packet, u"Role_ID", roleList);
  packet.AddDouble(u"Sub_Table_ID", id(u"ROLES_ACTIONS_FIELDS"));
  if (!getTableData(packet, FindOrCreateTable(dm, u"mdUserRolesActionsFields"))) return false;

  packet.AddDouble(u"Sub_Table_ID", id(u"ACCEPT_ACTION_CONDITIONS"));
  return getTableData(packet, FindOrCreateTable(dm, u"mdUserAcceptActionConditions"));
}

String SystemPictureFile(TComponent* owner, double pictureId, const String& folder, const TGetBlob& getBlob) {
  auto* pictures = dynamic_cast<TDataSet*>(owner->FindComponent(u"mddirSYSTEM_PICTURES"));
  // Another row's extension would name the file wrongly: an unknown picture has none.
  if (pictures == nullptr || !pictures->Active() || !pictures->Locate(u"System_Picture_ID", pictureId, {})) {
    WriteLog(u"Картинка не найдена", u"System_Picture_ID " + FloatToStr(pictureId), llWarning);
    return String();
  }
  const String ext = ExtractFileExt(pictures->FieldByName(u"File_Name")->AsString());
  const String fileName = folder + u"sp" + FloatToStr(pictureId) + ext;
  if (FileExists(fileName)) return fileName;

  // A user whose roles do not let her read the pictures gets her buttons without them, not a refusal.
  const double picturesTable = DescribedTableId(owner, u"SYSTEM_PICTURES");
  if (!UserMayAct(0, picturesTable)) return String();
  TPacker packet(nullptr);
  packet.AddDouble(u"Table_ID", picturesTable);
  packet.AddDouble(u"Key_Value", pictureId);
  packet.AddString(u"Blob_Field_Name", u"System_Picture_Body");
  if (!getBlob(packet)) return String();
  TMemoryStream stream;
  packet.SaveValueToStream(u"BLOB", stream);
  stream.SaveToFile(fileName);
  return fileName;
}

}  // namespace dynoforms
