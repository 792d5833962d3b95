#pragma once
// The ".strg" file that carries a system trigger between installations. Tables and fields travel by
// name, so that a trigger written on one database reads on another whose ids differ; the window
// turns the names into ids and back through the metadata cache.

#include "Platform/Rtl/Strings.h"

#include <vector>

struct TSystemTriggerFileField {
  String FieldName;
  // Written for the reader's information only: fields are looked up in the trigger's own table.
  String TableName;
};

struct TSystemTriggerFileParameter {
  String Name;
  String Caption;
  double DataTypeId = 0;
  String TableName;
  String Sql;
};

struct TSystemTriggerFileData {
  String TableName;
  String TriggerName;
  String TriggerHeader;
  double TypeId = 0;
  double ButtonLocation = 0;
  String Body;
  String ButtonField;
  std::vector<TSystemTriggerFileField> InputCheckingFields;
  std::vector<TSystemTriggerFileParameter> Parameters;
};

namespace admin {

// The bytes of the file: the packet's text with CR LF after every line, the last one included, in
// the ANSI code page and without a byte-order mark.
AnsiString WriteSystemTriggerFile(const TSystemTriggerFileData& data);

// Reads the bytes of a file. A text that is no packet raises the packet's error before anything is
// returned. Missing entries read as empty text or 0; numbering of the fields and the parameters
// stops at the first missing number. The body's line ends are CR LF whatever the file held (XML
// tools turn them into LF).
TSystemTriggerFileData ReadSystemTriggerFile(const AnsiString& bytes);
// The same read through the packet's own reader, which takes a text in any form the packet takes;
// the reader above takes the writer's own form without it, and gives what this one gives.
TSystemTriggerFileData ReadSystemTriggerFileByPacket(const AnsiString& bytes);

// The file name proposed for a trigger: "CONTRACTS.Check.8.strg", the trigger name left out when
// it is empty.
String SystemTriggerFileName(const String& tableName, const String& triggerName, int typeId);

}  // namespace admin
