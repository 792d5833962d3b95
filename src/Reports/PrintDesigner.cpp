#include "Reports/PrintDesigner.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Text/TextUtils.h"

#include <fstream>
#include <iterator>

VESK_DEFINE_CLASS(TfrmPrintDesigner, TForm, nullptr, nullptr)

namespace {

template <class T>
T* PrintChild(TComponent* owner, TWinControl* parent, const char16_t* name) {
  T* control = new T(owner);
  control->SetName(name);
  control->SetParent(parent);
  return control;
}

TcxButton* PrintButton(TfrmPrintDesigner* form, const char16_t* name, const char16_t* caption, int& left, int width) {
  auto* b = PrintChild<TcxButton>(form, form->pnlTop, name);
  b->SetBounds(left, 3, width, 26);
  b->SetCaption(caption);
  left += width + 4;
  return b;
}

TField* PrintField(TdxMemData* table, const char16_t* name, TFieldType type, int size = 0) {
  TField* f = db::CreateField(type, table->Owner());
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(table);
  return f;
}

// An empty template of one A4 page with a title band, for a body the engine cannot read.
std::string EmptyPrintTemplate() {
  frx::TReportTemplate t;
  frx::TReportPage page;
  frx::TReportBand title;
  title.Kind = frx::TBandKind::ReportTitle;
  title.Name = u"Title";
  title.Height = 12;
  page.Bands.push_back(title);
  t.Pages.push_back(page);
  return frx::WriteTemplate(t);
}

// The call a double click inserts: the function's name with its parameter names
// ("aA,aB: Integer;aC: String" gives "aA, aB, aC").
String FunctionCallText(const frx::TFunctionDecl& decl) {
  const String& d = decl.Declaration;
  const std::size_t open = d.find(u'('), close = d.rfind(u')');
  String params;
  if (open != String::npos && close != String::npos && close > open) {
    for (const String& group : SplitText(d.substr(open + 1, close - open - 1), u';'))
      for (const String& name : SplitText(group.substr(0, group.find(u':')), u','))
        params += (params.empty() ? String() : String(u", ")) + Trim(name);
  }
  return decl.Name + u"(" + params + u")";
}

}  // namespace

