#include "Utils/Metadata/MainDataModule.h"

#include "Utils/Data/MemDataFast.h"

#include "MetadataCatalogue.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <vector>

using namespace metadata_test;

namespace {

// Rows of (GROUP_NAME, AMOUNT); nothing for a null amount.
std::unique_ptr<TdxMemData> Amounts(std::initializer_list<std::pair<const char16_t*, std::optional<double>>> rows) {
  auto ds = MakeMetaTable({"GROUP_NAME S10", "AMOUNT F"});
  for (const auto& [group, amount] : rows)
    AddRow(ds.get(), {{u"GROUP_NAME", String(group)}, {u"AMOUNT", amount ? Variant(*amount) : Variant(Null)}});
  return ds;
}

std::vector<String> Column(TDataSet* ds, const char16_t* name) {
  std::vector<String> out;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    TField* f = ds->FieldByName(name);
    out.push_back(f->IsNull() ? String(u"null") : f->AsString());
  }
  return out;
}

class MainData : public ::testing::Test {
 protected:
  void TearDown() override { SetDirectoryReloader(nullptr); }
  TdmMain dm{nullptr};
};

}  // namespace

TEST_F(MainData, SharedTablesFoundByName) {
  const struct {
    const char16_t* name;
    TComponent* component;
  } tables[] = {{u"mdMESSAGES", dm.mdMESSAGES},
                {u"mdLANGUAGES", dm.mdLANGUAGES},
                {u"mddirTABLES", dm.mddirTABLES},
                {u"MDDIRTABLES_FIELDS", dm.mddirTABLES_FIELDS},
                {u"mddirTABLES_REFERENCES", dm.mddirTABLES_REFERENCES},
                {u"mdRECORD_PREVIEW_FIELDS", dm.mdRECORD_PREVIEW_FIELDS},
                {u"mdHISTORY_TABLES", dm.mdHISTORY_TABLES},
                {u"mddirTABLES_FIELDS_GROUPS", dm.mddirTABLES_FIELDS_GROUPS},
                {u"dsTABLES_FIELDS_GROUPS", dm.dsTABLES_FIELDS_GROUPS},
                {u"mddirDIRECTORIES", dm.mddirDIRECTORIES},
                {u"mddirFORMS_TABLES", dm.mddirFORMS_TABLES},
                {u"mddirMAIN_MENU_ITEMS", dm.mddirMAIN_MENU_ITEMS},
                {u"mddirSYSTEM_DELIMITER", dm.mddirSYSTEM_DELIMITER},
                {u"mdUserRoles", dm.mdUserRoles},
                {u"mdUserRolesActions", dm.mdUserRolesActions},
                {u"mdUserRolesMenuAccess", dm.mdUserRolesMenuAccess},
                {u"mdExecuteTypes", dm.mdExecuteTypes}};
  for (const auto& t : tables) {
    ASSERT_NE(t.component, nullptr) << rtl::StringToUtf8(t.name);
    EXPECT_EQ(dm.FindComponent(t.name), t.component) << rtl::StringToUtf8(t.name);
    EXPECT_EQ(t.component->Owner(), &dm);
  }
  EXPECT_EQ(dm.dsTABLES_FIELDS_GROUPS->DataSet(), dm.mddirTABLES_FIELDS_GROUPS);
  EXPECT_EQ(dm.Name(), u"dmMain");

  // A table made at run time by a loader is found the same way.
  auto* fields = new TdxMemDataFast(&dm);
  fields->SetName(u"mdUserRolesActionsFields");
  EXPECT_EQ(dm.FindComponent(u"mduserrolesactionsfields"), fields);

  EXPECT_EQ(Column(dm.mdExecuteTypes, u"Execute_Type_ID"), (std::vector<String>{u"1", u"2", u"3", u"4"}));
  EXPECT_EQ(Column(dm.mdExecuteTypes, u"Execute_Type"),
            (std::vector<String>{u"без параметров", u"ключ", u"ключ с параметрами", u"параметры"}));
  EXPECT_EQ(dm.mdExecuteTypes->FieldByName(u"Execute_Type")->Size(), 50);
}

