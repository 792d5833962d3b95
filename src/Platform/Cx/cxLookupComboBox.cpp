#include "Platform/Cx/cxLookupComboBox.h"

#include "Platform/Vcl/Publish.h"

namespace {

void PublishColumn(vcl::TPropertyList& list) {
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

void PublishProperties(vcl::TPropertyList& list) {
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

VESK_DEFINE_CLASS(TcxLookupDBGridColumn, TPersistent, nullptr, &PublishColumn)
VESK_DEFINE_CLASS(TcxLookupDBGridColumns, TPersistent, nullptr, nullptr)
VESK_DEFINE_CLASS(TcxLookupListOptions, TPersistent, nullptr, &PublishListOptions)
VESK_DEFINE_CLASS(TcxLookupComboBoxProperties, TcxCustomDropDownEditProperties, nullptr, &PublishProperties)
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
      listColumns_(std::make_unique<TcxLookupDBGridColumns>()),
      listOptions_(std::make_unique<TcxLookupListOptions>()) {}

TcxLookupComboBoxProperties::~TcxLookupComboBoxProperties() {
  if (listSource_ != nullptr) listSource_->OnChanged = nullptr;
}

void TcxLookupComboBoxProperties::SetListSource(cx::IListSource* source) {
  if (listSource_ == source) return;
  if (listSource_ != nullptr) listSource_->OnChanged = nullptr;
  listSource_ = source;
  if (source != nullptr) source->OnChanged = [this] { ListDataChanged(); };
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
  if (listSource_ != nullptr && listSource_->HasDataSet() && listSource_->Active() && !keyFieldNames_.empty()) {
    std::vector<String> fields;
    for (int i = 0; i < listColumns_->Count(); ++i) fields.push_back(listColumns_->Items(i)->FieldName());
    listData_ = listSource_->ReadRecords(keyFieldNames_, fields);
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
