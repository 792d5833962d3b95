#pragma once
// The data-set filter control: nested AND/OR groups of conditions over the fields of a data set,
// its filter text (docs/filter-text.md) and its saved state. The saved state is our own versioned
// format behind a signature; bytes it cannot read leave the control empty and LoadFromStream false,
// so the caller can say so. The control never evaluates its filter: the text is for a server.

#include "Platform/Cx/cxControls.h"
#include "Platform/Rtl/Variant.h"

#include <memory>
#include <vector>

class TDataSet;
class TField;
class TStream;

enum TcxFilterControlOperator {
  fcoEqual,
  fcoNotEqual,
  fcoLess,
  fcoLessEqual,
  fcoGreater,
  fcoGreaterEqual,
  fcoLike,
  fcoNotLike,
  fcoBlanks,     // empty
  fcoNonBlanks,  // not empty
};

enum TcxFilterBoolOperatorKind { fboAnd, fboOr };

// What a field offers by its class.
enum TcxFilterFieldClass { ffcNone, ffcString, ffcMemo, ffcDate, ffcInteger, ffcBoolean, ffcNumber };

struct TcxFilterControlCondition {
  String FieldName;
  TcxFilterControlOperator Operator = fcoEqual;
  Variant Value;  // String, a date (TDateTime), an integer, a number (double) or a boolean by the field's class
};

class TcxFilterControlGroup {
 public:
  explicit TcxFilterControlGroup(TcxFilterBoolOperatorKind kind = fboAnd) : BoolOperator(kind) {}

  TcxFilterBoolOperatorKind BoolOperator;

  struct Item {
    std::unique_ptr<TcxFilterControlCondition> Condition;  // one of the two
    std::unique_ptr<TcxFilterControlGroup> Group;
  };
  int Count() const { return static_cast<int>(items_.size()); }
  const Item& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  void Delete(int index);
  bool IsEmpty() const;

 private:
  friend class TcxDBFilterControl;
  friend class TcxFilterControlReader;
  std::vector<Item> items_;
};

class TcxDBFilterControl : public TcxControl {
  VESK_CLASS(TcxDBFilterControl)

 public:
  explicit TcxDBFilterControl(TComponent* owner);
  ~TcxDBFilterControl() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  // The pattern dates are written with ("DD.MM.YYYY").
  const String& DateTimeFormat() const { return dateTimeFormat_; }
  void SetDateTimeFormat(const String& value) { dateTimeFormat_ = value; }

  // The fields a condition may name: those of the data set with a class.
  static TcxFilterFieldClass FieldClass(const TField* field);
  TcxFilterFieldClass FieldClass(const String& fieldName) const;
  static bool OperatorAllowed(TcxFilterFieldClass fieldClass, TcxFilterControlOperator op);

  TcxFilterControlGroup* Root() const { return root_.get(); }
  // A group inside a group (the root when null).
  TcxFilterControlGroup* AddGroup(TcxFilterControlGroup* parent, TcxFilterBoolOperatorKind kind);
  // A condition on a field of the data set. False, and nothing added, for a field the control does
  // not offer, an operator its class has not, or a value that does not fit it.
  bool AddCondition(TcxFilterControlGroup* group, const String& fieldName, TcxFilterControlOperator op,
                    const Variant& value = Variant());
  void Delete(TcxFilterControlGroup* group, int index);
  void SetBoolOperator(TcxFilterControlGroup* group, TcxFilterBoolOperatorKind kind);

  void Clear();
  // False, with the control empty, when the bytes are not a filter this control saved.
  bool LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // Takes the conditions as the data set's filter (the text shown by AppliedText).
  void ApplyFilter();
  const String& AppliedText() const { return appliedText_; }
  String FilterText() const;

  // Fired after every change of the conditions.
  TNotifyEvent OnChanged;

  void Notification(TComponent* component, TOperation operation) override;

 private:
  void Changed();
  // A number kept as text (a field offered as text before) becomes the number its field now takes.
  void FitValues(TcxFilterControlGroup& g) const;
  String ConditionText(const TcxFilterControlCondition& c) const;
  String GroupText(const TcxFilterControlGroup& g, bool nested) const;

  TDataSet* dataSet_ = nullptr;
  String dateTimeFormat_ = u"DD.MM.YYYY";
  std::unique_ptr<TcxFilterControlGroup> root_;
  String appliedText_;
};

namespace cx {

// The operator's text in the filter text ("=", "<>", "LIKE" ...), and its caption in Russian.
String FilterOperatorText(TcxFilterControlOperator op);
String FilterOperatorCaption(TcxFilterControlOperator op);
// A text literal of the filter text: in single quotes, quotes doubled.
String FilterQuoted(const String& text);

}  // namespace cx
