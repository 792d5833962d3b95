#pragma once
// The gallery's contracts in a grid on a form of their own, for the grid's tests.

#include "Platform/Cx/cxGrid.h"
#include "Platform/Qt/GalleryRows.h"
#include "QtTestSupport.h"

#include <QTableView>

#include <memory>

namespace qt_test {

struct TGalleryGrid {
  std::unique_ptr<TdxMemData> rows = qtui::MakeGalleryRows();
  TDataSource source{nullptr};
  TForm form{nullptr};
  TcxGrid* grid = nullptr;
  TcxGridDBTableView* view = nullptr;

  TGalleryGrid(int width, int height) {
    source.SetDataSet(rows.get());
    form.SetClientWidth(width);
    form.SetClientHeight(height);
    grid = new TcxGrid(&form);
    grid->SetParent(&form);
    grid->SetAlign(alClient);
    view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    grid->Levels()->Add()->SetGridView(view);
    view->DataController()->SetDataSource(&source);
    view->DataController()->CreateAllItems();
  }
  QWidget* Site() const { return qtui::WidgetOf(*view->Site()); }
  QTableView* Table() const { return Site()->findChild<QTableView*>(); }
  QAbstractItemModel* Model() const { return Table()->model(); }
  QString Cell(int row, int column, int role = Qt::DisplayRole) const {
    return Model()->data(Model()->index(row, column), role).toString();
  }
};

}  // namespace qt_test
