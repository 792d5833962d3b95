#pragma once
// The ini file held in memory (TMemIniFile): sections and keys without regard to letter case, the
// file read at construction and written by UpdateFile, in UTF-8.

#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/DateUtils.h"

#include <vector>

class TMemIniFile : public TObject {
 public:
  // Reads the file when it exists; a missing file is an empty ini.
  explicit TMemIniFile(const String& fileName);
  ~TMemIniFile() override;
  String ClassName() const override { return u"TMemIniFile"; }

  const String& FileName() const { return fileName_; }

  // The value as written; the default when the key is missing.
  String ReadString(const String& section, const String& ident, const String& fallback) const;
  void WriteString(const String& section, const String& ident, const String& value);
  // Decimal or "0x" hexadecimal; the default when missing or not a number.
  int ReadInteger(const String& section, const String& ident, int fallback) const;
  void WriteInteger(const String& section, const String& ident, int value);
  bool ReadBool(const String& section, const String& ident, bool fallback) const;
  void WriteBool(const String& section, const String& ident, bool value);
  // Written with "." as the decimal separator; read with "." or ",".
  double ReadFloat(const String& section, const String& ident, double fallback) const;
  void WriteFloat(const String& section, const String& ident, double value);
  // "dd.mm.yyyy", "h:mm:ss" and both; the default when missing or not readable.
  TDateTime ReadDate(const String& section, const String& ident, TDateTime fallback) const;
  void WriteDate(const String& section, const String& ident, TDateTime value);
  TDateTime ReadTime(const String& section, const String& ident, TDateTime fallback) const;
  void WriteTime(const String& section, const String& ident, TDateTime value);
  TDateTime ReadDateTime(const String& section, const String& ident, TDateTime fallback) const;
  void WriteDateTime(const String& section, const String& ident, TDateTime value);

  bool SectionExists(const String& section) const;
  bool ValueExists(const String& section, const String& ident) const;
  // The keys of a section, the sections, or a section's "key=value" lines.
  void ReadSection(const String& section, TStrings& keys) const;
  void ReadSections(TStrings& sections) const;
  void ReadSectionValues(const String& section, TStrings& values) const;
  void EraseSection(const String& section);
  void DeleteKey(const String& section, const String& ident);

  // The whole ini as lines, and back.
  void GetStrings(TStrings& lines) const;
  void SetStrings(const TStrings& lines);
  // Empties the ini in memory (the file stays until UpdateFile).
  void Clear();
  // Writes the file.
  void UpdateFile() const;
  // Points at another file, reading it when asked.
  void Rename(const String& fileName, bool reload);

 private:
  struct Entry {
    String key;
    String value;
    bool plain;  // a line without "=": kept as it was
  };
  struct Section {
    String name;
    std::vector<Entry> entries;
  };
  // The line an entry is written as; a value that would not read back is escaped.
  static String Line(const Entry& e);
  const Section* FindSection(const String& name) const;
  Section& AddSection(const String& name);
  void Load();

  String fileName_;
  std::vector<Section> sections_;
};
