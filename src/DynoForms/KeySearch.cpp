#include "DynoForms/KeySearch.h"

#include "Utils/Packet/Packer.h"

namespace dynoforms {

namespace {

void AddCodes(TPacker& packet, const String& field, int searchType, int dataType) {
  packet.AddInteger(field + u"_Search_Type", searchType);
  packet.AddInteger(field + u"_Search_Data_Type", dataType);
}

}  // namespace

void AddKeyCondition(TPacker& packet, const String& field, double value) {
  AddCodes(packet, field, kSearchEqual, kSearchDataNumber);
  packet.AddDouble(field + u"_Search_Value", value);
}

void AddKeyConditionDoubleCodes(TPacker& packet, const String& field, double value) {
  packet.AddDouble(field + u"_Search_Type", kSearchEqual);
  packet.AddDouble(field + u"_Search_Data_Type", kSearchDataNumber);
  packet.AddDouble(field + u"_Search_Value", value);
}

void AddKeySearch(TPacker& packet, double tableId, const String& field, double value) {
  packet.AddDouble(kSearchInTableId, tableId);
  AddKeyCondition(packet, field, value);
}

void AddKeyListCondition(TPacker& packet, const String& field, const String& list) {
  AddTextCondition(packet, field, kSearchInList, kSearchDataNumber, list);
}

void AddTextCondition(TPacker& packet, const String& field, int searchType, int dataType, const String& value) {
  AddCodes(packet, field, searchType, dataType);
  packet.AddString(field + u"_Search_Value", value);
}

}  // namespace dynoforms