TEST_F(MainData, SharedLook) {
  ASSERT_NE(dm.ColorScheme(), nullptr);
  const TColor expected[] = {14936554, 14936554, 3819856, 3819856, 13818590, 3819856, 13818590, 14870763, 13818590};
  for (int i = 0; i < TColorScheme::kCount; ++i) EXPECT_EQ((*dm.ColorScheme())[i], expected[i]) << i;
  EXPECT_TRUE(dm.Is<TDataModule>());
  EXPECT_EQ(dm.FindComponent(u"sc"), dm.sc);
  EXPECT_EQ(dm.FindComponent(u"ButtonImages"), dm.ButtonImages);

  const struct {
    TcxStyle* style;
    const char16_t* name;
    TColor color;      // clDefault: not set
    TColor textColor;  // clDefault: not set
    const char16_t* font;
    int height;
  } styles[] = {
      {dm.GridHeaderStyle, u"GridHeaderStyle", 15857141, clDefault, u"Microsoft Sans Serif", -11},
      {dm.GridGroupPanelStyle, u"GridGroupPanelStyle", 13818590, 6386814, u"Microsoft Sans Serif", -11},
      {dm.GridFooterStyle, u"GridFooterStyle", 13818590, clDefault, nullptr, 0},
      {dm.GridSelectionStyle, u"GridSelectionStyle", 5493503, clBlack, nullptr, 0},
      {dm.GridInactiveStyle, u"GridInactiveStyle", 13300479, clDefault, nullptr, 0},
      {dm.GridContentStyle, u"GridContentStyle", clWhite, clBlack, nullptr, 0},
      {dm.GridBandStyle, u"GridBandStyle", 13818590, 3819856, nullptr, 0},
      {dm.NBReportFreezeColumnContent, u"NBReportFreezeColumnContent", 14936554, clDefault, u"Times New Roman", -13},
      {dm.NBReportHeaderStyle, u"NBReportHeaderStyle", 13818590, clDefault, nullptr, 0},
      {dm.NBReportDontEditColumn, u"NBReportDontEditColumn", 16772810, clDefault, u"Times New Roman", -13},
      {dm.NBGridContent, u"NBGridContent", clWhite, clDefault, u"Microsoft Sans Serif", -9},
      {dm.ConfirmFieldStyle, u"ConfirmFieldStyle", 14936554, clDefault, nullptr, 0},
      {dm.WarningFieldStyle, u"WarningFieldStyle", clDefault, clRed, nullptr, 0},
  };
  for (const auto& c : styles) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    ASSERT_NE(c.style, nullptr);
    EXPECT_EQ(dm.FindComponent(c.name), c.style);
    EXPECT_EQ(c.style->StyleRepository(), dm.StyleRepository);
    EXPECT_EQ(c.style->Color(), c.color);
    EXPECT_EQ(c.style->TextColor(), c.textColor);
    if (c.font != nullptr) {
      EXPECT_EQ(c.style->Font()->Name(), c.font);
      EXPECT_EQ(c.style->Font()->Height(), c.height);
    }
  }
  EXPECT_EQ(dm.GridGroupPanelStyle->Font()->Color(), 13818590);
  EXPECT_EQ(dm.GridFooterStyle->Font()->Color(), 11845573);
  EXPECT_TRUE(dm.GridBandStyle->Font()->Style().Contains(fsBold));

  EXPECT_EQ(dm.MainGridStyleScheet->Caption(), u"Стандартный грид");
  const TcxGridTableViewStyles* table = dm.MainGridStyleScheet->Styles();
  EXPECT_EQ(table->Content(), dm.GridContentStyle);
  EXPECT_EQ(table->Inactive(), dm.GridInactiveStyle);
  EXPECT_EQ(table->Selection(), dm.GridSelectionStyle);
  EXPECT_EQ(table->Footer(), dm.GridFooterStyle);
  EXPECT_EQ(table->Group(), dm.GridGroupPanelStyle);
  EXPECT_EQ(table->GroupByBox(), dm.GridGroupPanelStyle);
  EXPECT_EQ(table->Header(), dm.GridHeaderStyle);
  const TcxGridBandedTableViewStyles* banded = dm.MainGridBandedStyleScheet->Styles();
  EXPECT_EQ(banded->Group(), nullptr);
  EXPECT_EQ(banded->Header(), dm.GridHeaderStyle);
  EXPECT_EQ(banded->BandHeader(), dm.GridBandStyle);
  const TcxGridCardViewStyles* card = dm.MainGridCardViewStyleSheet->Styles();
  EXPECT_EQ(card->CaptionRow(), dm.GridHeaderStyle);
  EXPECT_EQ(card->RowCaption(), dm.GridContentStyle);
  EXPECT_EQ(card->Selection(), dm.GridSelectionStyle);
  EXPECT_EQ(dm.sc->Style()->BorderStyle(), ebsSingle);
  EXPECT_EQ(dm.sc->Style()->LookAndFeel()->Kind(), lfUltraFlat);
}

