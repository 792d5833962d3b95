// The peers of the data controls: the grid's table views and the tree list. Both are Qt item views
// over models that read each cell from the control's data controller when Qt paints it; nothing
// is copied.
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Db/Fields.h"
#include "Platform/Qt/QtFonts.h"
#include "Platform/Qt/QtPeerKit.h"
#include "Platform/Vcl/Forms.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTreeView>

#include <unordered_set>
#include <vector>

namespace qtui {

namespace {

using namespace kit;

// Numbers stand at the right of their cells, as the data set's numeric fields ask; an alignment set
// in the column's properties wins.
Qt::Alignment CellAlignment(const TcxCustomEditProperties* properties, const TField* field) {
  TAlignment a = properties != nullptr ? properties->Alignment()->Horz() : taLeftJustify;
  if (a == taLeftJustify && ((properties != nullptr && properties->Is<TcxCustomCurrencyEditProperties>()) ||
                             dynamic_cast<const TNumericField*>(field) != nullptr))
    a = taRightJustify;
  return ToQAlignment(a) | Qt::AlignVCenter;
}

Qt::Alignment CellAlignment(const TcxGridColumn& column) {
  return CellAlignment(column.Properties(), column.DataBinding()->Field());
}

// A header cell drawn by the style, as the item views draw theirs.
void DrawHeaderCell(QPainter& p, QWidget& widget, const QRect& r, const QString& text, Qt::Alignment align) {
  QStyleOptionHeader opt;
  opt.initFrom(&widget);
  opt.rect = r;
  opt.text = text;
  opt.textAlignment = align;
  opt.position = QStyleOptionHeader::Middle;
  widget.style()->drawControl(QStyle::CE_Header, &opt, &p, &widget);
}

// ---- grid ----

// The rows of a table view as Qt asks for them.
class TGridModel : public QAbstractTableModel {
 public:
  TGridModel(TControl& site, TcxGridTableView& view) : site_(site), view_(view) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : view_.ViewData()->RowCount(); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : view_.VisibleColumnCount(); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.column() >= view_.VisibleColumnCount()) return {};
    TcxGridColumn* column = view_.VisibleColumns(index.column());
    if (role == Qt::TextAlignmentRole) {
      TcxCustomGridRecord* row = view_.ViewData()->Rows(index.row());
      if (row != nullptr && !row->IsData()) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
      return QVariant::fromValue(CellAlignment(*column));
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    TcxCustomGridRecord* row = view_.ViewData()->Rows(index.row());
    if (row == nullptr) return {};
    rowsRead_.insert(index.row());
    if (!row->IsData()) {
      // A group row spans the table: its level's indent, the open or closed mark, the value.
      if (index.column() != 0 || role == Qt::EditRole) return {};
      // The group summaries placed at the group row follow the value in parentheses.
      auto* group = static_cast<TcxGridGroupRow*>(row);
      QStringList summaries;
      TcxDataSummaryItems* items = view_.DataController()->Summary()->DefaultGroupSummaryItems();
      for (int k = 0; k < items->Count(); ++k)
        if (items->Items(k)->Position() == spGroup) summaries << Q(group->SummaryTexts(k));
      QString mark = row->Expanded() ? QStringLiteral("▾ ") : QStringLiteral("▸ ");
      QString text = QString(row->Level() * 4, QLatin1Char(' ')) + mark + Q(group->DisplayText());
      if (!summaries.isEmpty()) text += QStringLiteral(" (") + summaries.join(QStringLiteral("; ")) + QLatin1Char(')');
      return text;
    }
    // The editor starts from the value itself, not from its display format.
    if (role == Qt::EditRole) return Q(VarToStr(row->Values(column->Index())));
    return Q(row->DisplayTexts(column->Index()));
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() < view_.VisibleColumnCount() && Editable(*view_.VisibleColumns(index.column()))) {
      TcxCustomGridRecord* row = view_.ViewData()->Rows(index.row());
      if (row != nullptr && row->IsData()) f |= Qt::ItemIsEditable;
    }
    return f;
  }
  // What the user typed into a cell goes through the data controller's checks; a refusal with a
  // reason goes to the application's error display.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::EditRole || !index.isValid() || index.column() >= view_.VisibleColumnCount()) return false;
    bool taken = false;
    FromQt(&site_, [&] {
      TcxGridColumn* column = view_.VisibleColumns(index.column());
      view_.Controller()->SetFocusedRowIndex(index.row());
      String error;
      taken = view_.DataController()->SetEditValue(column->Index(), Variant(S(value.toString())), &error);
      if (!taken && !error.empty()) throw Exception(error);
    });
    return taken;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section >= view_.VisibleColumnCount()) return {};
    if (role == Qt::DisplayRole) return Q(view_.VisibleColumns(section)->Caption());
    return {};
  }
  bool Editable(const TcxGridColumn& column) const {
    return view_.OptionsData()->Editing() && column.Options()->Editing() &&
           (column.Properties() == nullptr || !column.Properties()->ReadOnly());
  }
  // Shows the view again: a new shape starts the Qt view afresh, the same shape repaints.
  void Refresh() {
    rowsRead_.clear();
    if (rowCount({}) != rows_ || columnCount({}) != columns_) {
      beginResetModel();
      rows_ = rowCount({});
      columns_ = columnCount({});
      endResetModel();
      return;
    }
    if (rows_ > 0 && columns_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
    if (columns_ > 0) emit headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
  }
  int RowsRead() const { return static_cast<int>(rowsRead_.size()); }

 private:
  TControl& site_;
  TcxGridTableView& view_;
  int rows_ = -1;
  int columns_ = -1;
  mutable std::unordered_set<int> rowsRead_;  // since the rows last changed
};

