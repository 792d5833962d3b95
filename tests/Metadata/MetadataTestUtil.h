/*
 * Feeds catalogue data sets to the metadata loader and writes the global cache it fills as text,
 * so that the results of two loads can be compared as strings. LoadCatalogue has to run before
 * DumpCache, which takes no argument and reads the cache's global lists and indexes. To try
 * another row order, take the identity order from Rows, permute it or repeat entries, and pass it
 * to Reordered, whose result can stand in for the catalogue's data set.
 */
#pragma once
// Loading the catalogue into the cache, reordering rows, and a text dump of the whole cache.

#include "Utils/Metadata/MetadataCache.h"

#include "MetadataCatalogue.h"
#include "TestText.h"

#include <sstream>
#include <string>
#include <vector>

namespace metadata_test {

// The loader gets bare pointers out of the catalogue's smart pointers, so the catalogue keeps
// ownership and must live through the call.
inline void LoadCatalogue(const Catalogue& c) {
  LoadDBDescription(c.tables.get(), c.fields.get(), c.references.get(), c.triggers.get(), c.directories.get());
}

// A copy of the data set with its rows in the given order (0-based row numbers; a row may repeat).
inline std::unique_ptr<TdxMemData> Reordered(TdxMemData* source, const std::vector<int>& order) {
  auto copy = std::make_unique<TdxMemData>();
  copy->CreateFieldsFromDataSet(source);
  copy->Open();
  for (int row : order) {
    // RecNo counts from 1 while the order counts from 0: {2, 0, 0} copies records 3, 1 and 1. The
    // source's cursor is moved along and stays on the last row read.
    source->SetRecNo(row + 1);
    copy->Append();
    // Values are matched by field name. The copy's record id field is skipped, so a repeated row
    // is still a record of its own.
    for (TField* f : *source->Fields())
      if (TField* target = copy->FindField(f->FieldName()); target != nullptr && target != copy->RecIdField())
        target->SetAsVariant(f->AsVariant());
    copy->Post();
  }
  return copy;
}

// Rows(3) gives 0, 1, 2; a count of zero or less gives an empty order.
inline std::vector<int> Rows(int count) {
  std::vector<int> rows;
  for (int i = 0; i < count; ++i) rows.push_back(i);
  return rows;
}

inline std::string U8(const String& s) { return rtl::StringToUtf8(s); }

// Every record of the cache as text, one line each.
inline std::string DumpCache() {
  std::ostringstream out;
  // Tables come out in the cache's own order, so a difference in order alone makes two dumps
  // differ.
  for (const TTableInfo& t : TablesInfo) {
    out << "T " << t.TableId << ' ' << U8(t.TableName) << '|' << U8(t.TableCaption) << '|' << U8(t.PrimaryKeyField)
        << '|' << U8(t.SystemDelimiterField) << ' ' << t.SequenceId << ' ' << t.DirectoryId << ' '
        << t.DirectoryTypeId << ' ' << t.LinkObjectClassId << ' ' << t.LangResourceId << ' '
        << t.BrowserRefreshTimeout << ' ' << t.ExtSearchEnabled << t.Tree << t.Virtual << t.UserCanInsert
        << t.UserCanUpdate << t.UserCanDelete << t.UserCanUnion << t.NewAfterSave << t.NoCloseAfterSave << t.History
        << '\n';
    for (const TFldInfo& f : t.Fields)
      out << " F " << f.FieldId << ' ' << f.TableId << ' ' << U8(f.FieldName) << '|' << U8(f.FieldCaption) << '|'
          << U8(f.FieldFormat) << '|' << U8(f.FieldDescription) << '|' << U8(f.Expression) << '|'
          << U8(f.DefaultValue) << ' ' << f.DataTypeId << ' ' << f.FieldSize << ' ' << f.FieldPrecision << ' '
          << f.UniqueLevelPercent << ' ' << f.TableIdFieldId << ' ' << f.DataTypeIdFieldId << ' '
          << f.LinkObjectClassId << ' ' << f.LangResourceId << ' ' << f.GroupId << ' ' << f.NullableTypeId << ' '
          << f.Visible << f.Virtual << f.UserCanEdit << f.PrimaryKey << f.SimpleSearchEnabled << f.ClearOnNew
          << f.ExactSearch << f.ShowLinkButton << '\n';
    // Only the id is written for a table's own references; their full records follow once, from
    // TablesReferences.
    for (const TTableReference& r : t.References) out << " R " << r.ReferenceId << '\n';
    for (const TSystemTrigger& g : t.Triggers)
      out << " G " << g.TriggerId << ' ' << g.TableId << ' ' << U8(g.TriggerText) << '|' << U8(g.TriggerName) << ' '
          << g.TriggerTypeId << ' ' << g.PictureId << ' ' << g.ButtonFieldId << ' ' << g.ButtonLocation << '\n';
  }
  for (const TTableReference& r : TablesReferences)
    out << "R " << r.ReferenceId << ' ' << r.ReferenceTypeId << ' ' << r.MasterTableId << ' ' << r.ForeignTableId
        << ' ' << r.MasterFieldId << ' ' << r.ForeignFieldId << ' ' << r.BundleTableId << ' ' << r.BtMasterFieldId
        << ' ' << r.BtForeignFieldId << ' ' << r.ShowBeforeFieldId << ' ' << r.ViewInRefId << ' '
        << r.ShowInParentForm << r.ShowSearchByLink << '\n';
  // The indexes are written as bare ids in index order, which is what shows whether their sorting
  // came out the same.
  for (const TFldInfo* f : FieldsById) out << "FI " << f->FieldId << '\n';
  for (const TTableReference* r : ReferencesByMasterField) out << "RM " << r->ReferenceId << '\n';
  for (int i = 0; i < TablesByName.Count(); ++i) out << "N " << U8(TablesByName[i]) << '\n';
  return out.str();
}

}  // namespace metadata_test
