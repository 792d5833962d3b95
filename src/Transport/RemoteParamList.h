#pragma once
// The connection parameters: which server to talk to ("ServerName", "ConnectHost", "ConnectPort")
// and how long a call may take ("ConnectTimeout", milliseconds). Names are compared exactly; a
// rewritten name moves to the end.

#include "Utils/Text/StringLists.h"

class TRemoteParamList {
 public:
  TRemoteParamList() = default;
  TRemoteParamList(const TRemoteParamList&) = delete;
  TRemoteParamList& operator=(const TRemoteParamList&) = delete;

  // The value under the name; empty when absent.
  String GetValue(const String& name) const;
  // Drops an earlier entry of the name, then appends name and value.
  void SetValue(const String& name, const String& value);
  // The first index whose name equals the name exactly, or -1.
  int IndexOf(const String& name) const;

  // Parallel lists: entry i of Names names entry i of Values.
  TStringListFast Values;
  TStringListFast Names;
};

// Names of the parameters.
inline constexpr const char16_t* kParamConnectTimeout = u"ConnectTimeout";
inline constexpr const char16_t* kParamServerName = u"ServerName";
inline constexpr const char16_t* kParamConnectHost = u"ConnectHost";
inline constexpr const char16_t* kParamConnectPort = u"ConnectPort";
// "ConnectTimeout" when the setting of that name is empty: ten minutes.
inline constexpr const char16_t* kDefaultConnectTimeout = u"600000";
