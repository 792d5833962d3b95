// The search by link: a tree of the metadata links that lead from the window's table to other
// tables, grown as the user expands it, and the FROM and WHERE fragments that tie the table at the
// far end of the chosen path back to the window's table. Also the handlers of the search pages
// and of the condition editors' keyboard layouts.

#include "Selector/Selector.h"
#include "Selector/SearchNames.h"

#include "App/MainWindow.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/TextUtils.h"

#include <map>
#include <optional>

using namespace selector;

namespace {

String Lists() { return GetLangText(u"s_lists", 0); }

// Plain decimal text of an id (no exponent, no fraction for whole numbers).
String Number(double value) { return FloatToStr(value, TFormatSettings::Invariant()); }

// A caption without a final "ID" (any letter case).
String WithoutId(const String& caption) {
  if (caption.size() >= 2 && SameText(caption.substr(caption.size() - 2), u"ID"))
    return caption.substr(0, caption.size() - 2);
  return caption;
}

void Set(TDataSet* d, const char16_t* field, const Variant& value) { d->FieldByName(field)->SetValue(value); }

// One row of the link tree as the walk reads it.
struct LinkRow {
  double id = 0;
  std::optional<double> parent;
  double tableFieldId = 0;
  double tableId = 0;
  std::optional<double> foreignFieldId;
  std::optional<double> foreignTableId;
  String caption;
};

std::optional<double> OptionalFloat(const TField* f) {
  if (f == nullptr || f->IsNull()) return std::nullopt;
  return f->AsFloat();
}

std::map<double, LinkRow> ReadLinkRows(TDataSet* d) {
  std::map<double, LinkRow> rows;
  if (d == nullptr || !d->Active()) return rows;
  utils::CursorKeeper keep(d);
  for (d->First(); !d->Eof(); d->Next()) {
    LinkRow r;
    r.id = utils::FieldNumber(d->FieldByName(u"ID"));
    r.parent = OptionalFloat(d->FieldByName(u"Parent_ID"));
    r.tableFieldId = utils::FieldNumber(d->FieldByName(u"Table_Field_ID"));
    r.tableId = utils::FieldNumber(d->FieldByName(u"Table_ID"));
    r.foreignFieldId = OptionalFloat(d->FieldByName(u"Foreign_Field_ID"));
    r.foreignTableId = OptionalFloat(d->FieldByName(u"Foreign_Table_ID"));
    r.caption = d->FieldByName(u"Field_Name_View")->AsString();
    rows[r.id] = r;
  }
  return rows;
}

TDataSet* DataSetOf(TcxDBTreeList* tree) {
  TDataSource* source = tree != nullptr ? tree->DataController()->DataSource() : nullptr;
  return source != nullptr ? source->DataSet() : nullptr;
}

}  // namespace

