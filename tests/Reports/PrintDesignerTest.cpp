// The print-template designer that "Шаблон FastReport" opens: the template's text beside its
// preview over the designer's test data sets, the tree of data sets and functions, errors in the
// preview pane, and saving into the working file.

#include "ReportDesignerFixture.h"

#include <fstream>
#include <iterator>

namespace {

using namespace designer_test;

String PageText(const TfrxReport& report) {
  String all;
  for (const auto& page : report.PreviewPages()->Document().Pages)
    for (const frx::TPageObject& object : page.Objects)
      if (const auto* memo = std::get_if<frx::TMemoItem>(&object)) all += memo->Text + u"|";
  return all;
}

TEST_F(ReportDesigner, PrintDesignerShowsEditsInThePreviewAndSavesTheFile) {
  reports::InstallPrintDesigner();
  TfrmReportDesigner* d = NewDesigner();
  AddParameter(d, u"A", 0);
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID, CONTRACT_NUMBER FROM CONTRACTS");
  bool shown = false;
  ui_.OnModal([&](TCustomForm& form) {
    auto& designer = dynamic_cast<TfrmPrintDesigner&>(form);
    shown = true;
    // An empty template of our own replaces whatever the working file held.
    designer.btnEmptyClick(nullptr);
    EXPECT_EQ(designer.lblError->Caption(), String());

    // The tree: the wrappers with their fields, then the functions under "Ядро".
    std::vector<String> items;
    TDataSet* t = designer.mdItems;
    for (t->First(); !t->Eof(); t->Next()) items.push_back(t->FieldByName(u"item")->AsString());
    EXPECT_NE(std::find(items.begin(), items.end(), u"dsPARAMS"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), u"CONTRACT_NUMBER"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), u"Ядро"), items.end());
    // On the XML text a double click inserts a field, or a call with its parameter names.
    designer.pcMain->SetActivePage(designer.tsXml);
    ASSERT_TRUE(t->Locate(u"item", String(u"CONTRACT_NUMBER"), {}));
    designer.edtTemplate->SetCaretPos(0);
    designer.tlItemsDblClick(nullptr);
    EXPECT_EQ(designer.edtTemplate->Text().rfind(u"{dsDATAContracts.CONTRACT_NUMBER}", 0), 0u);
    ASSERT_TRUE(t->Locate(u"item", String(u"ConvertAmountToText — Конвретирует сумму в текст(сумма прописью)"), {}));
    designer.edtTemplate->SetCaretPos(0);
    designer.tlItemsDblClick(nullptr);
    EXPECT_EQ(designer.edtTemplate->Text().rfind(u"{ConvertAmountToText(aAmount, aStart, aLength)}", 0), 0u);

    // An edit shows in the preview.
    const String text =
        u"<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"10\">"
        u"<Text name=\"C\" width=\"100\" height=\"8\">Реестр договоров</Text></Band></Page></PrintTemplate>";
    designer.edtTemplate->SetText(text);
    EXPECT_TRUE(designer.tmrPreview->Enabled());
    designer.RefreshPreview();
    EXPECT_EQ(designer.lblError->Caption(), String());
    ASSERT_NE(designer.View->Document(), nullptr);
    EXPECT_NE(PageText(*d->frMain).find(u"Реестр договоров"), String::npos);
    // Broken XML shows its error in the preview pane and is not saved.
    designer.edtTemplate->SetText(u"<PrintTemplate");
    designer.RefreshPreview();
    EXPECT_NE(designer.lblError->Caption(), String());
    designer.btnSaveClick(nullptr);
    EXPECT_FALSE(designer.Saved());
    designer.edtTemplate->SetText(text);
    designer.btnSaveClick(nullptr);
    EXPECT_TRUE(designer.Saved());
    form.SetModalResult(mrOk);
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(d->Modified());
  // The saved file is what the engine reads back: the earlier form, converted to .fr3 on the save.
  TfrxReport reread(nullptr);
  ASSERT_TRUE(reread.LoadFromFile(Tmp("work.fr3"), true));
  std::ifstream in(rtl::StringToUtf8(Tmp("work.fr3")));
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("<TfrxReport"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<PrintTemplate"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Реестр договоров"), std::string::npos) << saved;
  delete d;
}

