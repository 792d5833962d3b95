#include "Platform/Cx/cxLookupComboBox.h"

#include "Platform/Vcl/Publish.h"

namespace {

void PublishLookupColumn(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxLookupDBGridColumn>(list)
      .Value(u"FieldName", &TcxLookupDBGridColumn::FieldName, &TcxLookupDBGridColumn::SetFieldName)
      .Value(u"Caption", &TcxLookupDBGridColumn::Caption, &TcxLookupDBGridColumn::SetCaption)
      .Value(u"Width", &TcxLookupDBGridColumn::Width, &TcxLookupDBGridColumn::SetWidth)
      .Value(u"MinWidth", &TcxLookupDBGridColumn::MinWidth, &TcxLookupDBGridColumn::SetMinWidth)
      .Value(u"SortOrder", &TcxLookupDBGridColumn::SortOrder, &TcxLookupDBGridColumn::SetSortOrder)
      .Value(u"Fixed", &TcxLookupDBGridColumn::Fixed, &TcxLookupDBGridColumn::SetFixed);
}

void PublishListOptions(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxLookupListOptions>(list)
      .Value(u"ShowHeader", &TcxLookupListOptions::ShowHeader, &TcxLookupListOptions::SetShowHeader)
      .Value(u"GridLines", &TcxLookupListOptions::GridLines, &TcxLookupListOptions::SetGridLines)
      .Value(u"ColumnSorting", &TcxLookupListOptions::ColumnSorting, &TcxLookupListOptions::SetColumnSorting);
}

void PublishLookupComboBoxProperties(vcl::TPropertyList& list) {
  vcl::TPublisher<TcxLookupComboBoxProperties>(list)
      .Value(u"KeyFieldNames", &TcxLookupComboBoxProperties::KeyFieldNames, &TcxLookupComboBoxProperties::SetKeyFieldNames)
      .Value(u"ListFieldNames", &TcxLookupComboBoxProperties::ListFieldNames,
             &TcxLookupComboBoxProperties::SetListFieldNames)
      .Value(u"ListFieldIndex", &TcxLookupComboBoxProperties::ListFieldIndex,
             &TcxLookupComboBoxProperties::SetListFieldIndex)
      .Object(u"ListColumns", &TcxLookupComboBoxProperties::ListColumns)
      .Object(u"ListOptions", &TcxLookupComboBoxProperties::ListOptions)
      .Value(u"DropDownListStyle", &TcxLookupComboBoxProperties::DropDownListStyle,
             &TcxLookupComboBoxProperties::SetDropDownListStyle)
      .Value(u"ClearKey", &TcxLookupComboBoxProperties::ClearKey, &TcxLookupComboBoxProperties::SetClearKey);
}

std::vector<String> SplitNames(const String& names) {
  std::vector<String> result;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= names.size(); ++i) {
    if (i < names.size() && names[i] != u';') continue;
    String name = Trim(names.substr(start, i - start));
    if (!name.empty()) result.push_back(name);
    start = i + 1;
  }
  return result;
}

}  // namespace

VESK_DEFINE_CLASS(TcxLookupDBGridColumn, TPersistent, nullptr, &PublishLookupColumn)
VESK_DEFINE_CLASS(TcxLookupDBGridColumns, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxLookupListOptions, TPersistent, nullptr, &PublishListOptions)
VESK_DEFINE_CLASS(TcxLookupComboBoxProperties, TcxCustomDropDownEditProperties, nullptr, &PublishLookupComboBoxProperties)
VESK_DEFINE_CLASS(TcxCustomLookupComboBox, TcxCustomDropDownEdit, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxLookupComboBox, TcxCustomLookupComboBox, &vcl::Construct<TcxLookupComboBox>, nullptr)

namespace cx {

bool KeysEqual(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray()) return false;
    int low = VarArrayLowBound(a, 1), high = VarArrayHighBound(a, 1);
    if (VarArrayHighBound(b, 1) - VarArrayLowBound(b, 1) != high - low) return false;
    for (int i = 0; i <= high - low; ++i)
      if (!KeysEqual(a[low + i], b[VarArrayLowBound(b, 1) + i])) return false;
    return true;
  }
  if (a == b) return true;
  if (VarIsStr(a) == VarIsStr(b)) return false;
  const Variant& text = VarIsStr(a) ? a : b;
  const Variant& number = VarIsStr(a) ? b : a;
  if (!VarIsNumeric(number)) return false;
  double value = 0;
  return TryStrToFloatAnySeparator(Trim(text.AsString()), value) && value == number.AsDouble();
}

// ---- the list source over a data source ----

class TDataSourceListSource::TLink : public TDataLink {
 public:
  explicit TLink(TDataSourceListSource& owner) : owner_(owner) {}