void TSelector::AddLinkNodes(TcxDBTreeList* tree, double parentId, double tableId) {
  const TTableInfo* info = GetTableInfo(tableId);
  TDataSet* d = DataSetOf(tree);
  if (info == nullptr || d == nullptr) return;
  TDataSet* dynamicLinks = FTablesFields != nullptr && FTablesFields->Owner() != nullptr
                               ? FindOwned<TDataSet>(FTablesFields->Owner(), u"mdDYNAMIC_LINKS_TABLES")
                               : nullptr;
  if (dynamicLinks != nullptr && !dynamicLinks->Active()) dynamicLinks = nullptr;
  if (!d->Active()) d->Open();
  tree->BeginUpdate();
  struct EndUpdate {
    TcxDBTreeList* tree;
    ~EndUpdate() { tree->EndUpdate(); }
  } endUpdate{tree};
  utils::CursorKeeper keep(d);
  const String lists = Lists();

  // A table row under the node and the list placeholder under it.
  auto tableRow = [&](double parent, double table, double foreignField, const String& caption) {
    d->Append();
    Set(d, u"ID", LinkNodeCounter);
    Set(d, u"Parent_ID", parent);
    Set(d, u"Table_Field_ID", 0.0);
    Set(d, u"Level", 0.0);
    Set(d, u"Field_Name", String());
    Set(d, u"Table_ID", table);
    Set(d, u"Foreign_Field_ID", foreignField);
    Set(d, u"Field_Name_View", caption);
    d->Post();
    LinkNodeCounter += 1;
    d->Append();
    Set(d, u"ID", LinkNodeCounter);
    Set(d, u"Parent_ID", LinkNodeCounter - 1);
    Set(d, u"Table_ID", table);
    Set(d, u"Table_Field_ID", 0.0);
    Set(d, u"Field_Name", String());
    Set(d, u"Primary_Key_Bool", true);
    Set(d, u"Field_Name_View", lists);
    d->Post();
    LinkNodeCounter += 1;
  };

  for (const TFldInfo& f : info->Fields) {
    if (f.Virtual) continue;
    const bool key = f.PrimaryKey || f.FieldName == info->PrimaryKeyField;
    if (f.TableIdFieldId == 0 && !key) {
      if (FTableReferences == nullptr) continue;
      utils::CursorKeeper keepReferences(FTableReferences);
      if (!FTableReferences->Locate(u"MASTER_FIELD_ID", Variant(f.FieldId), TLocateOptions())) continue;
    }
    // The field's own link: a table's key is the master field of its detail references too, and
    // one hidden detail must not hide the whole list of the table.
    const TTableReference* R = GetReferenceByMasterField(f.FieldId);
    if (R != nullptr && !R->ShowSearchByLink) continue;
    double N = 0;
    if (key && parentId > 0) {
      if (!d->Locate(u"Parent_ID;Field_Name_View", VarArrayOf({parentId, lists}), TLocateOptions())) {
        Beep();
        continue;  // the parent's placeholder is gone: leave the tree as it is
      }
      N = utils::FieldNumber(d->FieldByName(u"ID"));
      d->Edit();
    } else {
      N = LinkNodeCounter;
      d->Append();
      Set(d, u"ID", N);
      Set(d, u"Parent_ID", parentId > 0 ? Variant(parentId) : Variant(Null));
      if (key) {
        Set(d, u"Field_Name_View", lists);
        Set(d, u"Primary_Key_Bool", true);
      } else {
        Set(d, u"Field_Name_View", f.FieldCaption + (f.TableIdFieldId != 0 ? u"(д)" : u""));
        Set(d, u"Primary_Key_Bool", false);
      }
      Set(d, u"Table_ID_Field_ID", f.TableIdFieldId > 0 ? Variant(f.TableIdFieldId) : Variant(Null));
      Set(d, u"Table_ID", tableId);
    }
    Set(d, u"Table_Field_ID", f.FieldId);
    Set(d, u"Level", 0.0);
    Set(d, u"Field_Name", f.FieldName);
    Set(d, u"Expanded_Bool", false);
    d->Post();
    LinkNodeCounter += 1;

    if (R != nullptr && R->ReferenceTypeId == 2) {
      const TTableInfo* foreign = GetTableInfo(R->ForeignTableId);
      d->Edit();
      Set(d, u"Field_Name_View",
          d->FieldByName(u"Field_Name_View")->AsString() + u" (" + (foreign != nullptr ? foreign->TableCaption : String()) + u")");
      Set(d, u"Foreign_Table_ID", R->ForeignTableId);
      d->Post();
      d->Append();
      Set(d, u"ID", LinkNodeCounter);
      Set(d, u"Parent_ID", N);
      Set(d, u"Level", 1.0);
      Set(d, u"Table_ID", R->ForeignTableId);
      Set(d, u"Table_Field_ID", R->ForeignFieldId);
      Set(d, u"Primary_Key_Bool", true);
      Set(d, u"Field_Name", String());
      Set(d, u"Field_Name_View", lists);
      d->Post();
      LinkNodeCounter += 1;
    } else if (f.TableIdFieldId > 0 && dynamicLinks != nullptr) {
      // A dynamic link: one table row per table the field may point to.
      std::vector<double> tables;
      {
        utils::CursorKeeper keepLinks(dynamicLinks);
        for (dynamicLinks->First(); !dynamicLinks->Eof(); dynamicLinks->Next())
          if (utils::FieldNumber(dynamicLinks->FindField(u"Table_Field_ID")) == f.FieldId)
            tables.push_back(utils::FieldNumber(dynamicLinks->FindField(u"Table_ID")));
      }
      for (double T : tables) {
        const TTableInfo* t = GetTableInfo(T);
        tableRow(N, T, GetPrimaryKeyFieldId(T), t != nullptr ? t->TableCaption : String());
      }
    }

    if (!key) continue;
    // The tables that point to this one hang under its list row.
    struct Child {
      double table, foreignField;
      String caption;
    };
    std::vector<Child> children;
    if (FTableReferences != nullptr && FTableReferences->Active()) {
      utils::CursorKeeper keepReferences(FTableReferences);
      TField* show = FTableReferences->FindField(u"SHOW_SEARCH_BY_LINK_BOOL");
      for (FTableReferences->First(); !FTableReferences->Eof(); FTableReferences->Next()) {
        if (utils::FieldNumber(FTableReferences->FindField(u"MASTER_TABLE_ID")) != tableId ||
            utils::FieldNumber(FTableReferences->FindField(u"REFERENCE_TYPE_ID")) != 1)
          continue;
        if (show != nullptr && !show->IsNull() && !utils::FieldTrue(show)) continue;
        const double foreignTable = utils::FieldNumber(FTableReferences->FindField(u"FOREIGN_TABLE_ID"));
        const double foreignField = utils::FieldNumber(FTableReferences->FindField(u"FOREIGN_FIELD_ID"));
        const TFldInfo* ff = GetFieldInfo(foreignField);
        const TTableInfo* t = GetTableInfo(foreignTable);
        children.push_back({foreignTable, foreignField,
                            (t != nullptr ? t->TableCaption : String()) + u" (" +
                                WithoutId(ff != nullptr ? ff->FieldCaption : String()) + u")"});
      }
    }
    if (dynamicLinks != nullptr) {
      utils::CursorKeeper keepLinks(dynamicLinks);
      for (dynamicLinks->First(); !dynamicLinks->Eof(); dynamicLinks->Next()) {
        if (utils::FieldNumber(dynamicLinks->FindField(u"Table_ID")) != tableId) continue;
        const TFldInfo* D = GetFieldInfo(utils::FieldNumber(dynamicLinks->FindField(u"Table_Field_ID")));
        if (D == nullptr) continue;
        const TTableInfo* t = GetTableInfo(D->TableId);
        children.push_back({D->TableId, D->FieldId,
                            (t != nullptr ? t->TableCaption : String()) + u" (" + WithoutId(D->FieldCaption) + u")"});
      }
    }
    for (const Child& c : children) tableRow(N, c.table, c.foreignField, c.caption);
  }
}

