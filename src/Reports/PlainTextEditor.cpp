#include "Reports/PlainTextEditor.h"

#include "App/WindowParts.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/Files.h"
#include "Reports/LM.h"

#include <fstream>
#include <iterator>

VESK_DEFINE_CLASS(TfrmPlainTextEditor, TForm, &vcl::Construct<TfrmPlainTextEditor>, nullptr)

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The window owns the fields of its tables.
TField* PlainField(TdxMemData* table, const char16_t* name, TFieldType type, int size = 0) {
  return app::AddField(table, type, name, size, String(), table->Owner());
}

}  // namespace

TfrmPlainTextEditor::TfrmPlainTextEditor(TComponent* owner) : TForm(owner) {
  SetName(u"frmPlainTextEditor");
  SetCaption(u"Редактор текста");
  SetClientWidth(913);
  SetClientHeight(674);
  SetPosition(poScreenCenter);

  pnlTop = app::Make<TPanel>(this, this, u"pnlTop");
  pnlTop->SetAlign(alTop);
  pnlTop->SetHeight(34);
  pnlTop->SetCaption(String());
  lblHeader = app::Make<TLabel>(this, pnlTop, u"lblHeader");
  lblHeader->SetCaption(u"Текстовый шаблон");
  lblHeader->SetBounds(8, 10, 120, 13);
  btnMySave = app::Make<TcxButton>(this, pnlTop, u"btnMySave");
  btnMySave->SetBounds(140, 4, 100, 26);
  btnMySave->SetCaption(u"Сохранить");
  btnMySave->SetHint(u"Сохранить");
  btnMySave->OnClick = TNotifyEvent(this, &TfrmPlainTextEditor::btnMySaveClick);
  cxButton1 = app::Make<TcxButton>(this, pnlTop, u"cxButton1");
  cxButton1->SetBounds(246, 4, 150, 26);
  cxButton1->SetCaption(u"Сохранить в UTF 8");
  cxButton1->SetHint(u"Сохранить в UTF 8");
  cxButton1->OnClick = TNotifyEvent(this, &TfrmPlainTextEditor::cxButton1Click);

  mdDatasetsTree = new TdxMemData(this);
  mdDatasetsTree->SetName(u"mdDatasetsTree");
  PlainField(mdDatasetsTree, u"id", ftInteger);
  PlainField(mdDatasetsTree, u"parent_id", ftInteger);
  PlainField(mdDatasetsTree, u"item", ftWideString, 100);
  mdDatasetsTree->BeforePost = TDataSetNotifyEvent(this, &TfrmPlainTextEditor::mdDatasetsTreeBeforePost);
  dsDatasetsTree = new TDataSource(this);
  dsDatasetsTree->SetName(u"dsDatasetsTree");
  dsDatasetsTree->SetDataSet(mdDatasetsTree);

  cxDBTreeList1 = app::MakeItemTree(this, this, u"cxDBTreeList1", dsDatasetsTree, u"Датасеты и поля");
  cxDBTreeList1->SetAlign(alRight);
  cxDBTreeList1->SetWidth(260);
  cxDBTreeList1->OnDblClick = TNotifyEvent(this, &TfrmPlainTextEditor::cxDBTreeList1DblClick);

  Splitter1 = app::Make<TSplitter>(this, this, u"Splitter1");
  Splitter1->SetAlign(alRight);
  Splitter1->SetWidth(4);
  memTemplate = app::Make<TcxMemo>(this, this, u"memTemplate");
  memTemplate->SetAlign(alClient);
  memTemplate->Properties()->SetScrollBars(ssBoth);
  memTemplate->Properties()->SetWordWrap(false);
  memTemplate->Font()->SetName(u"Courier");
  memTemplate->Font()->SetHeight(-13);
  OnClose = TCloseEvent(this, &TfrmPlainTextEditor::FormClose);
}

void TfrmPlainTextEditor::LoadFromFile(const String& fileName) {
  std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
  if (!in) throw EFOpenError(u"Не удается открыть файл \"" + fileName + u"\".");
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A body without the byte-order mark is still UTF-8 when its bytes say so (the text a server or
  // another editor wrote); only other bytes are Windows-1251.
  String text = bytes.rfind(kUtf8Bom, 0) == 0 ? rtl::Utf8ToString(std::string_view(bytes).substr(kUtf8Bom.size()))
                                               : FromUtf8OrAnsiString(bytes);
  memTemplate->SetText(text);
}

int TfrmPlainTextEditor::AddTreeRow(const String& item, int parentId) {
  if (!mdDatasetsTree->Active()) mdDatasetsTree->Open();
  mdDatasetsTree->Append();
  mdDatasetsTree->FieldByName(u"parent_id")->SetAsInteger(parentId);
  mdDatasetsTree->FieldByName(u"item")->SetAsString(item);
  mdDatasetsTree->Post();
  return mdDatasetsTree->FieldByName(u"id")->AsInteger();
}

String TfrmPlainTextEditor::LinesText() const {
  String text;
  TStrings* lines = memTemplate->Lines();
  for (int i = 0; i < lines->Count(); ++i) text += lines->Strings(i) + u"\r\n";
  return text;
}

void TfrmPlainTextEditor::btnMySaveClick(TObject*) {
  WriteFileAtomically(FileName, rtl::StringToAnsi(LinesText()), u"Не удалось сохранить файл \"" + FileName + u"\".");
}

void TfrmPlainTextEditor::cxButton1Click(TObject*) {
  const std::string bytes = std::string(kUtf8Bom) + rtl::StringToUtf8(LinesText());
  WriteFileAtomically(FileName, bytes, u"Не удалось сохранить файл \"" + FileName + u"\".");
}

void TfrmPlainTextEditor::cxDBTreeList1DblClick(TObject*) {
  if (!mdDatasetsTree->Active() || mdDatasetsTree->IsEmpty()) return;
  const String text = memTemplate->Text();
  const std::size_t at = std::min(static_cast<std::size_t>(std::max(memTemplate->SelStart(), 0)), text.size());
  const String prefix = mdDatasetsTree->FieldByName(u"parent_id")->AsInteger() == 0 ? u"PARAM." : u"";
  const String tag = u"<TEMP_VAR " + prefix + mdDatasetsTree->FieldByName(u"item")->AsString() + u">";
  memTemplate->SetText(text.substr(0, at) + tag + text.substr(at));
  memTemplate->SetSelStart(static_cast<int>(at + tag.size()));
}

void TfrmPlainTextEditor::mdDatasetsTreeBeforePost(TDataSet* DataSet) {
  DataSet->FieldByName(u"id")->SetAsInteger(NextRowNumber);
  ++NextRowNumber;
}

void TfrmPlainTextEditor::FormClose(TObject*, TCloseAction& Action) { Action = caFree; }
