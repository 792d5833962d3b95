#pragma once
// What the dynamic-forms store loads through its own GetTableData and GetBlob: the logged-on user's
// roles and rights into the main data module, and the system pictures into their file cache.

#include "Platform/Rtl/Strings.h"

#include <functional>

class TComponent;
class TPacker;
class TdxMemData;

namespace dynoforms {

using TGetTableData = std::function<bool(TPacker& packet, TdxMemData* dataSet)>;
using TGetBlob = std::function<bool(TPacker& packet)>;

// The "TABLE_ID" of the description's table of that name; 0 when the description lacks it.
double DescribedTableId(TComponent* owner, const String& tableName);

// Five requests: the user's roles, their actions, their menu access, the actions' fields and the
// accept conditions. The first failure ends the load with false; tables filled before keep their
// rows.
bool LoadUserRights(TComponent* dataModule, double userId, const TGetTableData& getTableData);

// The cached file of a system picture: folder + "sp" + the id + the extension of its file name.
// Fetched once and kept. Empty when the picture is not in the picture directory (logged) or could
// not be fetched.
String SystemPictureFile(TComponent* owner, double pictureId, const String& folder, const TGetBlob& getBlob);

}  // namespace dynoforms