void TSelector::LinkTreeExpanded(TObject* Sender, TcxTreeListNode* Node) {
  auto* tree = dynamic_cast<TcxDBTreeList*>(Sender);
  if (tree == nullptr || Node == nullptr || LinkTreeBusy || tree->Tag() == 100 || !Node->HasChildren()) return;
  TDataSet* d = DataSetOf(tree);
  if (d == nullptr) return;
  tree->SetTag(100);
  const Variant id = Node->KeyValue();
  LinkTreeBusy = true;
  tree->BeginUpdate();
  d->DisableControls();
  struct Done {
    TSelector* s;
    TcxDBTreeList* tree;
    TDataSet* d;
    Variant id;
    ~Done() {
      try {
        d->Locate(u"ID", id, TLocateOptions());
      } catch (const std::exception&) {
      }
      d->EnableControls();
      tree->EndUpdate();
      s->LinkTreeBusy = false;
      tree->SetTag(0);
    }
  } done{this, tree, d, id};
  if (!d->Locate(u"ID", id, TLocateOptions()) || utils::FieldTrue(d->FieldByName(u"Expanded_Bool"))) return;
  d->Edit();
  Set(d, u"Expanded_Bool", true);
  d->Post();
  const double nodeId = utils::FieldNumber(d->FieldByName(u"ID"));
  const double fieldId = utils::FieldNumber(d->FieldByName(u"Table_Field_ID"));
  const double tableId = utils::FieldNumber(d->FieldByName(u"Table_ID"));
  if (d->FieldByName(u"Field_Name")->AsString().empty()) {
    AddLinkNodes(tree, nodeId, tableId);
    return;
  }
  if (FTableReferences == nullptr) return;
  double foreign = 0;
  {
    utils::CursorKeeper keepReferences(FTableReferences);
    if (!FTableReferences->Locate(u"MASTER_FIELD_ID", Variant(fieldId), TLocateOptions()) ||
        utils::FieldNumber(FTableReferences->FindField(u"REFERENCE_TYPE_ID")) != 2)
      return;
    foreign = utils::FieldNumber(FTableReferences->FindField(u"FOREIGN_TABLE_ID"));
  }
  AddLinkNodes(tree, nodeId, foreign);
}

