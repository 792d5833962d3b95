/*
 * Keeps parameters in two parallel lists searched from the front.
 */
#include "Transport/RemoteParamList.h"

String TRemoteParamList::GetValue(const String& name) const {
  const int i = IndexOf(name);
  return i < 0 ? String() : Values.Strings(i);
}

void TRemoteParamList::SetValue(const String& name, const String& value) {
  const int i = IndexOf(name);
  if (i >= 0) {
    // Both lists drop the same index, or later names would pair with the wrong values.
    Names.Delete(i);
    Values.Delete(i);
  }
  Names.Add(name);
  Values.Add(value);
}

int TRemoteParamList::IndexOf(const String& name) const {
  for (int i = 0; i < Names.Count(); ++i)
    if (Names.Strings(i) == name) return i;
  return -1;
}
