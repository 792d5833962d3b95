#include "App/WindowParts.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/Metadata/MessageUtils.h"

#include <algorithm>

namespace app {

TPanel* MakeHeader(TWinControl* form, const String& name, TBevelCut bevel) {
  auto* panel = Make<TPanel>(form, form, name);
  panel->SetAlign(alTop);
  panel->SetHeight(34);
  panel->SetBevelOuter(bevel);
  panel->SetCaption(String());
  return panel;
}

TcxButton* MakeButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption, int left,
                      int top, int width, int height, const String& hint) {
  auto* button = Make<TcxButton>(owner, parent, name);
  button->SetBounds(left, top, width, height);
  button->SetCaption(caption);
  if (!hint.empty()) {
    button->SetHint(hint);
    button->SetShowHint(true);
  }
  return button;
}

int CaptionFit(const String& caption, int padding, int least) {
  return std::max(least, static_cast<int>(caption.size()) * 8 + padding);
}

TcxButton* TButtonRow::Add(const String& name, const String& caption, int width, const String& hint) {
  if (width <= 0) width = CaptionFit(caption, 20);
  TcxButton* button = MakeButton(Owner, Parent, name, caption, Left, Top, width, Height, hint);
  Left += width + 4;
  return button;
}

TcxButton* AddToolbarButton(TPanel* toolbar, const String& name, const String& caption, bool right) {
  int left = 4;
  for (int i = 0; i < toolbar->ControlCount(); ++i) {
    TControl* c = toolbar->Controls(i);
    if (!c->Anchors().Contains(akRight)) left = std::max(left, c->Left() + c->Width() + 4);
  }
  const int width = CaptionFit(caption, 16, 90);
  TcxButton* button =
      MakeButton(toolbar->Owner(), toolbar, name, caption, right ? toolbar->Width() - width - 4 : left, 4, width, 26);
  if (right) button->SetAnchors(TAnchors{akTop, akRight});
  return button;
}

TPanel* MakeToolPanel(TComponent* owner, TWinControl* parent, const String& name, int top, int width, int gap) {
  auto* tools = Make<TPanel>(owner, parent, name);
  tools->SetCaption(String());
  tools->SetBounds(parent->Width() - width - gap, top, width, 27);
  tools->SetAnchors({akTop, akRight});
  tools->SetVisible(false);
  return tools;
}

TListWindowTop MakeListWindowTop(TForm* form, const String& header) {
  TListWindowTop top;
  top.Top = new TPanel(form);
  top.Top->SetName(u"pnlTop");
  top.Top->SetParent(form);
  top.Top->SetBounds(0, 0, form->ClientWidth(), 26);
  top.Top->SetAlign(alTop);
  top.Top->SetCaption(String());
  top.Header = new TLabel(form);
  top.Header->SetName(u"lblHeader");
  top.Header->SetParent(top.Top);
  top.Header->SetBounds(8, 5, 300, 17);
  top.Header->SetCaption(header);

  top.Buttons = new TPanel(form);
  top.Buttons->SetName(u"pnlButtons");
  top.Buttons->SetParent(form);
  top.Buttons->SetBounds(0, 26, form->ClientWidth(), kBarButtonHeight + 4);
  top.Buttons->SetAlign(alTop);
  top.Buttons->SetCaption(String());
  return top;
}

TcxGridTableView* AddGridView(TcxGrid* grid, const TMetaClass& viewClass, const String& viewName, TDataSource* source,
                              const TGridLook& look) {
  grid->SetAlign(look.Align);
  auto* view = static_cast<TcxGridTableView*>(grid->CreateView(viewClass));
  view->SetName(viewName);
  grid->Levels()->Add()->SetGridView(view);
  if (auto* banded = dynamic_cast<TcxGridBandedTableView*>(view)) banded->Bands()->Add()->SetCaption(look.Band);
  view->OptionsView()->SetGroupByBox(false);
  view->OptionsView()->SetColumnAutoWidth(look.AutoWidth);
  view->OptionsView()->SetHeader(look.Header);
  view->OptionsView()->SetFooter(look.Footer);
  view->OptionsData()->SetEditing(look.Editing);
  view->OptionsData()->SetDeleting(false);
  view->OptionsData()->SetInserting(false);
  view->OptionsCustomize()->SetColumnFiltering(look.ColumnFiltering);
  view->DataController()->SetDataSource(source);
  if (!look.KeyField.empty()) view->DataController()->SetKeyFieldNames(look.KeyField);
  return view;
}

