/*
 * Passes the class objects of the data module, application events, image lists, gauge, progress
 * bar, styles, grid, tree list and bars to RegisterClasses in one batch. Calls after the first do
 * nothing.
 */
#include "Platform/Cx/cxRegister.h"

#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxHint.h"
#include "Platform/Cx/cxProgressBar.h"
#include "Platform/Cx/cxStyles.h"
#include "Platform/Cx/dxBar.h"
#include "Platform/Vcl/AppEvnts.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/Gauges.h"
#include "Platform/Vcl/ImgList.h"

#include <mutex>

void RegisterCxClasses() {
  static std::once_flag once;
  // Threads that arrive during the first call wait for it to finish; if it throws, the next call
  // tries again.
  std::call_once(once, [] {
    // TcxCustomStyle and TcxCustomStyleSheet are left out, as they are defined without a construct
    // function; their concrete descendants stand here instead.
    RegisterClasses({&TDataModule::StaticClass(), &TApplicationEvents::StaticClass(), &TImageList::StaticClass(),
                     &TcxImageList::StaticClass(), &TGauge::StaticClass(), &TcxProgressBar::StaticClass(),
                     &TcxStyleRepository::StaticClass(), &TcxStyle::StaticClass(),
                     &TcxGridTableViewStyleSheet::StaticClass(), &TcxGridBandedTableViewStyleSheet::StaticClass(),
                     &TcxGridCardViewStyleSheet::StaticClass(), &TcxTreeListStyleSheet::StaticClass(),
                     &TcxHintStyleController::StaticClass(), &TcxGrid::StaticClass(),
                     &TcxGridTableView::StaticClass(), &TcxGridDBTableView::StaticClass(),
                     &TcxGridBandedTableView::StaticClass(), &TcxGridDBBandedTableView::StaticClass(),
                     &TcxDBTreeList::StaticClass(), &TdxBarManager::StaticClass(), &TdxBarButton::StaticClass(),
                     &TdxBarSubItem::StaticClass(), &TdxBarPopupMenu::StaticClass()});
  });
}