// The grid's parts around the table: the group-by box above, the band headers over the column
// headers, the footer with the summaries below.
class TGridWidget : public QWidget {
 public:
  TGridWidget() {
    groupBox = new TPaintWidget;
    groupBox->setParent(this);
    bands = new TPaintWidget;
    bands->setParent(this);
    table = new QTableView(this);
    footer = new TPaintWidget;
    footer->setParent(this);
    setFocusProxy(table);
  }
  TPaintWidget* groupBox;
  TPaintWidget* bands;
  QTableView* table;
  TPaintWidget* footer;
  int groupBoxHeight = 0, bandHeight = 0, footerHeight = 0;

  void Place() {
    int y = 0;
    groupBox->setGeometry(0, y, width(), groupBoxHeight);
    groupBox->setVisible(groupBoxHeight > 0);
    y += groupBoxHeight;
    bands->setGeometry(0, y, width(), bandHeight);
    bands->setVisible(bandHeight > 0);
    y += bandHeight;
    table->setGeometry(0, y, width(), std::max(0, height() - y - footerHeight));
    footer->setGeometry(0, height() - footerHeight, width(), footerHeight);
    footer->setVisible(footerHeight > 0);
  }
  // Where a column of the table stands in this widget's coordinates.
  QRect ColumnSpan(int column) const {
    int x = table->geometry().left() + table->viewport()->geometry().left() + table->columnViewportPosition(column);
    return QRect(x, 0, table->columnWidth(column), 0);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Place(); }
};

