#include "Utils/Metadata/MainDataModule.h"

#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/MetadataCache.h"

#include <algorithm>
#include <vector>

TdmMain* dmMain = nullptr;

VESK_DEFINE_CLASS(TdmMain, TDataModule, &vcl::Construct<TdmMain>, nullptr)

namespace {

TDirectoryReloader& Reloader() {
  static TDirectoryReloader reloader;
  return reloader;
}

TdxMemData* NewTable(TComponent* owner, const char16_t* name) {
  auto* table = new TdxMemData(owner);
  table->SetName(name);
  return table;
}

bool Readable(TDataSet* ds) { return ds != nullptr && ds->Active(); }

// Whether a row counts for an operation: no filter field, or the field's text equals the value.
bool RowMatches(const TField* filter, const String& value) { return filter == nullptr || filter->AsString() == value; }

TField* FilterField(TDataSet* ds, const String& name) { return name.empty() ? nullptr : ds->FieldByName(name); }

}  // namespace

void SetDirectoryReloader(TDirectoryReloader reloader) { Reloader() = std::move(reloader); }

namespace {

// The pictures of the form buttons, by their index: 0 save, 1 close, 2 add, 3 change, 4 delete,
// 7 open the linked record, 8 export to a spreadsheet, 9 view, 10 print, 11 the arrow of a
// collapsible strip, 12 choose, 13 merge, 14 refresh; the others are left empty. Drawn on
// fuchsia, the colour the buttons leave clear.
void DrawButtonImages(TImageList* list) {
  constexpr TColor blue = 0xA05020, red = 0x2020C0, green = 0x208020, grey = 0x606060, orange = 0x1080E0;
  for (int index = 0; index <= 14; ++index) {
    TBitmap b;
    b.SetSize(16, 16);
    b.Fill(clFuchsia);
    auto dot = [&b](int x, int y, TColor c) { b.SetPixel(x, y, c); };
    auto box = [&](int x0, int y0, int x1, int y1, TColor c) {
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) dot(x, y, c);
    };
    switch (index) {
      case 0:  // a diskette
        box(2, 2, 13, 13, blue);
        box(4, 2, 11, 6, clWhite);
        box(5, 9, 10, 13, 0xC0C0C0);
        break;
      case 1:  // a cross
      case 4:
        for (int k = 3; k <= 12; ++k) {
          box(k, k, k + 1, k, red);
          box(15 - k - 1, k, 15 - k, k, red);
        }
        if (index == 4) box(3, 13, 12, 13, grey);
        break;
      case 2:  // a plus
        box(7, 2, 8, 13, green);
        box(2, 7, 13, 8, green);
        break;
      case 3:  // a pencil
        for (int k = 3; k <= 11; ++k) box(k, 14 - k - 1, k + 1, 14 - k, orange);
        box(2, 12, 3, 13, grey);
        break;
      case 7:  // an arrow to the right
        box(2, 7, 10, 8, blue);
        for (int k = 0; k <= 4; ++k) box(9 + k, 3 + k, 9 + k, 12 - k, blue);
        break;
      case 9:  // a magnifier
        for (int y = 2; y <= 10; ++y)
          for (int x = 2; x <= 10; ++x) {
            const int d = (x - 6) * (x - 6) + (y - 6) * (y - 6);
            if (d >= 9 && d <= 17) dot(x, y, grey);
          }
        for (int k = 10; k <= 13; ++k) box(k, k, k + 1, k + 1, grey);
        break;
      case 10:  // a printer
        box(4, 2, 11, 6, clWhite);
        box(2, 6, 13, 11, grey);
        box(4, 11, 11, 14, clWhite);
        dot(11, 8, green);
        break;
      case 12:  // a check mark
        for (int k = 0; k <= 3; ++k) box(3 + k, 8 + k, 3 + k, 9 + k, green);
        for (int k = 0; k <= 6; ++k) box(7 + k, 10 - k, 7 + k, 11 - k, green);
        break;
      case 8:  // a sheet with its cells
        box(2, 2, 13, 13, clWhite);
        for (int k = 2; k <= 13; k += 3) {
          box(2, k, 13, k, green);
          box(k, 2, k, 13, green);
        }
        break;
      case 11:  // an arrow up, in the middle (a strip shows only the middle of it)
        for (int k = 0; k <= 3; ++k) box(7 - k, 5 + k, 8 + k, 5 + k, grey);
        break;
      case 13:  // two arrows meeting
        for (int k = 0; k <= 3; ++k) {
          box(2 + k, 4 + k, 3 + k, 4 + k, blue);
          box(2 + k, 11 - k, 3 + k, 11 - k, blue);
        }
        box(6, 7, 13, 8, blue);
        break;
      case 14:  // a turning arrow
        for (int y = 2; y <= 13; ++y)
          for (int x = 2; x <= 13; ++x) {
            const int d = (x - 7) * (x - 7) + (y - 8) * (y - 8);
            if (d >= 16 && d <= 26 && !(x > 8 && y < 7)) dot(x, y, green);
          }
        box(9, 2, 12, 3, green);
        box(12, 2, 13, 6, green);
        break;
      default:
        break;
    }
    list->AddMasked(&b, clFuchsia);
  }
}

}  // namespace

