#include "App/WindowParts.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/Fields.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"

namespace app {

TPanel* MakeHeader(TForm* form) {
  auto* panel = new TPanel(form);
  panel->SetName(u"pnlHeader");
  panel->SetParent(form);
  panel->SetAlign(alTop);
  panel->SetHeight(34);
  panel->SetCaption(String());
  return panel;
}

TcxButton* MakeBarButton(TComponent* owner, TWinControl* parent, const String& name, const String& caption,
                         const String& hint, int left, int width, int top) {
  auto* button = new TcxButton(owner);
  button->SetName(name);
  button->SetParent(parent);
  button->SetBounds(left, top, width, kBarButtonHeight);
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetShowHint(!hint.empty());
  return button;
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

TcxButton* MakeToolButton(TComponent* owner, TWinControl* parent, const char16_t* name, const char16_t* caption,
                          const char16_t* hint, int left) {
  auto* button = Make<TcxButton>(owner, parent, name);
  button->SetBounds(left, 2, 24, 23);
  button->SetCaption(caption);
  button->SetHint(hint);
  button->SetShowHint(true);
  return button;
}

TcxGridDBBandedTableView* AddBandedView(TcxGrid* grid, const char16_t* viewName, const char16_t* band,
                                        TDataSource* source) {
  auto* view = static_cast<TcxGridDBBandedTableView*>(grid->CreateView(TcxGridDBBandedTableView::StaticClass()));
  view->SetName(viewName);
  grid->Levels()->Add()->SetGridView(view);
  view->Bands()->Add()->SetCaption(band);
  view->OptionsView()->SetGroupByBox(false);
  view->OptionsData()->SetDeleting(false);
  view->OptionsData()->SetInserting(false);
  view->OptionsCustomize()->SetColumnFiltering(false);
  view->DataController()->SetDataSource(source);
  return view;
}

void MakeLookup(TcxGridColumn* column, TDataSource* source, const char16_t* key, const char16_t* list,
                int dropDownWidth) {
  column->SetPropertiesClass(&TcxLookupComboBoxProperties::StaticClass());
  auto* p = dynamic_cast<TcxLookupComboBoxProperties*>(column->Properties());
  if (p == nullptr) return;
  p->SetKeyFieldNames(key);
  p->SetListFieldNames(list);
  p->SetListSource(source);
  if (dropDownWidth > 0) p->SetDropDownWidth(dropDownWidth);
  p->SetClearKey(ShortCut(VK_DELETE, {}));
}

void DefineFieldChoice(TdxMemData* table) {
  auto* id = new TFloatField(table);
  id->SetFieldName(u"Table_Field_ID");
  id->SetDataSet(table);
  auto* name = new TStringField(table);
  name->SetFieldName(u"Field_Name");
  name->SetSize(32);
  name->SetDataSet(table);
  auto* caption = new TStringField(table);
  caption->SetFieldName(u"Field_Caption");
  caption->SetSize(255);
  caption->SetDataSet(table);
  table->Open();
  if (dmMain == nullptr || dmMain->mddirTABLES_FIELDS == nullptr) return;
  for (TField* f : {static_cast<TField*>(name), static_cast<TField*>(caption)})
    if (TField* heading = dmMain->mddirTABLES_FIELDS->FindField(f->FieldName())) f->SetDisplayLabel(heading->DisplayLabel());
}

}  // namespace app