class TGridSitePeer : public TPeer {
 public:
  TGridSitePeer(TcxGridSite& site, TcxGridTableView& view)
      : TPeer(site, new TGridWidget), view_(view), model_(std::make_unique<TGridModel>(site, view)) {
    auto* w = Table();
    w->setModel(model_.get());
    w->setSelectionBehavior(QAbstractItemView::SelectRows);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w->verticalHeader()->setDefaultSectionSize(19);
    w->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    w->verticalHeader()->hide();
    w->horizontalHeader()->setSectionsClickable(true);
    w->horizontalHeader()->setHighlightSections(false);
    w->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QObject::connect(w->horizontalHeader(), &QHeaderView::sectionClicked, w, Slot(control_, [this](int section) {
      if (section < view_.VisibleColumnCount()) view_.VisibleColumns(section)->HeaderClick();
    }));
    // A column the user widens takes its new width in the model.
    QObject::connect(w->horizontalHeader(), &QHeaderView::sectionResized, w, Slot(control_, [this](int section, int, int size) {
      if (!showing_ && section < view_.VisibleColumnCount()) view_.VisibleColumns(section)->SetWidth(size);
      Parts()->update();
    }));
    QObject::connect(w->horizontalScrollBar(), &QScrollBar::valueChanged, w, [this] { Parts()->update(); });
    // A click on a group row opens or closes it.
    QObject::connect(w, &QTableView::clicked, w, Slot(control_, [this](const QModelIndex& index) {
      TcxCustomGridRecord* row = view_.ViewData()->Rows(index.row());
      if (row != nullptr && !row->IsData()) row->SetExpanded(!row->Expanded());
    }));
    QObject::connect(w->selectionModel(), &QItemSelectionModel::currentRowChanged, w,
                     Slot(control_, [this](const QModelIndex& current) {
                       if (current.isValid()) view_.Controller()->SetFocusedRowIndex(current.row());
                     }));
    auto* g = Grid();
    g->groupBox->paint = [this](QPainter& p, const QRect& r) { PaintGroupBox(p, r); };
    g->bands->paint = [this](QPainter& p, const QRect& r) { PaintBands(p, r); };
    g->footer->paint = [this](QPainter& p, const QRect& r) { PaintFooter(p, r); };
    g->groupBox->setAutoFillBackground(true);
    g->footer->setAutoFillBackground(true);
  }
  ~TGridSitePeer() override {
    if (!widget_.isNull()) Table()->setModel(nullptr);
  }
  QWidget* FocusWidget() const override { return widget_.isNull() ? nullptr : Table(); }
  int RowsRead() const { return model_->RowsRead(); }
  void ShowItems() override {
    auto* w = Table();
    showing_ = true;
    model_->Refresh();
    QHeaderView* header = w->horizontalHeader();
    header->setVisible(view_.OptionsView()->Header());
    header->setSortIndicatorShown(false);
    for (int i = 0; i < view_.VisibleColumnCount(); ++i) {
      TcxGridColumn* column = view_.VisibleColumns(i);
      if (w->columnWidth(i) != column->Width()) w->setColumnWidth(i, column->Width());
      if (column->SortOrder() != soNone) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(i, column->SortOrder() == soAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
      }
    }
    // Group rows span the row; only a grouped view has them, so only it is walked.
    w->clearSpans();
    if (view_.GroupedColumnCount() > 0 && view_.VisibleColumnCount() > 1)
      for (int r = 0; r < view_.ViewData()->RowCount(); ++r)
        if (TcxCustomGridRecord* row = view_.ViewData()->Rows(r); row != nullptr && !row->IsData())
          w->setSpan(r, 0, 1, view_.VisibleColumnCount());
    bool editing = view_.OptionsData()->Editing();
    w->setEditTriggers(editing ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                     QAbstractItemView::SelectedClicked
                               : QAbstractItemView::NoEditTriggers);
    auto* g = Grid();
    int line = QFontMetrics(widget_->font()).height();
    g->groupBoxHeight = view_.OptionsView()->GroupByBox() ? line + 16 : 0;
    g->bandHeight = Banded() != nullptr && view_.OptionsView()->BandHeaders() ? header->sizeHint().height() : 0;
    g->footerHeight = view_.OptionsView()->Footer() ? line + 8 : 0;
    g->Place();
    Parts()->update();
    showing_ = false;
    ShowValue();
  }
  void ShowValue() override {
    auto* w = Table();
    if (w->model()->rowCount() != view_.ViewData()->RowCount()) return ShowItems();
    int row = view_.Controller()->FocusedRowIndex();
    QSignalBlocker block(w->selectionModel());
    if (row < 0) {
      w->selectionModel()->clearCurrentIndex();
      w->clearSelection();
      return;
    }
    QModelIndex index = model_->index(row, std::max(0, w->currentIndex().column()));
    w->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w->viewport()->update();
  }

 protected:
  void ShowAppearance() override {
    TPeer::ShowAppearance();
    ShowItems();
  }

