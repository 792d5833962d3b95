// The data-set filter control on screen: its groups and conditions as a tree, and one line to add a
// condition (field, operator, value) or a group to the chosen group, delete the chosen item, and
// switch the chosen group between AND and OR. Every change goes through the model.

#include "Platform/Cx/cxFilterControl.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Qt/QtPeerKit.h"
#include "Platform/Rtl/DateUtils.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

namespace qtui {

namespace {

using namespace kit;

constexpr int kPathRole = Qt::UserRole + 1;

class TFilterControlPeer : public TPeer {
 public:
  explicit TFilterControlPeer(TcxDBFilterControl& control) : TPeer(control, new QWidget), filter_(control) {
    auto* layout = new QVBoxLayout(widget_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    tree_ = new QTreeWidget;
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    layout->addWidget(tree_, 1);
    auto* line = new QHBoxLayout;
    line->setSpacing(2);
    field_ = new QComboBox;
    op_ = new QComboBox;
    value_ = new QLineEdit;
    value_->setPlaceholderText(QStringLiteral("значение"));
    auto button = [&](const char16_t* text, const char16_t* hint) {
      auto* b = new QPushButton(Q(text));
      b->setToolTip(Q(hint));
      b->setFixedWidth(28);
      return b;
    };
    QPushButton* add = button(u"+", u"Добавить условие в выбранную группу");
    QPushButton* group = button(u"()", u"Добавить группу в выбранную группу");
    QPushButton* kind = button(u"И/ИЛИ", u"Сменить связку выбранной группы");
    kind->setFixedWidth(48);
    QPushButton* remove = button(u"−", u"Удалить выбранное");
    line->addWidget(field_, 5);
    line->addWidget(op_, 3);
    line->addWidget(value_, 3);
    for (QPushButton* b : {add, group, kind, remove}) line->addWidget(b);
    layout->addLayout(line);
    for (TcxFilterControlOperator op : kOperators) op_->addItem(Q(cx::FilterOperatorCaption(op)), int(op));
    QObject::connect(add, &QPushButton::clicked, add, Slot(control_, [this] { AddCondition(); }));
    QObject::connect(group, &QPushButton::clicked, group, Slot(control_, [this] {
                       filter_.AddGroup(ChosenGroup(), fboAnd);
                     }));
    QObject::connect(kind, &QPushButton::clicked, kind, Slot(control_, [this] {
                       TcxFilterControlGroup* g = ChosenGroup();
                       filter_.SetBoolOperator(g, g->BoolOperator == fboAnd ? fboOr : fboAnd);
                     }));
    QObject::connect(remove, &QPushButton::clicked, remove, Slot(control_, [this] { DeleteChosen(); }));
    ShowItems();
  }

 protected:
  void ShowItems() override {
    ShowFields();
    tree_->clear();
    auto* root = new QTreeWidgetItem(tree_, QStringList(GroupCaption(*filter_.Root())));
    root->setData(0, kPathRole, QVariantList());
    Fill(root, *filter_.Root(), QVariantList());
    tree_->expandAll();
    tree_->setCurrentItem(root);
  }

 private:
  static constexpr TcxFilterControlOperator kOperators[] = {fcoEqual,  fcoNotEqual, fcoLess,  fcoLessEqual,
                                                            fcoGreater, fcoGreaterEqual, fcoLike, fcoNotLike,
                                                            fcoBlanks, fcoNonBlanks};

  static QString GroupCaption(const TcxFilterControlGroup& g) {
    return g.BoolOperator == fboOr ? QStringLiteral("ИЛИ: любое из условий") : QStringLiteral("И: все условия");
  }

  QString ConditionCaption(const TcxFilterControlCondition& c) const {
    TDataSet* data = filter_.DataSet();
    TField* f = data != nullptr ? data->FindField(c.FieldName) : nullptr;
    QString text = Q(f != nullptr ? f->DisplayLabel() : c.FieldName) + " " + Q(cx::FilterOperatorCaption(c.Operator));
    if (c.Operator == fcoBlanks || c.Operator == fcoNonBlanks) return text;
    if (c.Value.VarType() == varBoolean) return text + (c.Value.AsBoolean() ? " Да" : " Нет");
    if (c.Value.VarType() == varDate) return text + " " + Q(FormatDateTime(u"dd.mm.yyyy", c.Value.AsDateTime()));
    return text + " " + Q(c.Value.AsString());
  }

  void Fill(QTreeWidgetItem* parent, const TcxFilterControlGroup& g, const QVariantList& path) {
    for (int i = 0; i < g.Count(); ++i) {
      QVariantList here = path;
      here.append(i);
      const auto& item = g.Items(i);
      auto* node = new QTreeWidgetItem(
          parent, QStringList(item.Group != nullptr ? GroupCaption(*item.Group) : ConditionCaption(*item.Condition)));
      node->setData(0, kPathRole, here);
      if (item.Group != nullptr) Fill(node, *item.Group, here);
    }
  }

  void ShowFields() {
    const QString chosen = field_->currentData().toString();
    field_->clear();
    TDataSet* data = filter_.DataSet();
    if (data == nullptr) return;
    for (int i = 0; i < data->FieldCount(); ++i) {
      TField* f = data->Fields()->Fields(i);
      if (TcxDBFilterControl::FieldClass(f) == ffcNone || f->FieldKind() != fkData) continue;
      field_->addItem(Q(f->DisplayLabel()), Q(f->FieldName()));
    }
    if (int at = field_->findData(chosen); at >= 0) field_->setCurrentIndex(at);
  }

  // The group an addition goes to: the chosen one, the chosen condition's, or the root.
  TcxFilterControlGroup* ChosenGroup(int* index = nullptr) const {
    TcxFilterControlGroup* group = filter_.Root();
    QTreeWidgetItem* item = tree_->currentItem();
    const QVariantList path = item != nullptr ? item->data(0, kPathRole).toList() : QVariantList();
    if (index != nullptr) *index = -1;
    for (int depth = 0; depth < path.size(); ++depth) {
      const int i = path[depth].toInt();
      if (i < 0 || i >= group->Count()) return group;
      const auto& entry = group->Items(i);
      if (entry.Group == nullptr || depth + 1 == path.size()) {
        if (entry.Group != nullptr) return entry.Group.get();
        if (index != nullptr) *index = i;
        return group;
      }
      group = entry.Group.get();
    }
    return group;
  }

  void AddCondition() {
    const String field = S(field_->currentData().toString());
    const auto op = static_cast<TcxFilterControlOperator>(op_->currentData().toInt());
    const String typed = S(value_->text());
    Variant value = typed.empty() ? Variant() : Variant(typed);
    if (filter_.FieldClass(field) == ffcBoolean && !typed.empty()) {
      const QString t = value_->text().trimmed().toLower();
      value = Variant(t == "да" || t == "1" || t == "true" || t == "истина");
    }
    if (!filter_.AddCondition(ChosenGroup(), field, op, value)) {
      value_->setStyleSheet(QStringLiteral("background: #ffd0d0"));
      return;
    }
    value_->setStyleSheet(QString());
    value_->clear();
  }

  void DeleteChosen() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr || item->parent() == nullptr) return;  // the root group stays
    QTreeWidgetItem* parent = item->parent();
    const QVariantList path = item->data(0, kPathRole).toList();
    tree_->setCurrentItem(parent);
    int index = -1;
    TcxFilterControlGroup* group = ChosenGroup(&index);
    filter_.Delete(group, path.isEmpty() ? -1 : path.back().toInt());
  }

  TcxDBFilterControl& filter_;
  QTreeWidget* tree_ = nullptr;
  QComboBox* field_ = nullptr;
  QComboBox* op_ = nullptr;
  QLineEdit* value_ = nullptr;
};

}  // namespace

std::unique_ptr<TPeer> MakeFilterControlPeer(TControl& control) {
  auto* filter = dynamic_cast<TcxDBFilterControl*>(&control);
  if (filter == nullptr) return nullptr;
  return std::make_unique<TFilterControlPeer>(*filter);
}

}  // namespace qtui
