#pragma once
// The lookup combo box: its edit value is a key of the list source's data set; it shows the list
// columns' texts of that key's record.
//
// The editor keeps its own list data: the records of the list source read once (key and column
// texts), read again when the source reports a change or the key or list fields change. A key can
// therefore be missing from the list data while the data set has it, until the list is read again.

#include "Platform/Cx/cxEditors.h"
#include "Platform/Db/DataSet.h"

#include <functional>
#include <memory>
#include <vector>

namespace cx {

// What the lookup needs of its list source and the source's data set.
class IListSource {
 public:
  virtual ~IListSource() = default;
  // The source has a data set.
  virtual bool HasDataSet() const = 0;
  // The data set is open.
  virtual bool Active() const = 0;
  // Every record of the data set in its order: the key (one field's value, or an array of values
  // for "A;B") and the display texts of the given fields ("" for a field the data set lacks).
  struct Record {
    Variant Key;
    std::vector<String> Texts;
  };
  // False (records left alone) when the data set cannot be walked now: it is being edited.
  virtual bool ReadRecords(const String& keyFieldNames, const std::vector<String>& fields,
                           std::vector<Record>& records) = 0;
  // Moves the data set to the record of that key (key fields as "A;B"); false when there is none.
  virtual bool Locate(const String& keyFieldNames, const Variant& key) = 0;
  // Of the current record.
  virtual bool HasField(const String& field) const = 0;
  virtual bool IsNull(const String& field) const = 0;
  virtual String FieldText(const String& field) const = 0;
};

// The list source of a lookup editor over a data source. A data link tells the editor when the
// data set opens, closes or changes its data (not when it merely scrolls); the source going away
// leaves the editor without one.
class TDataSourceListSource : public IListSource {
 public:
  explicit TDataSourceListSource(std::function<void()> onChanged);
  ~TDataSourceListSource() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);

  bool HasDataSet() const override { return DataSet() != nullptr; }
  bool Active() const override;
  bool ReadRecords(const String& keyFieldNames, const std::vector<String>& fields,
                   std::vector<Record>& records) override;
  bool Locate(const String& keyFieldNames, const Variant& key) override;
  bool HasField(const String& field) const override;
  bool IsNull(const String& field) const override;
  String FieldText(const String& field) const override;

 private:
  class TLink;
  TDataSet* DataSet() const;
  void LinkChanged();

  std::function<void()> onChanged_;
  std::unique_ptr<TLink> link_;
  bool reading_ = false;  // the list's own walk over the data set is not a change
};

}  // namespace cx

enum TcxDataSortOrder { soNone, soAscending, soDescending };

class TcxLookupDBGridColumn : public TPersistent {
  VESK_CLASS(TcxLookupDBGridColumn)

 public:
  const String& FieldName() const { return fieldName_; }
  void SetFieldName(const String& value) { fieldName_ = value; }
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value) { caption_ = value; }
  int Width() const { return width_; }
  void SetWidth(int value) { width_ = value; }
  int MinWidth() const { return minWidth_; }
  void SetMinWidth(int value) { minWidth_ = value; }
  TcxDataSortOrder SortOrder() const { return sortOrder_; }
  void SetSortOrder(TcxDataSortOrder value) { sortOrder_ = value; }
  bool Fixed() const { return fixed_; }
  void SetFixed(bool value) { fixed_ = value; }

 private:
  String fieldName_;
  String caption_;
  int width_ = 64;
  int minWidth_ = 20;
  TcxDataSortOrder sortOrder_ = soNone;
  bool fixed_ = false;
};

class TcxLookupDBGridColumns : public TPersistent {
  VESK_CLASS(TcxLookupDBGridColumns)

 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TcxLookupDBGridColumn* Items(int index) const;
  TcxLookupDBGridColumn* operator[](int index) const { return Items(index); }
  TcxLookupDBGridColumn* Add();
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TcxLookupDBGridColumn>> items_;
};

class TcxLookupListOptions : public TPersistent {
  VESK_CLASS(TcxLookupListOptions)

 public:
  bool ShowHeader() const { return showHeader_; }
  void SetShowHeader(bool value) { showHeader_ = value; }
  bool GridLines() const { return gridLines_; }
  void SetGridLines(bool value) { gridLines_ = value; }
  bool ColumnSorting() const { return columnSorting_; }
  void SetColumnSorting(bool value) { columnSorting_ = value; }

