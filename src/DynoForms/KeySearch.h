#pragma once
// The conditions of a search request (`TClientStoreDynoforms::GetTableData`): for a field F,
// F + "_Search_Type" is the kind of condition, F + "_Search_Data_Type" the kind of value and
// F + "_Search_Value" the value; "Search_In_Table_ID" names the table searched.

#include "Platform/Rtl/Strings.h"

class TPacker;

namespace dynoforms {

// Kinds of condition ("_Search_Type").
inline constexpr int kSearchEqual = 0;
// The value is a list of keys joined with ",".
inline constexpr int kSearchInList = 4;

// Kinds of value ("_Search_Data_Type").
inline constexpr int kSearchDataText = 1;
inline constexpr int kSearchDataNumber = 6;

inline constexpr char16_t kSearchInTableId[] = u"Search_In_Table_ID";

// F equals a number or key. With key 0 the answer has no row but all the table's columns.
void AddKeyCondition(TPacker& packet, const String& field, double value);
// The same with the two codes written as doubles, as the system-trigger window's roles search
// has always sent them; the servers read either.
void AddKeyConditionDoubleCodes(TPacker& packet, const String& field, double value);
// The table searched, then its condition "field equals value".
void AddKeySearch(TPacker& packet, double tableId, const String& field, double value);
// F is one of the keys of a list joined with ",".
void AddKeyListCondition(TPacker& packet, const String& field, const String& list);
// Any other condition whose value travels as text.
void AddTextCondition(TPacker& packet, const String& field, int searchType, int dataType, const String& value);

}  // namespace dynoforms
