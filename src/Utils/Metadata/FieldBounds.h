#pragma once
// The bounds the database description gives a field's values, from the last load of the description.

#include <optional>

// The least value of the field (MIN_VALUE of its description), none when it has none.
std::optional<double> GetFieldMinValue(double fieldId);
