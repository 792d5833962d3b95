#pragma once
// Tables inside parameter packets: "TableFormat", and for table N "Table<N>.Struct" (the structure
// string), "Table<N>.Data" (the data set's binary stream, or JSON rows) and "Table<N>.FocusedRow".
// Record packets carry the current row as one typed parameter per field. Where a packer is null,
// a temporary one over the packet text is used and its packet written back into the text.

#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

// Tables.
void PutDataSetToPacket(TDataSet* dataSet, AnsiString* packetText, TPacker* packer, const String& tableFormat,
                        bool closeAfter, int tableNumber);
// The binary form needs an in-memory data set.
void PutDataSetToPacketBinary(TdxCustomMemData* dataSet, TPacker* packer, bool closeAfter, int tableNumber);
void GetDataSetFromPacket(TPacker* packer, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);
void GetDataSetFromPacketText(AnsiString* packetText, TdxCustomMemData* dataSet, int tableNumber,
                              bool disableControls);
void GetDataSetFromPacketBinary(TPacker* packer, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);
// The same, all or nothing: a table that GetDataSetFromPacket would raise on, and one whose last
// record is cut short (which GetDataSetFromPacket takes as the stream's end), raises and leaves
// the data set as it was: its fields, records, state and position.
void GetDataSetFromPacketWhole(TPacker* packer, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);

// Structure strings: seven values per field, each followed by "$" (readers split on "|" when the
// text holds one). Sizes that no field can have raise "Invalid field size"; a column that should
// be a number and is not raises the conversion error.
String GetDataSetStructure(TDataSet* dataSet);
void CreateFieldsFromStructure(const String& structure, TDataSet* dataSet);
void ApplyStructureToFields(const String& structure, TDataSet* dataSet);

// Record packets.
void PutRecordToPacket(TDataSet* dataSet, AnsiString* packetText, TPacker* packer, const String& prefix);
// Finds the record by the key parameter (or appends one), fills it and posts it. On failure the
// pending edit or insert is cancelled, the cursor put back, and false returned; the after-scroll
// handler is restored in every case.
bool GetRecordFromPacket(TDataSet* dataSet, const String& keyField, TPacker* packer, const String& prefix);

// Blob bytes, moved without conversion.
void CopyStringToBuffer(RawByteString& source, void* buffer, bool clearSource);
void LoadBlobFieldFromString(const RawByteString& bytes, TBlobField* field);
RawByteString SaveBlobFieldToString(TBlobField* field);

// The JSON form, for readers outside the client.
void PutDataSetToPacketJson(TDataSet* dataSet, AnsiString* packetText, TPacker* packer, const String& tableFormat,
                            bool closeAfter, int tableNumber);
String GetDataSetJsonStructure(TDataSet* dataSet);
String GetDataSetJsonRows(TDataSet* dataSet, int tableNumber, const String& tableFormat);
int JsonDataTypeId(TFieldType type);
String JsonFieldValue(TField* field, TFieldType type);
// The client does not rebuild tables from the JSON form: the data set is emptied and the reader
// raises, rather than leave the previous rows looking like the reply.
void GetDataSetFromPacketJson(TPacker* packer, TdxCustomMemData* dataSet, int tableNumber, bool disableControls);

namespace utils {
inline constexpr char16_t kUnsupportedTableFormat[] = u"Неподдерживаемый формат таблицы: ";
// From this many stream bytes on, GetDataSetFromPacketWhole reads a table into a data set that holds
// no records once, into a table of its own; a smaller one, or one into a data set that holds
// records, is read past first and then straight into the data set.
inline constexpr std::int64_t kScratchTableFrom = 64 << 10;
// Fields a structure string may ask for, at most.
inline constexpr int kMaxStructureFields = 4096;
inline constexpr int kMaxStructureFieldSize = 65535;
}  // namespace utils