TEST_F(ReportDesigner, ClosingThePrintDesignerWithAnEditAsksAndEachAnswerDoesItsPart) {
  reports::InstallPrintDesigner();
  TfrmReportDesigner* d = NewDesigner();
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID FROM CONTRACTS");
  const String text =
      u"<PrintTemplate version=\"1\"><Page name=\"Page1\"><Band kind=\"ReportTitle\" name=\"T\" height=\"10\">"
      u"<Text name=\"C\" width=\"100\" height=\"8\">Правка</Text></Band></Page></PrintTemplate>";
  TfrmPrintDesigner* designer = nullptr;
  std::size_t asked = 0;
  // Cancel stays, Yes saves and closes.
  ui_.OnModal([&](TCustomForm& form) {
    designer = &dynamic_cast<TfrmPrintDesigner&>(form);
    designer->edtTemplate->SetText(text);
    asked = ui_.Shown().size();
    ui_.Answer(IDCANCEL);
    designer->btnClose->Click();
  });
  ui_.OnIdle([&](TCustomForm* modal) {
    EXPECT_EQ(modal, designer) << "Cancel keeps the designer open";
    ASSERT_EQ(ui_.Shown().size(), asked + 1);
    EXPECT_EQ(ui_.Shown().back().Request.Text, u"Шаблон печати изменен. Сохранить изменения?");
    EXPECT_EQ(designer->edtTemplate->Text(), text);
    ui_.Answer(IDYES);
    designer->btnClose->Click();
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Shown().size(), asked + 2);
  TfrxReport reread(nullptr);
  ASSERT_TRUE(reread.LoadFromFile(Tmp("work.fr3"), true));
  {
    // Saved as .fr3, the earlier form converted.
    std::ifstream in(rtl::StringToUtf8(Tmp("work.fr3")));
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("<TfrxReport"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Правка"), std::string::npos) << saved;
  }

  // No drops the edit; an unchanged text closes without a question.
  ui_.OnModal([&](TCustomForm& form) {
    auto& again = dynamic_cast<TfrmPrintDesigner&>(form);
    again.edtTemplate->SetText(u"<PrintTemplate");
    asked = ui_.Shown().size();
    ui_.Answer(IDNO);
    again.btnClose->Click();
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Shown().size(), asked + 1);
  ASSERT_TRUE(reread.LoadFromFile(Tmp("work.fr3"), true));
  {
    // Saved as .fr3, the earlier form converted.
    std::ifstream in(rtl::StringToUtf8(Tmp("work.fr3")));
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("<TfrxReport"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Правка"), std::string::npos) << saved;
  }
  ui_.OnModal([&](TCustomForm& form) {
    asked = ui_.Shown().size();
    dynamic_cast<TfrmPrintDesigner&>(form).btnClose->Click();
  });
  d->FastReportTemplateEditClick(nullptr);
  EXPECT_EQ(ui_.Shown().size(), asked);
  delete d;
}

}  // namespace

namespace {

using namespace designer_test;

// The inspector edits the chosen object in place, shows a display format on a sample value, takes
// a picture file and refuses one that is no picture, and every edit is one step of undo.
TEST_F(ReportDesigner, TheInspectorEditsTheChosenObjectAndAPictureTakesOnlyPictures) {
  namespace f3 = frx::fr3;
  TfrmReportDesigner* d = NewDesigner();
  AddQuery(d, u"Contracts", u"SELECT CONTRACT_ID, PREMIUM FROM CONTRACTS");
  d->BuildTestDataSets();
  d->frMain->SetFileName(Tmp("work.fr3"));
  TfrmPrintDesigner p(nullptr, *d->frMain);
  p.btnEmptyClick(nullptr);
  TfrxDesignerView& view = *p.Designer;
  f3::TfrxBand* title = view.Page()->Bands()[0];
  auto* memo = dynamic_cast<f3::TfrxMemoView*>(view.Place(frx::design::TTool::Memo, title, {60, 60, 0, 0}));
  ASSERT_NE(memo, nullptr);
  const auto edit = [&](const char16_t* caption) { return dynamic_cast<TEdit*>(p.InspectorRow(caption)->Editor); };
  const auto box = [&](const char16_t* caption) { return dynamic_cast<TComboBox*>(p.InspectorRow(caption)->Editor); };
  ASSERT_TRUE(p.InspectorRow(u"Текст")->Editor->Visible());
  EXPECT_FALSE(p.InspectorRow(u"Фигура")->Editor->Visible()) << "a text has no shape";
  const std::size_t steps = view.UndoCount();
  edit(u"Текст")->SetText(u"[");
  edit(u"Текст")->SetText(u"[dsDATAContracts.\"PREMIUM\"]");
  EXPECT_EQ(memo->Text, u"[dsDATAContracts.\"PREMIUM\"]");
  EXPECT_EQ(view.UndoCount(), steps + 1) << "typing into one box is one step";
  edit(u"Ширина, мм")->SetText(u"45,5");
  EXPECT_NEAR(memo->Width, 45.5 * f3::kUnitsPerMm, 1e-3);
  edit(u"Ширина, мм")->SetText(u"сорок");
  EXPECT_NEAR(memo->Width, 45.5 * f3::kUnitsPerMm, 1e-3) << "what is no number changes nothing";
  box(u"Вид формата")->SetItemIndex(1);
  box(u"Вид формата")->OnChange(nullptr);
  edit(u"Формат")->SetText(u"#,##0.00");
  EXPECT_EQ(memo->DisplayKind, f3::fkNumeric);
  EXPECT_EQ(memo->DisplayFormatStr, u"#,##0.00");
  const String sample = p.InspectorRow(u"Формат")->Sample->Caption();
  EXPECT_EQ(sample.rfind(u"Пример: 1", 0), 0u) << rtl::StringToUtf8(sample);
  EXPECT_NE(sample.find(u"567,89"), String::npos) << rtl::StringToUtf8(sample);
  dynamic_cast<TCheckBox*>(p.InspectorRow(u"Рамка снизу")->Editor)->SetChecked(true);
  EXPECT_EQ(memo->FrameTyp, f3::ftBottom);
  // A name another object has is not taken.
  edit(u"Имя")->SetText(u"ReportTitle1");
  EXPECT_NE(memo->Name, u"ReportTitle1");
  edit(u"Имя")->SetText(u"Сумма премии");
  EXPECT_NE(memo->Name, u"Сумма премии") << "no identifier";
  // Undo takes back the last edit (the frame) and gives a copy of the template as it was before.
  const String name = memo->Name;
  view.Undo();
  memo = dynamic_cast<f3::TfrxMemoView*>(view.FindByName(name));
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->FrameTyp, 0);
  EXPECT_EQ(memo->DisplayFormatStr, u"#,##0.00");
  EXPECT_EQ(edit(u"Текст")->Text(), memo->Text) << "the inspector shows the object undo brought back";
  edit(u"Имя")->SetText(u"Premium");
  EXPECT_EQ(memo->Name, u"Premium");

  // A subreport brings a page of its own, which the page list offers.
  ASSERT_EQ(p.cbPage->Items()->Count(), 1);
  auto* sub = dynamic_cast<f3::TfrxSubreport*>(view.Place(frx::design::TTool::Subreport, view.Page()->Bands()[0], {60, 90, 0, 0}));
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(p.cbPage->Items()->Count(), 2);
  EXPECT_EQ(p.cbPage->Items()->Strings(1), u"Страница 2: " + sub->Page);
  p.cbPage->SetItemIndex(1);
  p.cbPage->OnChange(nullptr);
  EXPECT_EQ(view.PageIndex(), 1);
  EXPECT_TRUE(view.Page()->Bands().empty());
  p.cbPage->SetItemIndex(0);
  p.cbPage->OnChange(nullptr);

  // A picture: a text file is refused with a message, a PNG is taken and saved.
  auto* picture = view.Place(frx::design::TTool::Picture, view.Page()->Bands()[0], {200, 60, 0, 0});
  ASSERT_NE(picture, nullptr);
  {
    std::ofstream(rtl::StringToUtf8(Tmp("note.png")), std::ios::binary) << "not a picture";
  }
  const std::size_t shown = ui_.Shown().size();
  EXPECT_FALSE(p.LoadPicture(Tmp("note.png")));
  ASSERT_EQ(ui_.Shown().size(), shown + 1);
  EXPECT_EQ(ui_.Shown().back().Request.Text, u"Файл \"note.png\" не рисунок PNG, JPEG или BMP.");
  static const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
      0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
      0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  {
    std::ofstream(rtl::StringToUtf8(Tmp("seal.png")), std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  }
  ASSERT_TRUE(p.LoadPicture(Tmp("seal.png")));
  p.btnSaveClick(nullptr);
  ASSERT_TRUE(p.Saved());
  std::ifstream in(rtl::StringToUtf8(Tmp("work.fr3")), std::ios::binary);
  const std::unique_ptr<f3::TfrxReport> reread = f3::ReadReport(std::string(std::istreambuf_iterator<char>(in), {}));
  const auto pictures = reread->Pages()[0]->Bands()[0]->ChildrenOf<f3::TfrxPictureView>();
  ASSERT_EQ(pictures.size(), 1u);
  const f3::TPicture decoded = f3::DecodePicture(pictures[0]->PictureData);
  EXPECT_EQ(decoded.Format, f3::TPictureFormat::Png);
  EXPECT_EQ(decoded.PixelWidth, 1u);
  delete d;
}

}  // namespace