 protected:
  void ActiveChanged() override { owner_.LinkChanged(); }
  void DataSetChanged() override { owner_.LinkChanged(); }
  void LayoutChanged() override { owner_.LinkChanged(); }
  // Moving to another record, or editing one, leaves the list as it is; a post re-reads it.
  void DataSetScrolled(int) override {}
  void RecordChanged(TField*) override {}

 private:
  TDataSourceListSource& owner_;
};

TDataSourceListSource::TDataSourceListSource(std::function<void()> onChanged)
    : onChanged_(std::move(onChanged)), link_(std::make_unique<TLink>(*this)) {}

TDataSourceListSource::~TDataSourceListSource() {
  onChanged_ = nullptr;  // the link's leaving is no news to anyone
  link_.reset();
}

TDataSource* TDataSourceListSource::DataSource() const { return link_->DataSource(); }

void TDataSourceListSource::SetDataSource(TDataSource* source) { link_->SetDataSource(source); }

TDataSet* TDataSourceListSource::DataSet() const { return link_->DataSet(); }

void TDataSourceListSource::LinkChanged() {
  if (!reading_ && onChanged_) onChanged_();
}

bool TDataSourceListSource::Active() const {
  TDataSet* ds = DataSet();
  return ds != nullptr && ds->Active();
}

bool TDataSourceListSource::ReadRecords(const String& keyFieldNames, const std::vector<String>& fields,
                                        std::vector<Record>& records) {
  records.clear();
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active()) return true;
  if (ds->State() != dsBrowse) return false;
  std::vector<TField*> keys;
  for (const String& name : db::SplitFieldNames(keyFieldNames)) {
    TField* key = ds->FindField(name);
    if (key == nullptr) return true;  // no key, no list
    keys.push_back(key);
  }
  std::vector<TField*> shown;
  for (const String& name : fields) shown.push_back(ds->FindField(name));

  // The walk is the list's own: the other controls see one change at the end, this source none.
  struct Walk {
    TDataSourceListSource& source;
    TDataSet& ds;
    Walk(TDataSourceListSource& s, TDataSet& d) : source(s), ds(d) {
      source.reading_ = true;
      ds.DisableControls();
    }
    ~Walk() {
      ds.EnableControls();
      source.reading_ = false;
    }
  } walk(*this, *ds);
  const TBookmark mark = ds->GetBookmark();
  ds->First();
  while (!ds->Eof()) {
    Record record;
    if (keys.size() == 1) {
      record.Key = keys[0]->AsVariant();
    } else {
      record.Key = VarArrayCreate(0, static_cast<int>(keys.size()) - 1);
      for (std::size_t i = 0; i < keys.size(); ++i) record.Key[static_cast<int>(i)] = keys[i]->AsVariant();
    }
    for (TField* field : shown) record.Texts.push_back(field != nullptr ? field->DisplayText() : String());
    records.push_back(std::move(record));
    ds->Next();
  }
  ds->GotoBookmark(mark);
  return true;
}

bool TDataSourceListSource::Locate(const String& keyFieldNames, const Variant& key) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active()) return false;
  for (const String& name : db::SplitFieldNames(keyFieldNames))
    if (ds->FindField(name) == nullptr) return false;
  return ds->Locate(keyFieldNames, key, {});
}

bool TDataSourceListSource::HasField(const String& field) const {
  TDataSet* ds = DataSet();
  return ds != nullptr && ds->FindField(field) != nullptr;
}

bool TDataSourceListSource::IsNull(const String& field) const {
  TDataSet* ds = DataSet();
  TField* f = ds != nullptr ? ds->FindField(field) : nullptr;
  return f == nullptr || f->IsNull();
}

String TDataSourceListSource::FieldText(const String& field) const {
  TDataSet* ds = DataSet();
  TField* f = ds != nullptr ? ds->FindField(field) : nullptr;
  return f != nullptr ? f->DisplayText() : String();
}

}  // namespace cx

// ---- columns ----

TcxLookupDBGridColumn* TcxLookupDBGridColumns::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return items_[static_cast<std::size_t>(index)].get();
}

TcxLookupDBGridColumn* TcxLookupDBGridColumns::Add() {
  items_.push_back(std::make_unique<TcxLookupDBGridColumn>());
  return items_.back().get();
}

// ---- properties ----

TcxLookupComboBoxProperties::TcxLookupComboBoxProperties(TcxCustomEdit* owner)
    : TcxCustomDropDownEditProperties(owner),
      listSource_(std::make_unique<cx::TDataSourceListSource>([this] { ListDataChanged(); })),
      listColumns_(std::make_unique<TcxLookupDBGridColumns>()),
      listOptions_(std::make_unique<TcxLookupListOptions>()) {}

TcxLookupComboBoxProperties::~TcxLookupComboBoxProperties() = default;