TfrmPrintDesigner::TfrmPrintDesigner(TComponent* owner, TfrxReport& report)
    : TForm(owner), report_(report), original_(report.Template()) {
  SetCaption(u"Шаблон печати: " + ExtractFileName(report.FileName()));
  SetPosition(poScreenCenter);
  SetClientWidth(1100);
  SetClientHeight(700);

  pnlTop = PrintChild<TPanel>(this, this, u"pnlTop");
  pnlTop->SetAlign(alTop);
  pnlTop->SetHeight(32);
  pnlTop->SetCaption(String());
  int left = 4;
  btnSave = PrintButton(this, u"btnSave", u"Сохранить", left, 100);
  btnEmpty = PrintButton(this, u"btnEmpty", u"Пустой шаблон", left, 120);
  btnRefresh = PrintButton(this, u"btnRefresh", u"Обновить просмотр", left, 140);
  btnClose = PrintButton(this, u"btnClose", u"Закрыть", left, 90);
  btnSave->OnClick = {this, &TfrmPrintDesigner::btnSaveClick};
  btnEmpty->OnClick = {this, &TfrmPrintDesigner::btnEmptyClick};
  btnRefresh->OnClick = TNotifyEvent([this](TObject*) { RefreshPreview(); });
  btnClose->SetModalResult(mrCancel);
  btnClose->SetCancel(true);
  OnCloseQuery = {this, &TfrmPrintDesigner::FormCloseQuery};

  mdItems = new TdxMemData(this);
  mdItems->SetName(u"mdItems");
  PrintField(mdItems, u"id", ftInteger);
  PrintField(mdItems, u"parent_id", ftInteger);
  PrintField(mdItems, u"item", ftString, 255);
  PrintField(mdItems, u"insert", ftString, 255);
  dsItems = new TDataSource(this);
  dsItems->SetName(u"dsItems");
  dsItems->SetDataSet(mdItems);
  tlItems = PrintChild<TcxDBTreeList>(this, this, u"tlItems");
  tlItems->SetAlign(alLeft);
  tlItems->SetWidth(260);
  tlItems->DataController()->SetKeyField(u"id");
  tlItems->DataController()->SetParentField(u"parent_id");
  tlItems->SetRootValue(Variant(0));
  tlItems->OptionsData()->SetEditing(false);
  tlItems->OptionsData()->SetDeleting(false);
  tlItems->OptionsBehavior()->SetExpandOnDblClick(false);
  TcxTreeListColumn* column = tlItems->CreateColumn();
  column->SetCaption(u"Данные и функции");
  column->DataBinding()->SetFieldName(u"item");
  column->SetWidth(250);
  tlItems->DataController()->SetDataSource(dsItems);
  tlItems->OnDblClick = {this, &TfrmPrintDesigner::tlItemsDblClick};
  splItems = PrintChild<TSplitter>(this, this, u"splItems");
  splItems->SetAlign(alLeft);
  splItems->SetWidth(4);
  splItems->SetLeft(tlItems->Width());

  pnlPreview = PrintChild<TPanel>(this, this, u"pnlPreview");
  pnlPreview->SetAlign(alRight);
  pnlPreview->SetWidth(420);
  pnlPreview->SetCaption(String());
  lblError = PrintChild<TLabel>(this, pnlPreview, u"lblError");
  lblError->SetAlign(alTop);
  lblError->SetWordWrap(true);
  lblError->Font()->SetColor(clRed);
  View = PrintChild<TfrxPreviewView>(this, pnlPreview, u"View");
  View->SetAlign(alClient);
  View->SetZoom(0.5);
  splPreview = PrintChild<TSplitter>(this, this, u"splPreview");
  splPreview->SetAlign(alRight);
  splPreview->SetWidth(4);

  edtTemplate = PrintChild<TSynEdit>(this, this, u"edtTemplate");
  edtTemplate->SetAlign(alClient);
  edtTemplate->Font()->SetName(u"Courier New");
  edtTemplate->Font()->SetHeight(-13);
  edtTemplate->SetHighlighter(u"XML");
  edtTemplate->SetRightEdge(120);
  edtTemplate->SetTabWidth(2);
  edtTemplate->SetTabsToSpaces(true);
  edtTemplate->SetTrimTrailingSpaces(true);

  tmrPreview = new TTimer(this);
  tmrPreview->SetName(u"tmrPreview");
  tmrPreview->SetEnabled(false);
  tmrPreview->SetInterval(600);
  tmrPreview->OnTimer = TNotifyEvent([this](TObject*) {
    tmrPreview->SetEnabled(false);
    RefreshPreview();
  });

  // The file as it is, so that a body the engine cannot read can still be mended here.
  std::string text;
  if (!report.FileName().empty() && FileExists(report.FileName())) {
    std::ifstream in(rtl::StringToUtf8(report.FileName()), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    text = frx::WriteTemplate(report.Template());
  }
  edtTemplate->SetText(rtl::Utf8ToString(text));
  edtTemplate->SetModified(false);
  edtTemplate->OnChange = {this, &TfrmPrintDesigner::edtTemplateChange};
  ListItems();
  RefreshPreview();
}

void TfrmPrintDesigner::ListItems() {
  mdItems->Close();
  mdItems->Open();
  nextId_ = 1;
  const auto add = [this](const String& item, const String& insert, int parent) {
    const int id = nextId_++;
    mdItems->Append();
    mdItems->FieldByName(u"id")->SetAsInteger(id);
    mdItems->FieldByName(u"parent_id")->SetAsInteger(parent);
    mdItems->FieldByName(u"item")->SetAsString(item);
    mdItems->FieldByName(u"insert")->SetAsString(insert);
    mdItems->Post();
    return id;
  };
  for (const TComponent* holder : {static_cast<const TComponent*>(&report_), static_cast<const TComponent*>(report_.Owner())}) {
    if (holder == nullptr) continue;
    for (int i = 0; i < holder->ComponentCount(); ++i) {
      auto* wrapper = dynamic_cast<TfrxDBDataset*>(holder->Components(i));
      if (wrapper == nullptr) continue;
      const int parent = add(wrapper->UserName(), String(), 0);
      TDataSet* ds = wrapper->DataSet();
      auto* memData = dynamic_cast<TdxCustomMemData*>(ds);
      if (ds != nullptr)
        for (int f = 0; f < ds->FieldCount(); ++f) {
          if (memData != nullptr && ds->Fields()->Fields(f) == memData->RecIdField()) continue;
          const String field = ds->Fields()->Fields(f)->FieldName();
          add(field, u"{" + wrapper->UserName() + u"." + field + u"}", parent);
        }
    }
  }
  String category;
  int parent = 0;
  for (const frx::TFunctionDecl& decl : report_.Functions()) {
    if (parent == 0 || decl.Category != category) {
      category = decl.Category;
      parent = add(category.empty() ? String(u"Функции") : category, String(), 0);
    }
    add(decl.Name + u" — " + decl.Description, u"{" + FunctionCallText(decl) + u"}", parent);
  }
  mdItems->First();
}

void TfrmPrintDesigner::RefreshPreview() {
  View->SetDocument(nullptr);
  try {
    report_.LoadFromString(rtl::StringToUtf8(edtTemplate->Text()));
    report_.PrepareReport();
    lblError->SetCaption(String());
    View->SetDocument(&report_.PreviewPages()->Document());
  } catch (const Exception& e) {
    lblError->SetCaption(e.Message());
  }
}

void TfrmPrintDesigner::btnSaveClick(TObject*) {
  const std::string text = rtl::StringToUtf8(edtTemplate->Text());
  // What the engine cannot read is not saved: the preview pane says why.
  try {
    report_.LoadFromString(text);
  } catch (const Exception& e) {
    lblError->SetCaption(e.Message());
    Application->MessageBox(e.Message(), u"Ошибка в шаблоне", MB_OK | MB_ICONERROR);
    return;
  }
  WriteFileAtomically(report_.FileName(), text, u"Не удалось записать файл шаблона \"" + report_.FileName() + u"\".");
  original_ = report_.Template();
  saved_ = true;
  edtTemplate->SetModified(false);
  RefreshPreview();
}

void TfrmPrintDesigner::FormCloseQuery(TObject*, bool& CanClose) {
  if (!edtTemplate->Modified()) return;
  switch (Application->MessageBox(u"Шаблон печати изменен. Сохранить изменения?", u"Подтверждение",
                                  MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
      btnSaveClick(nullptr);
      // A text the engine refused stays open with its error.
      CanClose = !edtTemplate->Modified();
      break;
    case IDNO: break;
    default: CanClose = false; break;
  }
}

void TfrmPrintDesigner::btnEmptyClick(TObject*) {
  edtTemplate->SetText(rtl::Utf8ToString(EmptyPrintTemplate()));
  RefreshPreview();
}

void TfrmPrintDesigner::tlItemsDblClick(TObject*) {
  if (mdItems->IsEmpty()) return;
  const String insert = mdItems->FieldByName(u"insert")->AsString();
  if (!insert.empty()) edtTemplate->InsertText(insert);
}

void TfrmPrintDesigner::edtTemplateChange(TObject*) {
  tmrPreview->SetEnabled(false);
  tmrPreview->SetEnabled(true);
}

namespace reports {

void TPrintTemplateDesigner::Design(TfrxReport& report, bool) {
  const frx::TReportTemplate before = report.Template();
  TfrmPrintDesigner form(nullptr, report);
  form.ShowModal();
  // Without a save the report keeps the template it came with.
  if (!form.Saved()) report.Template() = before;
}

void InstallPrintDesigner() {
  static TPrintTemplateDesigner designer;
  frx::SetReportDesigner(&designer);
}

}  // namespace reports