void TSelector::LinkTreeKeyDown(TObject* Sender, WORD& Key, TShiftState Shift) {
  (void)Shift;
  auto* tree = dynamic_cast<TcxDBTreeList*>(Sender);
  auto* edit = FindOwned<TcxButtonEdit>(FForm, u"bdtLinkSearch");
  auto* popup = tree != nullptr ? dynamic_cast<TCustomForm*>(tree->Parent()) : nullptr;
  auto backToEdit = [&] {
    if (edit != nullptr && FForm != nullptr && edit->CanFocus()) FForm->FocusControl(edit);
    if (popup != nullptr) LinkPopupDeactivate(popup);
  };
  if (Key == VK_ESCAPE) {
    backToEdit();
    return;
  }
  if (Key != VK_RETURN || tree == nullptr) return;
  TcxTreeListNode* focused = tree->FocusedNode();
  if (focused == nullptr) return;
  // The key first: reading the rows may make the tree build its nodes anew.
  const Variant key = focused->KeyValue();
  if (key.IsNull() || key.IsEmpty()) return;
  const std::map<double, LinkRow> rows = ReadLinkRows(DataSetOf(tree));
  auto row = [&](double id) -> const LinkRow* {
    const auto it = rows.find(id);
    return it != rows.end() ? &it->second : nullptr;
  };
  const LinkRow* N = row(key.AsDouble());
  if (N == nullptr) return;
  if (!N->parent && N->caption == Lists()) return;

  String caption, from, where;
  double searchTable = 0, subTable = 0, lastTable = 0, counter = 199, alias = 0;
  // A table joins the path: the first is the search table, the others get their alias in FROM.
  auto joinTable = [&](const TTableInfo* t) {
    const double id = t != nullptr ? t->TableId : 0;
    if (searchTable == 0) {
      alias = 99;
      searchTable = id;
    } else {
      counter += 1;
      alias = counter;
      from += u",\n" + (t != nullptr ? t->TableName : String()) + u" tab" + Number(counter);
    }
  };
  // The link of a field row to the next table down the path.
  auto linkTo = [&](const TFldInfo* field, double tableAlias) {
    if (field == nullptr) return;
    where += u"tab" + Number(tableAlias) + u"." + field->FieldName + u" AND ";
    if (field->TableIdFieldId != 0)
      if (const TFldInfo* tf = GetFieldInfo(field->TableIdFieldId))
        where += u"\ntab" + Number(tableAlias) + u"." + tf->FieldName + u" = " + Number(lastTable) + u" AND ";
  };
  for (; N != nullptr; N = N->parent ? row(*N->parent) : nullptr) {
    const bool topLevel = !N->parent;
    const double fld = N->tableFieldId;
    if (fld > 0) {
      const TFldInfo* field = GetFieldInfo(fld);
      if (N->foreignTableId) {
        const TTableInfo* t = GetTableInfo(*N->foreignTableId);
        joinTable(t);
        lastTable = t != nullptr ? t->TableId : 0;
        const TFldInfo* K = t != nullptr ? GetFieldInfoByName(t->PrimaryKeyField, t->TableId) : nullptr;
        caption += (t != nullptr ? t->TableCaption : String()) + u"(" + (K != nullptr ? K->FieldCaption : String()) +
                   u" => ";
        where += u"\ntab" + Number(alias) + u"." + (K != nullptr ? K->FieldName : String()) + u" = ";
        caption += (field != nullptr ? field->FieldCaption : String()) + u")";
      } else if (!caption.empty() && field != nullptr) {
        caption += field->FieldCaption + u")";
      }
      if (!topLevel) {
        linkTo(field, counter + 1);
      } else if (field != nullptr) {
        alias = 100;
        subTable = field->TableId;
        linkTo(field, 100);
      }
    } else {
      joinTable(GetTableInfo(N->tableId));
      if (N->foreignFieldId)
        if (const TFldInfo* ff = GetFieldInfo(*N->foreignFieldId)) {
          const TTableInfo* t = GetTableInfo(N->tableId);
          caption += (t != nullptr ? t->TableCaption : String()) + u"(" + ff->FieldCaption + u" => ";
          where += u"\ntab" + Number(alias) + u"." + ff->FieldName + u" = ";
          lastTable = ff->TableId;
        }
    }
  }
  if (EndsWith(UpperCase(where), u" AND ")) where.resize(where.size() - 4);
  if (EndsWith(UpperCase(where), u" AND")) where.resize(where.size() - 3);

  if (THookData* hook = FindHookData(FForm)) {
    hook->TableId = searchTable;
    hook->SubTableID = subTable;
    hook->AdditionalFrom = ToAnsi(from);
    hook->AdditionalCondition = ToAnsi(where);
  }
  if (edit != nullptr) {
    edit->SetHint(caption);
    edit->SetShowHint(true);
    edit->SetText(caption);
  }
  backToEdit();
}