TEST_F(MainData, SetFieldValue) {
  const struct {
    const char* what;
    const char16_t* filterField;
    const char16_t* filterValue;
    Variant value;
    std::vector<String> amounts;
  } cases[] = {
      {"rows of one group", u"GROUP_NAME", u"A", String(u"5"), {u"5", u"2", u"5", u"null"}},
      {"every row without a filter field", u"", u"", 7, {u"7", u"7", u"7", u"7"}},
      {"the filter compares with letter case", u"GROUP_NAME", u"a", String(u"5"), {u"1", u"2", u"3", u"null"}},
      {"a value the field cannot take leaves it empty", u"GROUP_NAME", u"B", String(u"много"),
       {u"1", u"null", u"3", u"null"}},
      {"a null value empties", u"GROUP_NAME", u"A", Null, {u"null", u"2", u"null", u"null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = Amounts({{u"A", 1}, {u"B", 2}, {u"A", 3}, {u"C", std::nullopt}});
    ds->SetRecNo(2);
    dm.SetFieldValue(ds.get(), u"AMOUNT", c.filterValue, c.filterField, c.value);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_FALSE(ds->ControlsDisabled());
    EXPECT_EQ(Column(ds.get(), u"AMOUNT"), c.amounts);
  }

  // In a table kept in the order of the target field every matching row changes once.
  auto sorted = Amounts({{u"A", 1}, {u"A", 2}, {u"B", 3}, {u"A", 4}});
  sorted->SetSortedField(u"AMOUNT");
  dm.SetFieldValue(sorted.get(), u"AMOUNT", u"A", u"GROUP_NAME", 10);
  EXPECT_EQ(Column(sorted.get(), u"AMOUNT"), (std::vector<String>{u"3", u"10", u"10", u"10"}));
}

TEST_F(MainData, DeleteRows) {
  const struct {
    const char16_t* value;
    bool invert;
    int current;  // a row that stays, made current before; 0: none stays
    std::vector<String> left;
  } cases[] = {
      {u"A", false, 2, {u"B", u"C"}},
      {u"A", true, 3, {u"A", u"A"}},
      {u"Z", false, 4, {u"A", u"B", u"A", u"C"}},
      {u"Z", true, 0, {}},
  };
  for (const auto& c : cases) {
    auto ds = Amounts({{u"A", 1}, {u"B", 2}, {u"A", 3}, {u"C", 4}});
    ds->SetRecNo(c.current > 0 ? c.current : 1);
    dm.DeleteRows(ds.get(), u"GROUP_NAME", c.invert, c.value);
    EXPECT_FALSE(ds->ControlsDisabled());
    if (c.current > 0) {
      EXPECT_EQ(ds->FieldByName(u"AMOUNT")->AsFloat(), c.current);  // back on its row
    }
    EXPECT_EQ(Column(ds.get(), u"GROUP_NAME"), c.left);
  }
}

TEST_F(MainData, AggregateWithAndWithoutFilter) {
  auto ds = Amounts({{u"A", 5}, {u"B", 3}, {u"C", 8}, {u"B", 4}});
  auto empty = Amounts({});
  const struct {
    TDataSet* data;
    const char16_t* filterField;
    const char16_t* filterValue;
    int kind;
    double result;
  } cases[] = {
      {ds.get(), u"", u"", 0, 20},   {ds.get(), u"", u"", 1, 3},    {ds.get(), u"", u"", 2, 8},
      {ds.get(), u"", u"", 3, 4},    {ds.get(), u"GROUP_NAME", u"B", 0, 7}, {ds.get(), u"GROUP_NAME", u"B", 1, 3},
      {ds.get(), u"GROUP_NAME", u"B", 2, 4}, {ds.get(), u"GROUP_NAME", u"B", 3, 2},
      // The first counted row starts minimum and maximum, not the data set's first row.
      {ds.get(), u"GROUP_NAME", u"C", 1, 8}, {ds.get(), u"GROUP_NAME", u"B", 2, 4},
      {ds.get(), u"GROUP_NAME", u"Z", 0, 0}, {ds.get(), u"GROUP_NAME", u"Z", 1, 0},
      {ds.get(), u"GROUP_NAME", u"Z", 2, 0}, {ds.get(), u"GROUP_NAME", u"Z", 3, 0},
      {empty.get(), u"", u"", 1, 0},  {empty.get(), u"", u"", 3, 0},
  };
  ds->SetRecNo(3);
  for (const auto& c : cases) {
    EXPECT_EQ(dm.Aggregate(c.data, u"AMOUNT", c.filterField, c.filterValue, c.kind), c.result)
        << rtl::StringToUtf8(c.filterValue) << " kind " << c.kind;
  }
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST_F(MainData, DirectoryReloadedAfterAPost) {
  // The directory list gets its columns from the server's packet.
  auto list = MakeDirectoriesTable();
  dm.mddirDIRECTORIES->CreateFieldsFromDataSet(list.get());
  dm.mddirDIRECTORIES->Open();

  AddRow(dm.mddirDIRECTORIES, {{u"Directory_ID", 21.0}, {u"Table_ID", 2.0}});  // nobody connected yet
  std::vector<std::pair<TdmMain*, double>> reloads;
  SetDirectoryReloader([&](TdmMain* module, double id) {
    reloads.emplace_back(module, id);
    // The reload refreshes the list itself, which posts again.
    AddRow(module->mddirDIRECTORIES, {{u"Directory_ID", id + 100}, {u"Table_ID", 2.0}});
  });
  AddRow(dm.mddirDIRECTORIES, {{u"Directory_ID", 22.0}, {u"Table_ID", 6.0}});
  ASSERT_TRUE(dm.mddirDIRECTORIES->Locate(u"Directory_ID", 21.0, {}));
  dm.mddirDIRECTORIES->Edit();
  dm.mddirDIRECTORIES->FieldByName(u"Changed_At")->SetAsDateTime(EncodeDate(2026, 12, 1));
  dm.mddirDIRECTORIES->Post();
  ASSERT_EQ(reloads.size(), 2u);
  EXPECT_EQ(reloads[0], std::make_pair(&dm, 22.0));
  EXPECT_EQ(reloads[1], std::make_pair(&dm, 21.0));
  EXPECT_EQ(dm.mddirDIRECTORIES->RecordCount(), 4);
}