TdmMain::TdmMain(TComponent* owner) : TDataModule(owner) {
  SetName(u"dmMain");
  mdMESSAGES = NewTable(this, u"mdMESSAGES");
  mdLANGUAGES = NewTable(this, u"mdLANGUAGES");
  mddirTABLES = NewTable(this, u"mddirTABLES");
  mddirTABLES_FIELDS = NewTable(this, u"mddirTABLES_FIELDS");
  mddirTABLES_REFERENCES = NewTable(this, u"mddirTABLES_REFERENCES");
  mdRECORD_PREVIEW_FIELDS = NewTable(this, u"mdRECORD_PREVIEW_FIELDS");
  mdHISTORY_TABLES = NewTable(this, u"mdHISTORY_TABLES");
  mddirTABLES_FIELDS_GROUPS = NewTable(this, u"mddirTABLES_FIELDS_GROUPS");
  dsTABLES_FIELDS_GROUPS = new TDataSource(this);
  dsTABLES_FIELDS_GROUPS->SetName(u"dsTABLES_FIELDS_GROUPS");
  dsTABLES_FIELDS_GROUPS->SetDataSet(mddirTABLES_FIELDS_GROUPS);
  mddirDIRECTORIES = NewTable(this, u"mddirDIRECTORIES");
  mddirDIRECTORIES->AfterPost = TDataSetNotifyEvent(this, &TdmMain::DirectoryPosted);
  mddirFORMS_TABLES = NewTable(this, u"mddirFORMS_TABLES");
  mddirMAIN_MENU_ITEMS = NewTable(this, u"mddirMAIN_MENU_ITEMS");
  mddirSYSTEM_DELIMITER = NewTable(this, u"mddirSYSTEM_DELIMITER");
  mdUserRoles = NewTable(this, u"mdUserRoles");
  mdUserRolesActions = NewTable(this, u"mdUserRolesActions");
  mdUserRolesMenuAccess = NewTable(this, u"mdUserRolesMenuAccess");

  // The four execute types of table windows, built in.
  mdExecuteTypes = NewTable(this, u"mdExecuteTypes");
  auto* id = new TFloatField(mdExecuteTypes);
  id->SetFieldName(u"Execute_Type_ID");
  id->SetDataSet(mdExecuteTypes);
  auto* text = new TStringField(mdExecuteTypes);
  text->SetFieldName(u"Execute_Type");
  text->SetSize(50);
  text->SetDataSet(mdExecuteTypes);
  mdExecuteTypes->Open();
  const char16_t* types[] = {u"без параметров", u"ключ", u"ключ с параметрами", u"параметры"};
  for (int i = 0; i < 4; ++i) {
    mdExecuteTypes->Append();
    id->SetAsFloat(i + 1);
    text->SetAsString(types[i]);
    mdExecuteTypes->Post();
  }
  mdExecuteTypes->First();

  CreateStyles();
  ButtonImages = new TImageList(this);
  ButtonImages->SetName(u"ButtonImages");
  DrawButtonImages(ButtonImages);

  colorScheme_.reset(new TColorScheme{
      {14936554, 14936554, 3819856, 3819856, 13818590, 3819856, 13818590, 14870763, 13818590}});
  DoCreate();
}

