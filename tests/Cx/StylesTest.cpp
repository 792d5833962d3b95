#include "Platform/Cx/cxHint.h"
#include "Platform/Cx/cxProgressBar.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxRegister.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/ComponentDump.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Vcl/TypInfo.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>

TEST(Cx, ViewStylesTakeTheirOwnValueElseTheStyleSheets) {
  TComponent module(nullptr);
  auto* repository = new TcxStyleRepository(&module);
  auto* header = static_cast<TcxStyle*>(repository->CreateItem(TcxStyle::StaticClass()));
  header->SetName(u"GridHeaderStyle");
  header->SetColor(13818590);
  header->Font()->SetStyle({fsBold});
  auto* background = static_cast<TcxStyle*>(repository->CreateItem(TcxStyle::StaticClass()));
  auto* own = static_cast<TcxStyle*>(repository->CreateItem(TcxStyle::StaticClass()));
  EXPECT_EQ(header->Owner(), &module);
  EXPECT_EQ(module.FindComponent(u"GridHeaderStyle"), header);
  EXPECT_TRUE(header->AssignedValues().Contains(svColor));
  EXPECT_TRUE(header->AssignedValues().Contains(svFont));
  EXPECT_FALSE(header->AssignedValues().Contains(svTextColor));
  EXPECT_EQ(background->Color(), clDefault);

  auto* sheet = static_cast<TcxGridTableViewStyleSheet*>(
      repository->CreateStyleSheet(TcxGridBandedTableViewStyleSheet::StaticClass()));
  sheet->SetCaption(u"Стандартный грид");
  sheet->Styles()->SetHeader(header);
  sheet->Styles()->SetValue(vsBackground, background);
  EXPECT_EQ(repository->StyleSheetCount(), 1);
  EXPECT_EQ(sheet->Styles()->Background(), background);  // number 5

  TcxGridBandedTableViewStyles view;
  view.SetStyleSheet(sheet);
  EXPECT_EQ(view.Header(), header);
  EXPECT_EQ(view.GetValue(5), background);
  EXPECT_EQ(view.OwnValue(vsHeader), nullptr);
  view.SetHeader(own);
  EXPECT_EQ(view.Header(), own);
  EXPECT_EQ(view.Values(u"header"), own);

  // A tree list borrows from a grid sheet by style name.
  TcxTreeListStyles tree;
  tree.SetStyleSheet(sheet);
  EXPECT_EQ(tree.Background(), background);

  // A freed style leaves no dangling value; a freed sheet leaves no dangling sheet.
  delete own;
  EXPECT_EQ(view.Header(), header);
  delete sheet;
  EXPECT_EQ(view.StyleSheet(), nullptr);
  EXPECT_EQ(view.Header(), nullptr);
  EXPECT_EQ(repository->StyleSheetCount(), 0);
  view.SetContent(background);
  repository->Clear();
  EXPECT_EQ(repository->Count(), 0);
  EXPECT_EQ(view.Content(), nullptr);
  EXPECT_EQ(module.FindComponent(u"GridHeaderStyle"), nullptr);

  auto* style = static_cast<TcxStyle*>(repository->CreateItem(TcxStyle::StaticClass()));
  SetPropValue(style, u"TextColor", Variant(clRed));
  EXPECT_EQ(style->TextColor(), clRed);
  EXPECT_THROW(repository->CreateItem(TComponent::StaticClass()), EInvalidOperation);
}

TEST(Cx, RepositoryFreedBeforeItsOwnerFreesItsStylesOnce) {
  TComponent module(nullptr);
  auto* repository = new TcxStyleRepository(&module);
  TcxGridTableViewStyles view;
  auto* style = static_cast<TcxStyle*>(repository->CreateItem(TcxStyle::StaticClass()));
  view.SetContent(style);
  auto* sheet = repository->CreateStyleSheet(TcxGridTableViewStyleSheet::StaticClass());
  view.SetStyleSheet(sheet);
  delete repository;
  EXPECT_EQ(module.ComponentCount(), 0);
  EXPECT_EQ(view.Content(), nullptr);
  EXPECT_EQ(view.StyleSheet(), nullptr);
}