 private:
  bool showHeader_ = true;
  bool gridLines_ = true;
  bool columnSorting_ = true;
};

class TcxLookupComboBoxProperties : public TcxCustomDropDownEditProperties {
  VESK_CLASS(TcxLookupComboBoxProperties)

 public:
  explicit TcxLookupComboBoxProperties(TcxCustomEdit* owner);
  ~TcxLookupComboBoxProperties() override;

  TDataSource* ListSource() const { return listSource_->DataSource(); }
  // Not owned; destroying it leaves the properties without a list source.
  void SetListSource(TDataSource* source);
  // One field, or several as "A;B".
  const String& KeyFieldNames() const { return keyFieldNames_; }
  void SetKeyFieldNames(const String& value);
  // ";"-separated; setting them makes one list column per name.
  const String& ListFieldNames() const { return listFieldNames_; }
  void SetListFieldNames(const String& value);
  // The column whose text the editor shows.
  int ListFieldIndex() const { return listFieldIndex_; }
  void SetListFieldIndex(int value);
  TcxLookupDBGridColumns* ListColumns() const { return listColumns_.get(); }
  TcxLookupListOptions* ListOptions() const { return listOptions_.get(); }
  TcxEditDropDownListStyle DropDownListStyle() const { return dropDownListStyle_; }
  void SetDropDownListStyle(TcxEditDropDownListStyle value) { dropDownListStyle_ = value; }
  // The key that empties the editor.
  TShortCut ClearKey() const { return clearKey_; }
  void SetClearKey(TShortCut value) { clearKey_ = value; }

  // The display text of a key: the shown column's text of the key's record in the list data; empty
  // when the key is not there.
  virtual String GetDisplayLookupText(const Variant& key);
  // Reads the list data from the source again now.
  void RefreshListData();
  int ListRecordCount();
  // The text of a list column for a list record.
  String GetListColumnDisplayText(int column, int record);
  // The key of a list record.
  Variant GetListRecordKey(int record);
  // The list record whose shown column reads text (letter case ignored); -1 when none.
  int FindRecordByDisplayText(const String& text);

 protected:
  // The list record of the key; -1 when the list data does not hold it.
  int GetRecordIndexByKey(const Variant& key);
  // The list source's data set as the lookup reads it.
  cx::IListSource* ListSourceData() const { return listSource_.get(); }

 private:
  void ListDataChanged();
  void EnsureListData();

  std::unique_ptr<cx::TDataSourceListSource> listSource_;
  String keyFieldNames_;
  String listFieldNames_;
  int listFieldIndex_ = 0;
  std::unique_ptr<TcxLookupDBGridColumns> listColumns_;
  std::unique_ptr<TcxLookupListOptions> listOptions_;
  TcxEditDropDownListStyle dropDownListStyle_ = lsFixedList;
  TShortCut clearKey_ = 0;
  std::vector<cx::IListSource::Record> listData_;
  bool listDataValid_ = false;
};

class TcxCustomLookupComboBox : public TcxCustomDropDownEdit {
  VESK_CLASS(TcxCustomLookupComboBox)

 public:
  TcxLookupComboBoxProperties* Properties() const {
    return static_cast<TcxLookupComboBoxProperties*>(TcxCustomEdit::Properties());
  }
  // The clear key empties the editor.
  WORD KeyDown(WORD key, TShiftState shift) override;

 protected:
  using TcxCustomDropDownEdit::TcxCustomDropDownEdit;
  String PrepareDisplayValue(const Variant& value) const override;
  // Text picks the record whose shown column reads so; an empty text empties the editor.
  Variant TextToEditValue(const String& text) const override;
};

class TcxLookupComboBox : public TcxCustomLookupComboBox {
  VESK_CLASS(TcxLookupComboBox)

 public:
  explicit TcxLookupComboBox(TComponent* owner);

 protected:
  TcxLookupComboBox(TComponent* owner, PropertiesFactory makeProperties);
};

namespace cx {

// Keys compare by value; a text and a number are equal when the text reads as that number.
bool KeysEqual(const Variant& a, const Variant& b);

}  // namespace cx
