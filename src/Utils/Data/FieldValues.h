#pragma once
// Reading a column of a row without caring whether the column is there, is null, or holds its value
// as a number, a boolean or text: what servers, template files and memory tables give varies.

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/Variant.h"

namespace utils {

// A number: 0 for a missing column, a null and a value that is no number. Text is read with ","
// or "." as decimal separator, blanks around it ignored; a boolean is 1 or 0.
double FieldNumber(const TField* field);
double FieldNumber(const TDataSet* dataSet, const String& name);

// Yes or no: a boolean as it is; text that is "1" or "True" (any case, blanks around it ignored);
// any other value a number other than 0. A missing column, a null and an unreadable value are no.
bool FieldTrue(const TField* field);
bool FieldTrue(const TDataSet* dataSet, const String& name);
// The same rule for a value read without its field.
bool ValueTrue(const Variant& value);

// The text of a column: empty for a missing column and a null.
String FieldText(const TField* field);
String FieldText(const TDataSet* dataSet, const String& name);

}  // namespace utils