void TcxLookupComboBoxProperties::SetListSource(TDataSource* source) {
  if (ListSource() == source) return;
  listSource_->SetDataSource(source);
  ListDataChanged();
}

void TcxLookupComboBoxProperties::SetKeyFieldNames(const String& value) {
  if (keyFieldNames_ == value) return;
  keyFieldNames_ = value;
  ListDataChanged();
}

void TcxLookupComboBoxProperties::SetListFieldNames(const String& value) {
  if (listFieldNames_ == value) return;
  listFieldNames_ = value;
  listColumns_->Clear();
  for (const String& name : SplitNames(value)) {
    TcxLookupDBGridColumn* column = listColumns_->Add();
    column->SetFieldName(name);
    column->SetCaption(name);
  }
  ListDataChanged();
}

void TcxLookupComboBoxProperties::SetListFieldIndex(int value) {
  if (listFieldIndex_ == value) return;
  listFieldIndex_ = value;
  Changed();
}

void TcxLookupComboBoxProperties::ListDataChanged() {
  listDataValid_ = false;
  listData_.clear();
  Changed();
}

void TcxLookupComboBoxProperties::EnsureListData() {
  if (listDataValid_) return;
  listData_.clear();
  if (listSource_->HasDataSet() && listSource_->Active() && !keyFieldNames_.empty()) {
    std::vector<String> fields;
    for (int i = 0; i < listColumns_->Count(); ++i) fields.push_back(listColumns_->Items(i)->FieldName());
    // A data set being edited is read once it is back in browse state.
    if (!listSource_->ReadRecords(keyFieldNames_, fields, listData_)) return;
  }
  listDataValid_ = true;
}

void TcxLookupComboBoxProperties::RefreshListData() {
  listDataValid_ = false;
  EnsureListData();
  Changed();
}

int TcxLookupComboBoxProperties::ListRecordCount() {
  EnsureListData();
  return static_cast<int>(listData_.size());
}

int TcxLookupComboBoxProperties::GetRecordIndexByKey(const Variant& key) {
  if (key.IsNull() || key.IsEmpty()) return -1;
  EnsureListData();
  for (std::size_t i = 0; i < listData_.size(); ++i)
    if (cx::KeysEqual(listData_[i].Key, key)) return static_cast<int>(i);
  return -1;
}

String TcxLookupComboBoxProperties::GetListColumnDisplayText(int column, int record) {
  EnsureListData();
  if (record < 0 || record >= static_cast<int>(listData_.size())) return String();
  const auto& texts = listData_[static_cast<std::size_t>(record)].Texts;
  return column >= 0 && column < static_cast<int>(texts.size()) ? texts[static_cast<std::size_t>(column)] : String();
}

Variant TcxLookupComboBoxProperties::GetListRecordKey(int record) {
  EnsureListData();
  if (record < 0 || record >= static_cast<int>(listData_.size())) return Null;
  return listData_[static_cast<std::size_t>(record)].Key;
}

int TcxLookupComboBoxProperties::FindRecordByDisplayText(const String& text) {
  EnsureListData();
  for (int r = 0; r < static_cast<int>(listData_.size()); ++r)
    if (AnsiSameText(GetListColumnDisplayText(listFieldIndex_, r), text)) return r;
  return -1;
}

String TcxLookupComboBoxProperties::GetDisplayLookupText(const Variant& key) {
  int record = GetRecordIndexByKey(key);
  return record < 0 ? String() : GetListColumnDisplayText(listFieldIndex_, record);
}

// ---- editor ----

WORD TcxCustomLookupComboBox::KeyDown(WORD key, TShiftState shift) {
  key = TcxCustomDropDownEdit::KeyDown(key, shift);
  TShortCut clear = Properties()->ClearKey();
  if (key != 0 && clear != 0 && ShortCut(key, shift) == clear) {
    if (DoEditing()) SetEditValue(Null);
    key = 0;
  }
  return key;
}

String TcxCustomLookupComboBox::PrepareDisplayValue(const Variant& value) const {
  if (value.IsNull() || value.IsEmpty()) return String();
  return Properties()->GetDisplayLookupText(value);
}

Variant TcxCustomLookupComboBox::TextToEditValue(const String& text) const {
  if (text.empty()) return Null;
  int record = Properties()->FindRecordByDisplayText(text);
  return record >= 0 ? Properties()->GetListRecordKey(record) : EditValue();
}

TcxLookupComboBox::TcxLookupComboBox(TComponent* owner)
    : TcxCustomLookupComboBox(owner, &cx::ConstructProperties<TcxLookupComboBoxProperties>) {}

TcxLookupComboBox::TcxLookupComboBox(TComponent* owner, PropertiesFactory makeProperties)
    : TcxCustomLookupComboBox(owner, makeProperties) {}