 private:
  TGridWidget* Grid() const { return static_cast<TGridWidget*>(widget_.data()); }
  QTableView* Table() const { return Grid()->table; }
  QWidget* Parts() const { return Grid(); }
  TcxGridBandedTableView* Banded() const { return dynamic_cast<TcxGridBandedTableView*>(&view_); }

  // The captions of the grouped columns as boxes, or the invitation to drag one there.
  void PaintGroupBox(QPainter& p, const QRect& r) {
    p.fillRect(r, widget_->palette().color(QPalette::Dark));
    p.setFont(widget_->font());
    QFontMetrics fm(widget_->font());
    if (view_.GroupedColumnCount() == 0) {
      p.setPen(widget_->palette().color(QPalette::Window));
      p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, Q(view_.GroupByBoxText()));
      return;
    }
    int x = 8;
    for (int i = 0; i < view_.GroupedColumnCount(); ++i) {
      QString caption = Q(view_.GroupedColumns(i)->Caption());
      QRect box(x, r.top() + 4 + i * 2, fm.horizontalAdvance(caption) + 16, r.height() - 8 - i * 2);
      DrawHeaderCell(p, *widget_, box, caption, Qt::AlignCenter);
      x = box.right() + 8;
    }
  }

  void PaintBands(QPainter& p, const QRect& r) {
    p.fillRect(r, widget_->palette().color(QPalette::Button));
    p.setFont(widget_->font());
    for (const auto& [caption, span] : BandCells()) DrawHeaderCell(p, *widget_, QRect(span.left(), r.top(), span.width(), r.height()), caption, Qt::AlignCenter);
  }

 public:
  // A band spans the columns placed in it; a band with none keeps its own width after the last.
  std::vector<std::pair<QString, QRect>> BandCells() const {
    std::vector<std::pair<QString, QRect>> cells;
    TcxGridBandedTableView* banded = Banded();
    if (banded == nullptr || Grid()->bandHeight == 0) return cells;
    int nextX = Grid()->ColumnSpan(0).left();
    for (int b = 0; b < banded->Bands()->Count(); ++b) {
      TcxGridBand* band = banded->Bands()->Items(b);
      if (!band->Visible()) continue;
      int left = INT_MAX, right = INT_MIN;
      for (int i = 0; i < view_.VisibleColumnCount(); ++i) {
        if (view_.VisibleColumns(i)->Position()->BandIndex() != band->Index()) continue;
        QRect span = Grid()->ColumnSpan(i);
        left = std::min(left, span.left());
        right = std::max(right, span.left() + span.width());
      }
      if (left == INT_MAX) {
        left = nextX;
        right = nextX + band->Width();
      }
      cells.emplace_back(Q(band->Caption()), QRect(left, Grid()->bands->y(), right - left, Grid()->bandHeight));
      nextX = std::max(nextX, right);
    }
    return cells;
  }

 private:
  // Each footer summary under its column, as the summary item formats it.
  void PaintFooter(QPainter& p, const QRect& r) {
    p.fillRect(r, widget_->palette().color(QPalette::Button));
    p.setPen(widget_->palette().color(QPalette::Mid));
    p.drawLine(r.topLeft(), r.topRight());
    p.setFont(widget_->font());
    p.setPen(widget_->palette().color(QPalette::ButtonText));
    TcxDataSummary* summary = view_.DataController()->Summary();
    TcxDataSummaryItems* items = summary->FooterSummaryItems();
    for (int i = 0; i < view_.VisibleColumnCount(); ++i) {
      TcxGridColumn* column = view_.VisibleColumns(i);
      QStringList texts;
      for (int k = 0; k < items->Count(); ++k)
        if (items->Items(k)->Column() == column) texts << Q(summary->FooterSummaryTexts(k));
      if (texts.isEmpty()) continue;
      QRect span = Grid()->ColumnSpan(i);
      QRect cell(span.left() + 1, r.top() + 3, span.width() - 2, r.height() - 6);
      DrawEdge(p, cell, false, 1);
      p.setPen(widget_->palette().color(QPalette::ButtonText));
      p.drawText(cell.adjusted(3, 0, -3, 0), static_cast<int>(CellAlignment(*column)), texts.join(QStringLiteral("; ")));
    }
  }

  TcxGridTableView& view_;
  std::unique_ptr<TGridModel> model_;
  bool showing_ = false;  // the peer itself sets the widths
};