TcxGridColumn* MakeColumn(TcxGridTableView* view, const String& name, const String& field, const String& caption,
                          int width) {
  TcxGridColumn* column = view->CreateColumn();
  if (!name.empty()) column->SetName(name);
  column->DataBinding()->SetFieldName(field);
  column->SetCaption(caption);
  if (width > 0) column->SetWidth(width);
  return column;
}

void MakeLookup(TcxGridColumn* column, TDataSource* source, const String& key, const String& list,
                const TLookupLook& look) {
  column->SetPropertiesClass(&TcxLookupComboBoxProperties::StaticClass());
  auto* p = dynamic_cast<TcxLookupComboBoxProperties*>(column->Properties());
  if (p == nullptr) return;
  p->SetKeyFieldNames(key);
  p->SetListFieldNames(list);
  p->SetListSource(source);
  if (look.DropDownWidth > 0) p->SetDropDownWidth(look.DropDownWidth);
  if (look.ClearOnDelete) p->SetClearKey(ShortCut(VK_DELETE, {}));
  if (look.ImmediatePost) p->SetImmediatePost(true);
}

TcxDBTreeList* MakeItemTree(TComponent* owner, TWinControl* parent, const String& name, TDataSource* source,
                            const String& caption) {
  auto* tree = Make<TcxDBTreeList>(owner, parent, name);
  tree->DataController()->SetKeyField(u"id");
  tree->DataController()->SetParentField(u"parent_id");
  tree->SetRootValue(Variant(0));
  tree->OptionsData()->SetEditing(false);
  tree->OptionsData()->SetDeleting(false);
  tree->OptionsBehavior()->SetExpandOnDblClick(false);
  TcxTreeListColumn* column = tree->CreateColumn();
  column->SetCaption(caption);
  column->DataBinding()->SetFieldName(u"item");
  column->SetWidth(240);
  tree->DataController()->SetDataSource(source);
  return tree;
}

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const String& name, const String& caption, int left, int top,
                  int width, int height) {
  auto* label = Make<TLabel>(owner, parent, name);
  label->SetCaption(caption);
  label->SetBounds(left, top, width, height);
  return label;
}

TLabel* TFieldRows::Label(TComponent* owner, TWinControl* parent, const String& name, const String& caption, int left,
                          int row) const {
  return MakeLabel(owner, parent, name, caption, left, 12 + row * kRow, LabelWidth);
}

void TFieldRows::Place(TControl* editor, int left, int row, int width) const {
  editor->SetBounds(left + LabelWidth + 4, 8 + row * kRow, width > 0 ? width : EditWidth, 21);
}

TField* AddField(TDataSet* table, TFieldType type, const String& name, int size, const String& label,
                 TComponent* owner) {
  TField* f = db::CreateField(type, owner != nullptr ? owner : table);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  if (!label.empty()) f->SetDisplayLabel(label);
  f->SetDataSet(table);
  return f;
}

void DefineFieldChoice(TdxMemData* table) {
  AddField(table, ftFloat, u"Table_Field_ID");
  TField* name = AddField(table, ftString, u"Field_Name", 32);
  TField* caption = AddField(table, ftWideString, u"Field_Caption", 255);
  table->Open();
  if (dmMain == nullptr || dmMain->mddirTABLES_FIELDS == nullptr) return;
  for (TField* f : {name, caption})
    if (TField* heading = dmMain->mddirTABLES_FIELDS->FindField(f->FieldName())) f->SetDisplayLabel(heading->DisplayLabel());
}

String NamingItem(const String& question, const String& item) {
  const String name = Trim(item);
  return name.empty() ? question : question + u"\n\n«" + name + u"»";
}

int AskDelete(const String& item, int flags) {
  if (MU == nullptr) return IDNO;
  return MU->ShowTextWithCaptionId(NamingItem(MU->GetMessageText(utils::kMessageDeleteQuestion), item), flags,
                                   utils::kMessageCaption);
}

}  // namespace app