TEST(Cx, HintStyleControllerAndProgressBar) {
  const int saved = Application->HintHidePause();
  {
    TcxHintStyleController hints(nullptr);
    hints.HintStyle()->SetIconType(cxhiInformation);
    hints.HintStyle()->SetIconSize(cxisSmall);
    hints.HintStyle()->SetRounded(true);
    hints.HintStyle()->SetCallOutPosition(cxbpAuto);
    hints.SetHintHidePause(30000);
    EXPECT_EQ(Application->HintHidePause(), 30000);
    EXPECT_EQ(GetPropValue(&hints, u"HintStyle.Rounded").AsBoolean(), true);
    hints.SetGlobal(false);
    hints.SetHintHidePause(100);
    EXPECT_EQ(Application->HintHidePause(), 30000);
  }
  Application->SetHintHidePause(saved);

  TcxProgressBar bar(nullptr);
  bar.Properties()->SetBarStyle(cxbsAnimation);
  bar.Properties()->SetShowText(false);
  bar.SetPosition(150);
  EXPECT_EQ(bar.Position(), 100);
  bar.Properties()->SetMax(50);
  EXPECT_EQ(bar.Position(), 50);
  bar.SetPosition(25);
  EXPECT_DOUBLE_EQ(bar.PercentDone(), 50);
  EXPECT_EQ(GetPropValue(&bar, u"Properties.BarStyle").AsInteger(), cxbsAnimation);
}

TEST(Cx, ShellComponentsAreCreatedByClassName) {
  RegisterCxClasses();
  for (const char16_t* name : {u"TDataModule", u"TApplicationEvents", u"TImageList", u"TcxImageList", u"TGauge",
                               u"TcxProgressBar", u"TcxStyleRepository", u"TcxStyle", u"TcxGridTableViewStyleSheet",
                               u"TcxGridBandedTableViewStyleSheet", u"TcxTreeListStyleSheet",
                               u"TcxHintStyleController", u"TcxGrid", u"TcxGridDBTableView",
                               u"TcxGridDBBandedTableView", u"TcxDBTreeList", u"TdxBarManager", u"TdxBarButton",
                               u"TdxBarSubItem", u"TdxBarPopupMenu"}) {
    TComponentClass cls = GetClass(name);
    ASSERT_NE(cls, nullptr) << rtl::StringToUtf8(name);
    std::unique_ptr<TComponent> made(cls->Create(nullptr));
    EXPECT_EQ(made->ClassName(), String(name));
  }
}

TEST(Cx, GridTreeAndBarsShowInTheComponentTreeDump) {
  TForm form(nullptr);
  form.SetName(u"frmList");
  auto* grid = new TcxGrid(&form);
  grid->SetName(u"grdMain");
  grid->SetParent(&form);
  grid->SetAlign(alClient);
  auto* level = grid->Levels()->Add();
  level->SetName(u"grdMainLevel1");
  auto* view = grid->CreateView(TcxGridDBTableView::StaticClass());
  view->SetName(u"grdMainView");
  level->SetGridView(view);
  auto* column = static_cast<TcxGridDBTableView*>(view)->CreateColumn();
  column->SetName(u"grdMainViewColumn1");
  auto* tree = new TcxDBTreeList(&form);
  tree->SetName(u"grdLinkSearch");
  auto* bm = new TdxBarManager(&form);
  bm->SetName(u"SelectorBarManager");
  auto* button = new TdxBarButton(&form);
  button->SetName(u"BarButton7");
  String dump = vcl::DumpComponentTree(form);
  for (const char16_t* line : {u"grdMain: TcxGrid parent=frmList", u"grdMainLevel1: TcxGridLevel", u"grdMainView: TcxGridDBTableView",
                               u"grdMainViewColumn1: TcxGridDBColumn", u"grdLinkSearch: TcxDBTreeList parent=-",
                               u"SelectorBarManager: TdxBarManager", u"BarButton7: TdxBarButton"})
    EXPECT_NE(dump.find(line), String::npos) << rtl::StringToUtf8(line) << "\n" << rtl::StringToUtf8(dump);
  EXPECT_EQ(form.FindComponent(u"grdmainview"), view);
  EXPECT_EQ(GetObjectProp(view, u"DataController.DataSource"), nullptr);
  EXPECT_TRUE(IsPublishedProp(view, u"DataController.KeyFieldNames"));
  EXPECT_TRUE(IsPublishedProp(tree, u"DataController.ParentField"));
  EXPECT_TRUE(IsPublishedProp(tree, u"OptionsBehavior.ExpandOnIncSearch"));
  EXPECT_TRUE(IsPublishedProp(button, u"OnClick"));
}