// ---- tree list ----

// The nodes as Qt asks for them; each index points at its node, so the Qt model starts afresh
// whenever the tree rebuilds its nodes.
class TTreeModel : public QAbstractItemModel {
 public:
  explicit TTreeModel(TcxDBTreeList& tree) : tree_(tree) {}
  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    TcxTreeListNode* p = parent.isValid() ? Node(parent) : tree_.Root();
    if (p == nullptr || row < 0 || row >= p->Count() || column < 0 || column >= columnCount({})) return {};
    return createIndex(row, column, p->Items(row));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    TcxTreeListNode* node = Node(child);
    if (node == nullptr || node->Parent() == nullptr || node->Parent()->IsRoot()) return {};
    return IndexOf(node->Parent());
  }
  int rowCount(const QModelIndex& parent) const override {
    if (parent.column() > 0) return 0;
    TcxTreeListNode* p = parent.isValid() ? Node(parent) : tree_.Root();
    return p != nullptr ? p->Count() : 0;
  }
  int columnCount(const QModelIndex&) const override { return static_cast<int>(Columns().size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    TcxTreeListNode* node = Node(index);
    if (node == nullptr || index.column() >= columnCount({})) return {};
    TcxTreeListColumn* column = Columns()[static_cast<std::size_t>(index.column())];
    if (role == Qt::TextAlignmentRole)
      return QVariant::fromValue(CellAlignment(column->Properties(), column->DataBinding()->Field()));
    if (role != Qt::DisplayRole) return {};
    return Q(node->Texts(column->ItemIndex()));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= columnCount({})) return {};
    return Q(Columns()[static_cast<std::size_t>(section)]->Caption());
  }
  // The shown columns in their order.
  std::vector<TcxTreeListColumn*> Columns() const {
    std::vector<TcxTreeListColumn*> shown;
    for (int i = 0; i < tree_.ColumnCount(); ++i)
      if (tree_.Columns(i)->Visible()) shown.push_back(tree_.Columns(i));
    return shown;
  }
  static TcxTreeListNode* Node(const QModelIndex& index) {
    return index.isValid() ? static_cast<TcxTreeListNode*>(index.internalPointer()) : nullptr;
  }
  QModelIndex IndexOf(TcxTreeListNode* node) const {
    return node == nullptr || node->IsRoot() ? QModelIndex() : createIndex(node->Index(), 0, node);
  }
  void Reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  TcxDBTreeList& tree_;
};