void TSelector::LinkTreeDblClick(TObject* Sender) {
  WORD key = VK_RETURN;
  LinkTreeKeyDown(Sender, key, TShiftState());
}

void TSelector::SearchPageChange(TObject* Sender) {
  auto* pages = dynamic_cast<TcxPageControl*>(Sender);
  TComponent* window = pages != nullptr ? pages->Owner() : nullptr;
  if (window == nullptr) return;
  const String P = pages->ActivePage() != nullptr ? pages->ActivePage()->Name() : String();
  const bool standard = SameText(P, u"StandartTabSheet");
  for (const char16_t* name : {u"lblLinks", u"bdtLinkSearch"})
    if (auto* c = FindOwned<TControl>(window, name)) c->SetVisible(standard);
  for (const char16_t* name : {u"chkExtSearch", u"chkTreeSearch"})
    if (auto* c = FindOwned<TControl>(window, name)) c->SetVisible(!standard);
  FLinkPageActive = !standard && !SameText(P, u"SimpleTabSheet");
  THookData* hook = FindHookData(window);
  if (hook == nullptr) return;
  if (standard) {
    if (hook->SubTableID != 0 || hook->SavedSubTableID <= 0) return;
    hook->SubTableID = hook->SavedSubTableID;
    hook->TableId = hook->SavedTableID;
    hook->AdditionalFrom = hook->SavedAdditionalFrom;
    hook->AdditionalCondition = hook->SavedAdditionalCondition;
  } else if (hook->SubTableID > 0) {
    hook->SavedSubTableID = hook->SubTableID;
    hook->SavedTableID = hook->TableId;
    hook->SavedAdditionalFrom = hook->AdditionalFrom;
    hook->SavedAdditionalCondition = hook->AdditionalCondition;
    hook->TableId = hook->SubTableID;
    hook->SubTableID = 0;
    hook->AdditionalFrom.clear();
    hook->AdditionalCondition.clear();
  }
}

void TSelector::ConditionEditorEnter(TObject* Sender) {
  auto* editor = dynamic_cast<TComponent*>(Sender);
  if (editor == nullptr) return;
  const String name = u"KeyboardLayoutInfo" + String(EndsWith(editor->Name(), kSimpleSuffix) ? kSimpleSuffix : u"");
  if (auto* info = FindOwned<TKeyboardLayoutInfo>(editor, name)) ActivateKeyboardLayout(info->LayoutName);
}

void TSelector::ConditionEditorExit(TObject* Sender) {
  (void)Sender;
  ActivateKeyboardLayout(FKeyboardLayout);
}

void TSelector::LinkSearchKeyDown(TObject* Sender, WORD& Key, TShiftState Shift) {
  (void)Shift;
  auto* edit = dynamic_cast<TcxCustomEdit*>(Sender);
  if (Key != VK_DELETE || edit == nullptr || edit->Text().empty()) return;
  if (THookData* hook = FindHookData(edit->Owner())) {
    hook->TableId = hook->SubTableID;
    hook->SubTableID = 0;
    hook->AdditionalFrom.clear();
    hook->AdditionalCondition.clear();
  }
  edit->SetText(String());
}

void TSelector::LinkTableChanged(TObject* Sender) {
  auto* edit = dynamic_cast<TComponent*>(Sender);
  auto* window = dynamic_cast<TCustomForm*>(edit != nullptr ? edit->Owner() : nullptr);
  if (window == nullptr) return;
  RebuildStandardRows(window);
}

void TSelector::LinkPopupDeactivate(TObject* Sender) {
  auto* popup = dynamic_cast<TCustomForm*>(Sender);
  if (popup == nullptr) return;
  if (auto* parentForm = dynamic_cast<TCustomForm*>(popup->Parent()))
    parentForm->Close();
  else
    popup->Close();
}

void TSelector::LinkPopupClose(TObject* Sender, TCloseAction& Action) {
  (void)Sender;
  Action = caFree;
}