TcxStyle* TdmMain::NewStyle(const char16_t* name) {
  auto* style = static_cast<TcxStyle*>(StyleRepository->CreateItemEx(TcxStyle::StaticClass(), this));
  style->SetName(name);
  return style;
}

void TdmMain::CreateStyles() {
  StyleRepository = new TcxStyleRepository(this);
  StyleRepository->SetName(u"StyleRepository");
  const auto gridFont = [](TcxStyle* style, TColor color) {
    style->Font()->SetName(u"Microsoft Sans Serif");
    style->Font()->SetHeight(-11);
    style->Font()->SetColor(color);
  };
  const auto reportFont = [](TcxStyle* style) {
    style->Font()->SetName(u"Times New Roman");
    style->Font()->SetHeight(-13);
  };
  GridHeaderStyle = NewStyle(u"GridHeaderStyle");
  GridHeaderStyle->SetColor(15857141);
  gridFont(GridHeaderStyle, clWindowText);
  GridGroupPanelStyle = NewStyle(u"GridGroupPanelStyle");
  GridGroupPanelStyle->SetColor(13818590);
  gridFont(GridGroupPanelStyle, 13818590);
  GridGroupPanelStyle->SetTextColor(6386814);
  GridFooterStyle = NewStyle(u"GridFooterStyle");
  GridFooterStyle->SetColor(13818590);
  GridFooterStyle->Font()->SetColor(11845573);
  GridSelectionStyle = NewStyle(u"GridSelectionStyle");
  GridSelectionStyle->SetColor(5493503);
  GridSelectionStyle->SetTextColor(clBlack);
  GridInactiveStyle = NewStyle(u"GridInactiveStyle");
  GridInactiveStyle->SetColor(13300479);
  GridContentStyle = NewStyle(u"GridContentStyle");
  GridContentStyle->SetColor(clWhite);
  GridContentStyle->SetTextColor(clBlack);
  GridBandStyle = NewStyle(u"GridBandStyle");
  GridBandStyle->SetColor(13818590);
  GridBandStyle->Font()->SetStyle(TFontStyles{fsBold});
  GridBandStyle->SetTextColor(3819856);
  NBReportFreezeColumnContent = NewStyle(u"NBReportFreezeColumnContent");
  NBReportFreezeColumnContent->SetColor(14936554);
  reportFont(NBReportFreezeColumnContent);
  NBReportHeaderStyle = NewStyle(u"NBReportHeaderStyle");
  NBReportHeaderStyle->SetColor(13818590);
  NBReportDontEditColumn = NewStyle(u"NBReportDontEditColumn");
  NBReportDontEditColumn->SetColor(16772810);
  reportFont(NBReportDontEditColumn);
  NBGridContent = NewStyle(u"NBGridContent");
  NBGridContent->SetColor(clWhite);
  NBGridContent->Font()->SetName(u"Microsoft Sans Serif");
  NBGridContent->Font()->SetHeight(-9);
  ConfirmFieldStyle = NewStyle(u"ConfirmFieldStyle");
  ConfirmFieldStyle->SetColor(14936554);
  WarningFieldStyle = NewStyle(u"WarningFieldStyle");
  WarningFieldStyle->SetTextColor(clRed);

  MainGridStyleScheet = static_cast<TcxGridTableViewStyleSheet*>(
      StyleRepository->CreateStyleSheetEx(TcxGridTableViewStyleSheet::StaticClass(), this));
  MainGridStyleScheet->SetName(u"MainGridStyleScheet");
  MainGridStyleScheet->SetCaption(u"Стандартный грид");
  TcxGridTableViewStyles* table = MainGridStyleScheet->Styles();
  table->SetContent(GridContentStyle);
  table->SetInactive(GridInactiveStyle);
  table->SetSelection(GridSelectionStyle);
  table->SetFooter(GridFooterStyle);
  table->SetGroup(GridGroupPanelStyle);
  table->SetGroupByBox(GridGroupPanelStyle);
  table->SetHeader(GridHeaderStyle);

  MainGridBandedStyleScheet = static_cast<TcxGridBandedTableViewStyleSheet*>(
      StyleRepository->CreateStyleSheetEx(TcxGridBandedTableViewStyleSheet::StaticClass(), this));
  MainGridBandedStyleScheet->SetName(u"MainGridBandedStyleScheet");
  TcxGridBandedTableViewStyles* banded = MainGridBandedStyleScheet->Styles();
  banded->SetContent(GridContentStyle);
  banded->SetInactive(GridInactiveStyle);
  banded->SetSelection(GridSelectionStyle);
  banded->SetFooter(GridFooterStyle);
  banded->SetGroupByBox(GridGroupPanelStyle);
  banded->SetHeader(GridHeaderStyle);
  banded->SetBandHeader(GridBandStyle);

  MainGridCardViewStyleSheet = static_cast<TcxGridCardViewStyleSheet*>(
      StyleRepository->CreateStyleSheetEx(TcxGridCardViewStyleSheet::StaticClass(), this));
  MainGridCardViewStyleSheet->SetName(u"MainGridCardViewStyleSheet");
  TcxGridCardViewStyles* card = MainGridCardViewStyleSheet->Styles();
  card->SetContent(GridContentStyle);
  card->SetInactive(GridInactiveStyle);
  card->SetSelection(GridSelectionStyle);
  card->SetCaptionRow(GridHeaderStyle);
  card->SetRowCaption(GridContentStyle);

  sc = new TcxEditStyleController(this);
  sc->SetName(u"sc");
  sc->Style()->SetBorderStyle(ebsSingle);
  sc->Style()->LookAndFeel()->SetKind(lfUltraFlat);
}

