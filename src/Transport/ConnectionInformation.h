#pragma once
// The record of the logon session. The connection-manager store fills it at logon; every other
// store, the remote message and the crypto operator receive a pointer to it.

#include "Platform/Rtl/Strings.h"

#include <cstdint>

struct TConnectionInformation {
  // First field: the stores read the logged-on user's id from the start of the record.
  double UserID = 0;
  double BranchID = 0;
  double SystemDelimiterID = 0;
  double SiteID = 0;
  // Language id chosen at logon.
  double Language = 1;
  bool SiteAdministrator = false;
  bool SystemAdministrator = false;

  // Crypto session state, kept by the crypto operator: its busy flag, the opened key container
  // (provider handle, 0 = none) and the imported session key (key handle).
  bool Busy = false;
  std::uintptr_t Provider = 0;
  std::uintptr_t SessionKey = 0;

  // "PIN" of the Connect answer; empty = not connected.
  String SessionId;
  // Local IPv4 addresses, comma-separated, and the adapters' MAC addresses.
  String Address;
  String MacAddress;
  // The user name (distinguished name) of the logon.
  String ConnectName;
  String ServerName;
  // Subject to look the certificate up by.
  String Certificate;
  // 0 certificate and secure channel, 2 certificate without it, 3 password only.
  int ConnectType = 3;
  // Serial bytes of the certificate found (least significant first), the same as upper-case hex
  // (last byte first), and the serials the server allows.
  AnsiString CertSerial;
  AnsiString CertSerialHex;
  AnsiString AllowedSerials;
};

