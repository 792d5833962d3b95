#pragma once
// The main data module: owner and name registry of the memory tables that windows share (message
// texts, the database description, directories, menu items, the user's roles and rights). The
// stores fill the tables; tables made at run time are owned here too and found by name with
// FindComponent. Also three small operations over memory tables.

#include "Platform/Cx/cxEdit.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/ImgList.h"
#include "Utils/Data/MemData.h"

#include <functional>
#include <memory>

// The colours of generated forms: window background, ..., title text, title fill, title frame,
// tool bar, dialog buttons and tab sheets, ...; handed with the grid style sheet to every form
// controller and form creator.
struct TColorScheme {
  static constexpr int kCount = 9;
  TColor Colors[kCount];
  TColor operator[](int index) const { return Colors[index]; }
};

class TdmMain : public TDataModule {
  VESK_CLASS(TdmMain)

 public:
  explicit TdmMain(TComponent* owner);
  ~TdmMain() override;

  // For every row whose filter field reads as the filter value (every row without a filter
  // field): the target field is cleared and set from the value's text; a value the field cannot
  // take leaves it empty, and the row is posted all the same.
  void SetFieldValue(TdxMemData* table, const String& fieldName, const String& filterValue,
                     const String& filterFieldName, const Variant& value);
  // Deletes every row whose field reads as the value (with invert: reads otherwise).
  void DeleteRows(TdxMemData* table, const String& fieldName, bool invert, const String& value);
  // Over the rows whose filter field reads as the filter value (all rows without a filter field):
  // kind 0 the sum of the value field, 1 its minimum, 2 its maximum, 3 the number of rows; 0 when
  // no row counts.
  double Aggregate(TDataSet* dataSet, const String& valueFieldName, const String& filterFieldName,
                   const String& filterValue, int kind);

  TdxMemData* mdMESSAGES;
  TdxMemData* mdLANGUAGES;
  TdxMemData* mddirTABLES;
  TdxMemData* mddirTABLES_FIELDS;
  TdxMemData* mddirTABLES_REFERENCES;
  TdxMemData* mdRECORD_PREVIEW_FIELDS;
  TdxMemData* mdHISTORY_TABLES;
  TdxMemData* mddirTABLES_FIELDS_GROUPS;
  TDataSource* dsTABLES_FIELDS_GROUPS;
  TdxMemData* mddirDIRECTORIES;
  TdxMemData* mddirFORMS_TABLES;
  TdxMemData* mddirMAIN_MENU_ITEMS;
  TdxMemData* mddirSYSTEM_DELIMITER;
  TdxMemData* mdUserRoles;
  TdxMemData* mdUserRolesActions;
  TdxMemData* mdUserRolesMenuAccess;
  TdxMemData* mdExecuteTypes;
  // The shared look of grids and editors.
  TcxStyleRepository* StyleRepository;
  TcxStyle* GridHeaderStyle;
  TcxStyle* GridGroupPanelStyle;
  TcxStyle* GridFooterStyle;
  TcxStyle* GridSelectionStyle;
  TcxStyle* GridInactiveStyle;
  TcxStyle* GridContentStyle;
  TcxStyle* GridBandStyle;
  TcxStyle* NBReportFreezeColumnContent;
  TcxStyle* NBReportHeaderStyle;
  TcxStyle* NBReportDontEditColumn;
  TcxStyle* NBGridContent;
  TcxStyle* ConfirmFieldStyle;
  TcxStyle* WarningFieldStyle;
  TcxGridTableViewStyleSheet* MainGridStyleScheet;
  TcxGridBandedTableViewStyleSheet* MainGridBandedStyleScheet;
  TcxGridCardViewStyleSheet* MainGridCardViewStyleSheet;
  TcxEditStyleController* sc;
  // Buttons of the parameter forms of system triggers.
  TImageList* ButtonImages;

  TColorScheme* ColorScheme() const { return colorScheme_.get(); }

 private:
  void DirectoryPosted(TDataSet* dataSet);
  void CreateStyles();
  TcxStyle* NewStyle(const char16_t* name);
  std::unique_ptr<TColorScheme> colorScheme_;
  bool reloading_ = false;
};

// The one data module; the composition root creates it.
extern TdmMain* dmMain;

// Reloads one directory from the server into the data module's tables; the directories store
// connects it.
using TDirectoryReloader = std::function<void(TdmMain* dataModule, double directoryId)>;
void SetDirectoryReloader(TDirectoryReloader reloader);