TdmMain::~TdmMain() {
  if (dmMain == this) dmMain = nullptr;
}

void TdmMain::DirectoryPosted(TDataSet* dataSet) {
  const TDirectoryReloader& reload = Reloader();
  // A reload may post into the directory list itself: that must not start another one.
  if (!reload || reloading_) return;
  reloading_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{reloading_};
  reload(this, utils::FieldNumber(dataSet->FieldByName(u"Directory_ID")));
}

void TdmMain::SetFieldValue(TdxMemData* table, const String& fieldName, const String& filterValue,
                            const String& filterFieldName, const Variant& value) {
  if (!Readable(table)) return;
  utils::CursorKeeper keep(table);
  TField* target = table->FieldByName(fieldName);
  TField* filter = FilterField(table, filterFieldName);
  // The rows are chosen first: a posted row may move when the table keeps an order.
  std::vector<TBookmark> rows;
  for (table->First(); !table->Eof(); table->Next())
    if (RowMatches(filter, filterValue)) rows.push_back(table->GetBookmark());
  const String text = VarToStr(value);
  for (const TBookmark& row : rows) {
    table->GotoBookmark(row);
    table->Edit();
    target->Clear();
    try {
      target->SetAsString(text);
    } catch (const Exception&) {
      // A value the field cannot take leaves it empty.
    }
    table->Post();
  }
}

void TdmMain::DeleteRows(TdxMemData* table, const String& fieldName, bool invert, const String& value) {
  if (!Readable(table)) return;
  utils::CursorKeeper keep(table);
  TField* field = table->FieldByName(fieldName);
  table->First();
  while (!table->Eof()) {
    if ((field->AsString() == value) != invert)
      table->Delete();
    else
      table->Next();
  }
}

double TdmMain::Aggregate(TDataSet* dataSet, const String& valueFieldName, const String& filterFieldName,
                          const String& filterValue, int kind) {
  if (!Readable(dataSet)) return 0;
  utils::CursorKeeper keep(dataSet);
  TField* valueField = kind == 3 ? nullptr : dataSet->FieldByName(valueFieldName);
  TField* filter = FilterField(dataSet, filterFieldName);
  double result = 0;
  bool first = true;
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    if (!RowMatches(filter, filterValue)) continue;
    const double v = valueField != nullptr ? utils::FieldNumber(valueField) : 0;
    switch (kind) {
      case 0: result += v; break;
      // Minimum and maximum start from the first row that counts, not from the data set's first.
      case 1: result = first ? v : std::min(result, v); break;
      case 2: result = first ? v : std::max(result, v); break;
      case 3: result += 1; break;
      default: break;
    }
    first = false;
  }
  return result;
}
