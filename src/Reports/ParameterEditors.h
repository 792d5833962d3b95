#pragma once
// The editors of the report parameter dialog, one class a parameter kind: each builds its controls
// in the parameter's row, restores the last value (or the default query's), collects, keeps the
// collected value for the next run, packs it for the server and gives the sample that stands for it
// in a text the server only checks.

#include "Reports/GetReportParameters.h"
#include "Reports/ParameterLastValues.h"

#include <memory>
#include <optional>
#include <vector>

class TPacker;
class TcxDateEdit;
class TcxTimeEdit;

// The template's parameter types (`Parameter_Type`); the codes 9 to 11 have no editor.
enum class TParameterKind {
  Integer = 0,
  Decimal = 1,
  Date = 2,
  DateAndTime = 3,
  DateRange = 4,
  DateTimeRange = 5,
  Text = 6,
  Flag = 7,
  DirectoryTable = 8,
  SqlQuery = 12,
  TableChoice = 13,
};

namespace reports {

std::optional<TParameterKind> ParameterKindOf(int type);
// A directory table or a choice from a table: a record of the table named by `Directory`.
bool ChoosesTableRecord(int type);
// An integer or a decimal: a preset takes a number there.
bool IsNumberParameter(int type);
// A range of dates, with or without times: two values, "_BEG" and "_END".
bool IsRangeParameter(int type);
bool IsQueryParameter(int type);

// The row an editor is built into.
struct TParameterRow {
  TPanel* Panel = nullptr;
  // The template's parameter data set, on this parameter's record.
  TDataSet* Parameter = nullptr;
  String Format;  // the parameter's `Field_Format`
  int Left = 0;  // where the editor area starts
  int FullWidth = 0;  // up to 10 pixels before the row's right edge
  int WidestCaption = 0;
  TNotifyEvent Changed;
  // The values of the parameters built before this one (this one's last, still empty): a query
  // lookup whose query names parameters is filled with them.
  const TParametersValues* Built = nullptr;
};

// Where an editor's first value comes from: the first row of the parameter's default query when
// it answered, else the last values.
struct TParameterStart {
  TDataSet* Defaults = nullptr;
  const TLastValues* Last = nullptr;
  TField* Column(int n) const;
};

template <class T>
class TWatchedControl {
 public:
  void Set(T* control) {
    control_ = control;
    watch_ = TComponentWatch(control);
  }
  T* Get() const { return watch_.IsAlive() ? control_ : nullptr; }
  T* operator->() const { return Get(); }

 private:
  T* control_ = nullptr;
  TComponentWatch watch_;
};

class TParameterEditor {
 public:
  // The dialog owns the editor; none for an editor that only packs values or gives samples.
  TParameterEditor(TfrmGetReportParameters* dialog, String name, String caption)
      : dialog_(dialog), name_(std::move(name)), caption_(std::move(caption)) {}
  virtual ~TParameterEditor() = default;
  TParameterEditor(const TParameterEditor&) = delete;
  TParameterEditor& operator=(const TParameterEditor&) = delete;

  const String& Name() const { return name_; }
  // Whether the control is one of this editor's.
  bool Owns(const TObject* control) const;

  // The width the kind claims for the editor area when the body is sized; by is the width of "по".
  virtual int Reserved(int by, int captionWidth) const = 0;
  void Build(const TParameterRow& row) {
    format_ = row.Format;
    BuildControls(row);
  }
  // Fills the controls; value gets what they then hold.
  virtual void Restore(const TParameterStart& start, ParameterValue& value) = 0;
  // Reads the controls into value (raising on a date that is missing or wrong) and adds what the
  // user chose to the run's text.
  virtual void Collect(ParameterValue& value, String& parametersText) = 0;
  // Writes what the last collection read, also the part it read before it raised.
  virtual void Save(TLastValues& last) const = 0;
  // The value's "Beg" (and "End") under prefix.
  virtual void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const = 0;
  // Puts the sample in place of the parameter.
  virtual void PutSample(String& text) const = 0;

 protected:
  virtual void BuildControls(const TParameterRow& row) = 0;
  void Place(const TParameterRow& row, TcxCustomEdit* edit, const String& prefix, int left, int width);
  // Upper case, keyboard layouts: the parameter's format.
  void ApplyFormat(TcxCustomEdit* edit) const;
  TcxDateEdit* NewDateEdit(const TParameterRow& row, const String& prefix, int left);
  TcxTimeEdit* NewTimeEdit(const TParameterRow& row, const String& prefix, const TcxDateEdit* after);
  // The date edit's date; raises when it is empty or its text is no date.
  TDateTime CheckedDate(TcxDateEdit* edit) const;
  // Raises, as for a date, when the edit's typed text is no number (no whole number when asked).
  void CheckNumberText(TcxCustomEdit* edit, bool whole) const;
  void AddShown(String& parametersText, const String& shown) const;
  void ReplaceWord(String& text, const String& suffix, const String& value) const;

  TfrmGetReportParameters* dialog_;
  String name_;
  String caption_;
  String format_;

 private:
  std::vector<const TObject*> controls_;
};

using TParameterEditors = std::vector<std::unique_ptr<TParameterEditor>>;

// The editor of a parameter type; none for the codes without one.
std::unique_ptr<TParameterEditor> NewParameterEditor(int type, TfrmGetReportParameters* dialog, const String& name,
                                                     const String& caption);

}  // namespace reports