class TTreeListPeer : public TPeer {
 public:
  explicit TTreeListPeer(TcxDBTreeList& tree)
      : TPeer(tree, new QTreeView), tree_(tree), model_(std::make_unique<TTreeModel>(tree)) {
    auto* w = View();
    w->setModel(model_.get());
    w->setSelectionBehavior(QAbstractItemView::SelectRows);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w->setUniformRowHeights(true);
    w->setExpandsOnDoubleClick(false);  // the model decides (ExpandOnDblClick)
    w->header()->setStretchLastSection(false);
    w->header()->setSectionsClickable(true);
    w->header()->setSectionsMovable(false);
    QObject::connect(w, &QTreeView::expanded, w, Slot(control_, [this](const QModelIndex& index) { Expand(index, true); }));
    QObject::connect(w, &QTreeView::collapsed, w, Slot(control_, [this](const QModelIndex& index) { Expand(index, false); }));
    QObject::connect(w->header(), &QHeaderView::sectionClicked, w, Slot(control_, [this](int section) {
      auto columns = model_->Columns();
      if (section < static_cast<int>(columns.size())) tree_.ColumnHeaderClick(columns[static_cast<std::size_t>(section)]);
    }));
    QObject::connect(w->header(), &QHeaderView::sectionResized, w, Slot(control_, [this](int section, int, int size) {
      auto columns = model_->Columns();
      if (!showing_ && section < static_cast<int>(columns.size())) columns[static_cast<std::size_t>(section)]->SetWidth(size);
    }));
    QObject::connect(w->selectionModel(), &QItemSelectionModel::currentRowChanged, w,
                     Slot(control_, [this](const QModelIndex& current) {
                       if (TcxTreeListNode* node = TTreeModel::Node(current)) tree_.SetFocusedNode(node);
                     }));
  }
  ~TTreeListPeer() override {
    if (!widget_.isNull()) View()->setModel(nullptr);
  }
  // The tree rebuilt or reshaped: the Qt view starts afresh and opens what the tree has open.
  void ShowItems() override {
    if (showing_ || expanding_) return;
    showing_ = true;
    tree_.Root();  // builds the nodes now, not inside a call from Qt
    auto* w = View();
    model_->Reset();
    auto columns = model_->Columns();
    w->header()->setVisible(tree_.OptionsView()->Headers());
    w->header()->setSortIndicatorShown(false);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      w->setColumnWidth(static_cast<int>(i), columns[i]->Width());
      if (columns[i]->SortOrder() != soNone) {
        w->header()->setSortIndicatorShown(true);
        w->header()->setSortIndicator(static_cast<int>(i),
                                      columns[i]->SortOrder() == soAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
      }
    }
    w->setRootIsDecorated(tree_.OptionsView()->ShowRoot());
    {
      QSignalBlocker block(w);
      OpenExpanded(tree_.Root());
    }
    showing_ = false;
    ShowValue();
  }
  void ShowValue() override {
    if (showing_) return;
    auto* w = View();
    QSignalBlocker block(w->selectionModel());
    TcxTreeListNode* node = tree_.FocusedNode();
    if (node == nullptr) {
      w->selectionModel()->clearCurrentIndex();
      w->clearSelection();
      return;
    }
    QModelIndex index = model_->IndexOf(node);
    w->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w->scrollTo(index);
    w->viewport()->update();
  }

 protected:
  void ShowAppearance() override {
    TPeer::ShowAppearance();
    ShowItems();
  }

 private:
  QTreeView* View() const { return static_cast<QTreeView*>(widget_.data()); }
  void OpenExpanded(TcxTreeListNode* parent) {
    for (int i = 0; i < parent->Count(); ++i) {
      TcxTreeListNode* node = parent->Items(i);
      if (!node->HasChildren() || !node->Expanded()) continue;
      View()->expand(model_->IndexOf(node));
      OpenExpanded(node);
    }
  }
  // Opened or closed by the user: through the node, whose events fire; the Qt view already shows it.
  void Expand(const QModelIndex& index, bool expand) {
    TcxTreeListNode* node = TTreeModel::Node(index);
    if (node == nullptr || node->Expanded() == expand) return;
    expanding_ = true;
    try {
      node->SetExpanded(expand);
    } catch (...) {
      expanding_ = false;
      throw;
    }
    expanding_ = false;
  }

  TcxDBTreeList& tree_;
  std::unique_ptr<TTreeModel> model_;
  bool showing_ = false;
  bool expanding_ = false;
};

}  // namespace

std::unique_ptr<TPeer> MakeDataPeer(TControl& c) {
  if (auto* site = dynamic_cast<TcxGridSite*>(&c); site != nullptr && dynamic_cast<TcxGridTableView*>(site->GridView()))
    return std::make_unique<TGridSitePeer>(*site, *static_cast<TcxGridTableView*>(site->GridView()));
  if (auto* tree = dynamic_cast<TcxDBTreeList*>(&c)) return std::make_unique<TTreeListPeer>(*tree);
  return nullptr;
}

std::vector<std::pair<QString, QRect>> GridBandCells(const TControl& site) {
  auto* peer = dynamic_cast<TGridSitePeer*>(site.Peer());
  return peer != nullptr ? peer->BandCells() : std::vector<std::pair<QString, QRect>>();
}

int GridRowsRead(const TControl& site) {
  auto* peer = dynamic_cast<TGridSitePeer*>(site.Peer());
  return peer != nullptr ? peer->RowsRead() : -1;
}

}  // namespace qtui
