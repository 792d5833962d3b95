/*
 * Turns report parameters into input controls and back: NewParameterEditor picks an editor class
 * from a parameter's numeric type, and that object then handles the parameter's controls and
 * values. BuildControls has to run first, because Restore uses the controls without testing for
 * null. Restore fills them from a default-values query or from the last stored values, and Collect
 * later reads them into a ParameterValue plus a private copy, which Save writes back as last
 * values. Pack needs only the ParameterValue, so it doesn't depend on Collect's private copy, and
 * PutSample swaps a query's parameter marks for literals. Controls and query lookups are tied
 * together through state held in the dialog, such as ButtonEditValues and DependentLookups.
 */
#include "Reports/ParameterEditors.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/Classes.h"
#include "Reports/LM.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/System/ControlUtils.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>
#include <cmath>

namespace reports {

namespace {

// TDateTime counts days, so this is one second as a fraction of a day. A last day of 45000 plus 1
// minus kSecond is 23:59:59 of day 45000.
constexpr double kSecond = 1.0 / 86400;
// Controls are centred with integer division: one of height 21 gets the top 25 / 2 - 21 / 2 = 12 -
// 10 = 2.
constexpr int kRowHeight = 25;

// Null, empty and unreadable text all come back as 0, so a caller that must tell them from a real
// 0 has to test the Variant first.
double AsNumber(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return 0;
  if (v.VarType() == varUString || v.VarType() == varOleStr) {
    double d = 0;
    return TryStrToFloatAnySeparator(v.AsString(), d) ? d : 0;
  }
  return v.AsDouble();
}

// A date a query answered: a date column, or a text in the database's "yyyy-mm-dd hh:nn:ss" form
// or the user's "dd.mm.yyyy" one.
TDateTime DateOf(TField* f) {
  // 0 is the "no date" value here, the same one DayOr replaces with today.
  if (f->IsNull()) return 0;
  switch (f->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: return f->AsDateTime();
    case ftString:
    case ftWideString:
    case ftMemo: break;
    // A column of another type, such as a number, is taken as a day count with the time in its
    // fraction.
    default: return f->AsFloat();
  }
  const String text = Trim(f->AsString());
  int y = 0, m = 0, d = 0;
  TDateTime value = 0;
  // The length test must come first, since it makes the reads at 4 and 7 valid. In "2025-03-14
  // 08:30:00" the year starts at 0, the month at 5, the day at 8 and the time at 11. An impossible
  // day such as "2025-02-30" fails TryEncodeDate and falls through to ParseDateText.
  if (text.size() >= 10 && text[4] == u'-' && text[7] == u'-' && ParseDigits(text.substr(0, 4), y) &&
      ParseDigits(text.substr(5, 2), m) && ParseDigits(text.substr(8, 2), d) && TryEncodeDate(y, m, d, value)) {
    TDateTime time = 0;
    // A time that can't be parsed is dropped and the day stands at midnight. The character at
    // position 10 is skipped whatever it is.
    if (text.size() > 11 && ParseTime(Trim(text.substr(11)), time)) value += time;
    return value;
  }
  return ParseDateText(text);
}

// A stored date of 0 is nothing stored: today.
TDateTime DayOr(TDateTime stored) { return stored == 0 ? Date() : stored; }

// Only the fraction counts, as the edit's value may carry a day too: 45000.75 gives 0.75, which is
// 18:00. A missing control or an empty edit means midnight.
double TimeOfDay(TcxTimeEdit* edit) {
  return edit != nullptr && !edit->IsEditValueNull() ? edit->Time() - std::floor(edit->Time()) : 0.0;
}

// Blank- and comma-separated column names, the empty ones dropped.
std::vector<String> ColumnNames(const String& text) {
  std::vector<String> names;
  String name;
  // The added blank closes the last name, which would otherwise never be pushed. "A, B" gives A
  // and B, because the blank after the comma meets an empty name.
  for (char16_t c : text + u" ") {
    if (c == u' ' || c == u',' || c == u';' || c == u'\t') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

// Semicolons are how the lookup edit's ListFieldNames separates several fields, so A and B become
// "A;B".
String JoinNames(const std::vector<String>& names) {
  String out;
  for (const String& n : names) out += (out.empty() ? String() : String(u";")) + n;
  return out;
}

// Locate moves the cursor of the shared dataset to the found query. An unknown id gives an empty
// string, not an error.
String QueryText(TDataSet* sqls, double sqlId) {
  return sqls->Locate(u"SQL_ID", sqlId, TLocateOptions()) ? sqls->FieldByName(u"SQL")->AsString() : String();
}

// ---- numbers ----

class TIntegerEditor final : public TParameterEditor {
 public:
  using TParameterEditor::TParameterEditor;
  int Reserved(int, int) const override { return 77; }
  void BuildControls(const TParameterRow& row) override {
    auto* e = new TcxSpinEdit(dialog_);
    Place(row, e, u"this_sedt_Quelm_", row.Left, 110);
    edit_.Set(e);
  }
  // -1 is the answer asked for when nothing is stored, so the edit then keeps the value it was
  // built with. Default columns take precedence over stored values.
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxSpinEdit* e = edit_.Get();
    if (start.Defaults != nullptr) {
      e->SetValue(start.Column(0)->AsInteger());
    } else {
      const double stored = start.Last->Number(name_, -1);
      // A stored fraction such as 2.5 is not rounded; it is passed over.
      if (stored != -1 && stored == std::floor(stored)) e->SetValue(static_cast<std::int32_t>(stored));
    }
    value.Value = e->Value();
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    TcxSpinEdit* e = edit_.Get();
    // Cleared before the check because CheckNumberText throws on a wrong text. Save then finds the
    // flag false and leaves the number stored earlier alone.
    read_ = false;
    CheckNumberText(e, true);
    // A blank text passes the check, and a missing control gives an empty Variant; AsNumber turns
    // an empty value into 0.
    const Variant x = e != nullptr ? e->Value() : Variant();
    collected_ = static_cast<int>(AsNumber(x));
    read_ = true;
    value.Value = static_cast<std::int32_t>(AsNumber(x));
    AddShown(parametersText, IntToStr(collected_));
  }
  // A refused text is not remembered, as 0 or otherwise.
  void Save(TLastValues& last) const override {
    if (read_) last.SetInteger(name_, collected_);
  }
  // Single values go into the packet under the prefix plus "Beg"; only the range editor adds an
  // "End" beside it.
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    packet.AddInteger(prefix + u"Beg", static_cast<std::int32_t>(AsNumber(value.Value)));
  }
  // The sample is a literal that fits the kind of parameter: 0 for numbers, a quoted blank for
  // text, the current moment for dates.
  void PutSample(String& text) const override { ReplaceWord(text, String(), u"0"); }

 private:
  TWatchedControl<TcxSpinEdit> edit_;
  int collected_ = 0;
  bool read_ = false;
};

class TDecimalEditor final : public TParameterEditor {
 public:
  using TParameterEditor::TParameterEditor;
  int Reserved(int, int) const override { return 77; }
  void BuildControls(const TParameterRow& row) override {
    auto* e = new TcxCurrencyEdit(dialog_);
    Place(row, e, u"this_cedt_Quelm_", row.Left, 77);
    // In this editor format_ is a complete display format, not the letter flags ApplyFormat looks
    // for. The built-in one shows up to 16 decimals and no trailing zeros.
    e->Properties()->SetDisplayFormat(format_.empty() ? String(u"0.################;-0.################") : format_);
    e->Properties()->SetDecimalPlaces(16);
    edit_.Set(e);
  }
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxCurrencyEdit* e = edit_.Get();
    if (start.Defaults != nullptr) {
      e->SetValue(start.Column(0)->AsFloat());
    } else {
      const double stored = start.Last->Number(name_, -1);
      if (stored != -1) e->SetValue(stored);
    }
    // An empty edit stays null in the value here, and Pack turns it into 0 through AsNumber.
    value.Value = e->IsEditValueNull() ? Variant() : Variant(e->Value());
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    TcxCurrencyEdit* e = edit_.Get();
    // The same order as in TIntegerEditor: a refused text throws with read_ still false. Passing
    // false to the check lets fractions through.
    read_ = false;
    CheckNumberText(e, false);
    collected_ = e != nullptr ? e->Value() : 0;
    read_ = true;
    value.Value = collected_;
    AddShown(parametersText, FloatToStr(collected_));
  }
  void Save(TLastValues& last) const override {
    if (read_) last.SetNumber(name_, collected_);
  }
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    packet.AddDouble(prefix + u"Beg", AsNumber(value.Value));
  }
  void PutSample(String& text) const override { ReplaceWord(text, String(), u"0"); }

 private:
  TWatchedControl<TcxCurrencyEdit> edit_;
  double collected_ = 0;
  bool read_ = false;
};

// ---- dates ----

class TDateEditor final : public TParameterEditor {
 public:
  // withTime decides more than the second control: a plain date is stored under the bare name, a
  // date with time under the name plus "_date" and "_time".
  TDateEditor(TfrmGetReportParameters* dialog, String name, String caption, bool withTime)
      : TParameterEditor(dialog, std::move(name), std::move(caption)), withTime_(withTime) {}
  int Reserved(int, int) const override { return withTime_ ? 123 : 77; }
  void BuildControls(const TParameterRow& row) override {
    TcxDateEdit* d = NewDateEdit(row, u"this_dedt_Quelm_", row.Left);
    date_.Set(d);
    if (withTime_) time_.Set(NewTimeEdit(row, u"this_tedt_Quelm_", d));
  }
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxDateEdit* d = date_.Get();
    if (!withTime_) {
      d->SetDate(start.Defaults != nullptr ? DateOf(start.Column(0)) : DayOr(start.Last->Date(name_)));
      value.Value = Variant::FromDateTime(d->Date());
      return;
    }
    TcxTimeEdit* t = time_.Get();
    if (start.Defaults != nullptr) {
      // One default column carries both parts. A moment of 45000.75 puts day 45000 into the date
      // edit and 0.75, or 18:00, into the time edit.
      const TDateTime moment = DateOf(start.Column(0));
      d->SetDate(std::floor(moment));
      t->SetTime(moment - std::floor(moment));
    } else {
      // Day and time are stored apart, and only the day has a fallback to today, since a time of 0
      // is a valid midnight.
      t->SetTime(start.Last->Time(name_ + u"_time"));
      d->SetDate(DayOr(start.Last->Date(name_ + u"_date")));
    }
    // Both edits may return a full moment, so the day is taken from one and the fraction from the
    // other. Adding them unstripped could count days twice.
    value.Value = Variant::FromDateTime(std::floor(d->Date()) + t->Time() - std::floor(t->Time()));
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    read_ = false;
    // CheckedDate throws on an empty edit. Because read_ is set only at the end, Save then writes
    // neither the day nor the time.
    day_ = std::floor(CheckedDate(date_.Get()));
    time_of_day_ = withTime_ ? TimeOfDay(time_.Get()) : 0;
    value.Value = Variant::FromDateTime(day_ + time_of_day_);
    AddShown(parametersText, DateText(day_));
    read_ = true;
  }
  void Save(TLastValues& last) const override {
    if (!read_) return;
    if (!withTime_) {
      last.SetDate(name_, day_);
      return;
    }
    last.SetDate(name_ + u"_date", day_);
    last.SetTime(name_ + u"_time", time_of_day_);
  }
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    packet.AddDateTime(prefix + u"Beg", AsNumber(value.Value));
  }
  void PutSample(String& text) const override { ReplaceWord(text, String(), DateTimeToSQLLiteral(Now())); }

 private:
  bool withTime_;
  TWatchedControl<TcxDateEdit> date_;
  TWatchedControl<TcxTimeEdit> time_;
  bool read_ = false;
  TDateTime day_ = 0;
  TDateTime time_of_day_ = 0;
};

// The start of the range travels in Value and its end in Value2. Dates alone use two controls and
// two default columns, dates with times use four of each.
class TDateRangeEditor final : public TParameterEditor {
 public:
  TDateRangeEditor(TfrmGetReportParameters* dialog, String name, String caption, bool withTime)
      : TParameterEditor(dialog, std::move(name), std::move(caption)), withTime_(withTime) {}
  int Reserved(int by, int) const override { return by + (withTime_ ? 261 : 169); }
  void BuildControls(const TParameterRow& row) override {
    TcxDateEdit* b = NewDateEdit(row, u"this_dedt_beg_Quelm_", row.Left);
    TcxTimeEdit* bt = withTime_ ? NewTimeEdit(row, u"this_tedt_beg_Quelm_", b) : nullptr;
    // The row is laid out from left to right, each position taken from the right edge of what
    // stands before it, so the start controls must be placed before the label and the label before
    // the end date.
    const int afterStart = withTime_ ? bt->Left() + bt->Width() : b->Left() + b->Width();
    auto* by = new TLabel(dialog_);
    by->SetParent(row.Panel);
    by->SetCaption(u"по");
    by->SetLeft(afterStart + 10);
    by->SetTop(kRowHeight / 2 - by->Height() / 2 - 2);
    TcxDateEdit* e = NewDateEdit(row, u"this_dedt_end_Quelm_", by->Left() + by->Width() + 10);
    begin_.Set(b);
    end_.Set(e);
    // A range without times leaves both time holders unset. Any use of bt, et or the time holders
    // must therefore stay behind withTime_.
    if (!withTime_) return;
    beginTime_.Set(bt);
    endTime_.Set(NewTimeEdit(row, u"this_tedt_end_Quelm_", e));
  }
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxDateEdit* b = begin_.Get();
    TcxDateEdit* e = end_.Get();
    TcxTimeEdit* bt = beginTime_.Get();
    TcxTimeEdit* et = endTime_.Get();
    if (start.Defaults != nullptr) {
      b->SetDate(DateOf(start.Column(0)));
      // The default columns come in the order start day, start time, end day, end time. Without
      // times there are just start and end, and Column throws if the query returned fewer.
      if (withTime_) {
        bt->SetTime(DateOf(start.Column(1)));
        e->SetDate(DateOf(start.Column(2)));
        et->SetTime(DateOf(start.Column(3)));
      } else {
        e->SetDate(DateOf(start.Column(1)));
      }
    } else if (withTime_) {
      b->SetDate(DayOr(start.Last->Date(name_ + u"_date_beg")));
      bt->SetTime(start.Last->Time(name_ + u"_time_beg"));
      e->SetDate(DayOr(start.Last->Date(name_ + u"_date_end")));
      et->SetTime(start.Last->Time(name_ + u"_time_end"));
    } else {
      b->SetDate(DayOr(start.Last->Date(name_ + u"_beg")));
      e->SetDate(DayOr(start.Last->Date(name_ + u"_end")));
    }
    // Only the fraction of the time edit is wanted, as the day comes from the date edit.
    const double startTime = withTime_ ? bt->Time() - std::floor(bt->Time()) : 0;
    const double endTime = withTime_ ? et->Time() - std::floor(et->Time()) : 0;
    value.Value = Variant::FromDateTime(std::floor(b->Date()) + startTime);
    value.Value2 = Variant::FromDateTime(std::floor(e->Date()) + endTime);
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    // Counts how far the reading got: 0 before the start is accepted, 1 after it, 2 after the end.
    // CheckedDate may throw at either end, and Save relies on this count to write only what was
    // read in this run.
    ends_ = 0;
    first_ = std::floor(CheckedDate(begin_.Get()));
    firstTime_ = withTime_ ? TimeOfDay(beginTime_.Get()) : 0;
    ends_ = 1;
    parametersText += caption_ + u": " + DateText(first_) + u" - ";
    value.Value = Variant::FromDateTime(first_ + firstTime_);
    last_ = std::floor(CheckedDate(end_.Get()));
    lastTime_ = withTime_ ? TimeOfDay(endTime_.Get()) : 0;
    ends_ = 2;
    parametersText += DateText(last_) + u"; ";
    // Without times the range takes the whole of its last day.
    value.Value2 = Variant::FromDateTime(withTime_ ? last_ + lastTime_ : last_ + 1 - kSecond);
  }
  // A start read before a wrong end is kept.
  void Save(TLastValues& last) const override {
    if (ends_ >= 1) {
      if (withTime_) {
        last.SetDate(name_ + u"_date_beg", first_);
        last.SetTime(name_ + u"_time_beg", firstTime_);
      } else {
        last.SetDate(name_ + u"_beg", first_);
      }
    }
    // With a refused end the previously stored end stays as it was.
    if (ends_ < 2) return;
    if (withTime_) {
      last.SetDate(name_ + u"_date_end", last_);
      last.SetTime(name_ + u"_time_end", lastTime_);
    } else {
      last.SetDate(name_ + u"_end", last_);
    }
  }
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    packet.AddDateTime(prefix + u"Beg", AsNumber(value.Value));
    packet.AddDateTime(prefix + u"End", AsNumber(value.Value2));
  }
  // In a query text the two ends are written as the parameter's mark followed by _BEG and _END, so
  // each gets its own replacement.
  void PutSample(String& text) const override {
    ReplaceWord(text, u"_BEG", DateTimeToSQLLiteral(Now()));
    ReplaceWord(text, u"_END", DateTimeToSQLLiteral(Now()));
  }

 private:
  bool withTime_;
  TWatchedControl<TcxDateEdit> begin_, end_;
  TWatchedControl<TcxTimeEdit> beginTime_, endTime_;
  int ends_ = 0;  // how many ends the last collection read
  TDateTime first_ = 0, firstTime_ = 0, last_ = 0, lastTime_ = 0;
};

// ---- text and flag ----

class TTextEditor final : public TParameterEditor {
 public:
  using TParameterEditor::TParameterEditor;
  int Reserved(int, int) const override { return 120; }
  void BuildControls(const TParameterRow& row) override {
    auto* e = new TcxTextEdit(dialog_);
    Place(row, e, u"this_edt_Quelm_", row.Left, row.FullWidth);
    ApplyFormat(e);
    edit_.Set(e);
  }
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxTextEdit* e = edit_.Get();
    // Stored text needs no "nothing stored" marker: an empty string simply leaves the edit blank.
    e->SetText(start.Defaults != nullptr ? start.Column(0)->AsString() : start.Last->Text(name_));
    value.Value = e->Text();
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    TcxTextEdit* e = edit_.Get();
    collected_ = e != nullptr ? e->Text() : String();
    value.Value = collected_;
    AddShown(parametersText, collected_);
  }
  // Collect refuses nothing here, so there is no read flag. Calling Save before Collect would
  // store an empty text over the last one.
  void Save(TLastValues& last) const override { last.SetText(name_, collected_); }
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    // Null and empty are tested first, so AsString is asked only of a Variant that holds
    // something.
    packet.AddString(prefix + u"Beg", value.Value.IsNull() || value.Value.IsEmpty() ? String() : value.Value.AsString());
  }
  void PutSample(String& text) const override { ReplaceWord(text, String(), u"' '"); }

 private:
  TWatchedControl<TcxTextEdit> edit_;
  String collected_;
};

class TFlagEditor final : public TParameterEditor {
 public:
  using TParameterEditor::TParameterEditor;
  int Reserved(int, int) const override { return 23; }
  void BuildControls(const TParameterRow& row) override {
    auto* e = new TcxCheckBox(dialog_);
    // Unlike the other edits, the box is placed by the widest caption and not by row.Left.
    Place(row, e, u"this_chedt_Quelm_", row.WidestCaption + 17, 23);
    e->SetCaption(String());
    box_.Set(e);
  }
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxCheckBox* e = box_.Get();
    if (start.Defaults != nullptr) {
      // Only 1 means checked; a default of 2 leaves the box clear. Pack applies the same rule to
      // the value.
      e->SetChecked(start.Column(0)->AsInteger() == 1);
    } else {
      const double stored = start.Last->Number(name_, -1);
      // A stored 0 clears the box, while -1, nothing stored, leaves it as built.
      if (stored != -1) e->SetChecked(stored == 1);
    }
    value.Value = e->Checked() ? 1 : 0;
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    TcxCheckBox* e = box_.Get();
    collected_ = e != nullptr && e->Checked() ? 1 : 0;
    value.Value = collected_;
    AddShown(parametersText, IntToStr(collected_));
  }
  void Save(TLastValues& last) const override { last.SetInteger(name_, collected_); }
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    packet.AddInteger(prefix + u"Beg", AsNumber(value.Value) == 1 ? 1 : 0);
  }
  void PutSample(String& text) const override { ReplaceWord(text, String(), u"1"); }

 private:
  TWatchedControl<TcxCheckBox> box_;
  int collected_ = 0;
};

// ---- choices: a key and its display text ----

class TChoiceEditor : public TParameterEditor {
 public:
  using TParameterEditor::TParameterEditor;
  // The key and its text are stored as a pair. A collection with nothing chosen stores 0 and an
  // empty text, and the restoring code of the query and table editors takes that empty text as no
  // stored choice.
  void Save(TLastValues& last) const override {
    last.SetNumber(name_, key_);
    last.SetText(name_ + u"_text", text_);
  }
  void Pack(TPacker& packet, const String& prefix, const ParameterValue& value) const override {
    // Only the key is sent; the display text in Value2 stays on this side.
    packet.AddDouble(prefix + u"Beg", AsNumber(value.Value));
  }
  void PutSample(String& text) const override { ReplaceWord(text, String(), u"0"); }

 protected:
  // Nothing chosen: the key 0 and no text.
  void Collected(ParameterValue& value, bool chosen, const Variant& key, const String& text) {
    // The value keeps the key as the control gave it, while key_ holds its numeric form for Save.
    value.Value = chosen ? key : Variant(0);
    value.Value2 = chosen ? text : String();
    key_ = chosen ? AsNumber(key) : 0;
    text_ = chosen ? text : String();
  }

  double key_ = 0;
  String text_;
};

// A drop-down list of a directory table's rows or of a template query's.
class TListChoiceEditor : public TChoiceEditor {
 public:
  using TChoiceEditor::TChoiceEditor;
  int Reserved(int, int) const override { return 120; }
  void BuildControls(const TParameterRow& row) override {
    TcxLookupComboBox* e = NewList();
    // Place gives the edit its name and has to precede Fill, because the query editor records that
    // name in DependentLookups.
    Place(row, e, u"this_ledt_Quelm_", row.Left, row.FullWidth);
    e->SetText(String());
    e->Properties()->SetDropDownAutoSize(true);
    e->Properties()->SetDropDownSizeable(true);
    e->Properties()->SetDropDownWidth(300);
    // Delete empties the edit value, which Collect then reads as nothing chosen.
    e->Properties()->SetClearKey(static_cast<TShortCut>(VK_DELETE));
    ApplyFormat(e);
    auto* source = new TDataSource(dialog_);
    edit_.Set(e);
    // Fill sets the source's dataset and the key and shown fields. ListHasKey later reaches the
    // rows through this same source, once it is attached below.
    Fill(row, e, source);
    e->Properties()->SetListSource(source);
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    TcxLookupComboBox* e = edit_.Get();
    const String text = e != nullptr ? e->Text() : String();
    // The edit value decides whether there is a choice, not the text: text without a key is shown
    // in the parameters line but collected as key 0.
    const bool chosen = e != nullptr && !e->IsEditValueNull();
    Collected(value, chosen, chosen ? e->EditValue() : Variant(), text);
    AddShown(parametersText, text);
  }

 protected:
  virtual TcxLookupComboBox* NewList() = 0;
  virtual void Fill(const TParameterRow& row, TcxLookupComboBox* edit, TDataSource* source) = 0;
  // What a restored choice leaves in the value: the key and text, or nothing.
  void Restored(ParameterValue& value) {
    TcxLookupComboBox* e = edit_.Get();
    if (e->IsEditValueNull()) {
      value.Value = 0;
      value.Value2 = String();
    } else {
      value.Value = e->EditValue();
      value.Value2 = e->Text();
    }
  }
  // Guards against a stored key whose row is no longer in the list. A missing source, a closed
  // dataset or an absent key field count as not found, and the field is tested first because
  // Locate needs it to exist. A successful search moves the dataset's cursor.
  bool ListHasKey(double key) const {
    TcxLookupComboBox* e = edit_.Get();
    TDataSource* source = e->Properties()->ListSource();
    TDataSet* rows = source != nullptr ? source->DataSet() : nullptr;
    const String keyField = e->Properties()->KeyFieldNames();
    return rows != nullptr && rows->Active() && rows->FindField(keyField) != nullptr &&
           rows->Locate(keyField, key, TLocateOptions());
  }

  TWatchedControl<TcxLookupComboBox> edit_;
};

class TDirectoryTableEditor final : public TListChoiceEditor {
 public:
  using TListChoiceEditor::TListChoiceEditor;
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxLookupComboBox* e = edit_.Get();
    if (start.Defaults != nullptr) {
      // A default key is set without looking for it in the list, unlike a stored one.
      e->SetEditValue(start.Column(0)->AsFloat());
      Restored(value);
      return;
    }
    const double stored = start.Last->Number(name_, -1);
    if (stored != -1 && ListHasKey(stored)) {
      e->SetEditValue(stored);
      // When the edit has no text to show for the key, the key's number is shown so that the
      // choice doesn't look empty.
      if (e->Text().empty()) e->SetText(FloatToStr(stored));
      Restored(value);
    }
  }

 private:
  TcxLookupComboBox* NewList() override { return new TLookupComboBoxEx(dialog_); }
  // The main data module's copy of the directory when it holds one, else the rows the server gives.
  void Fill(const TParameterRow& row, TcxLookupComboBox* e, TDataSource* source) override {
    const String directory = row.Parameter->FieldByName(u"Directory")->AsString();
    const double tableId = GetTableId(directory);
    const TTableInfo* info = tableId > 0 ? GetTableInfo(tableId) : nullptr;
    TDataSet* cached = nullptr;
    // The local copy is used only if the directory is listed as loaded and the data module has a
    // component named "mddir" plus the table name. If that component is missing or is no dataset,
    // the cast gives null and the server is asked instead.
    if (info != nullptr && dmMain != nullptr && dmMain->mddirDIRECTORIES->Active() &&
        dmMain->mddirDIRECTORIES->Locate(u"Table_ID", tableId, TLocateOptions()))
      cached = dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddir" + info->TableName));
    String shown;
    if (cached != nullptr) {
      // The edit works on the data module's own dataset, not on a copy, so a search such as the
      // one in ListHasKey moves the cursor for its other users too.
      source->SetDataSet(cached);
      e->Properties()->SetKeyFieldNames(info->PrimaryKeyField);
      shown = GetPreviewFieldNames(tableId, dmMain->mdRECORD_PREVIEW_FIELDS);
    } else {
      // The edit owns this table and frees it with itself. Without a client store it stays empty
      // and no key column is set.
      auto* list = new TdxMemData(e);
      String keyColumn;
      if (TClientStoreLumar* store = TClientStoreLumar::Instance()) store->GetDirectory(directory, list, keyColumn);
      source->SetDataSet(list);
      e->Properties()->SetKeyFieldNames(keyColumn);
    }
    // Reached both for server rows and for a local directory that has no preview fields.
    if (shown.empty()) shown = ShownColumns(source->DataSet(), e->Properties()->KeyFieldNames());
    e->Properties()->SetListFieldNames(shown);
  }
  // The key's bare name when the rows have it, else every visible column after the first.
  static String ShownColumns(TDataSet* rows, const String& key) {
    // Cuts the last three characters, whatever they are: the key CITY_ID gives CITY, used if the
    // rows have such a column. A key of three characters or fewer has no bare name.
    const String bare = key.size() > 3 ? key.substr(0, key.size() - 3) : String();
    if (!bare.empty() && rows->FindField(bare) != nullptr) return bare;
    std::vector<String> names;
    auto* mem = dynamic_cast<TdxMemData*>(rows);
    bool first = true;
    for (int i = 0; i < rows->FieldCount(); ++i) {
      TField* f = rows->Fields()->Fields(i);
      // The memory table's record number must be skipped before the first column is counted, or
      // the real first column would end up in the list. Visible columns ID, NAME and CODE give
      // "NAME;CODE".
      if ((mem != nullptr && f == mem->RecIdField()) || !f->Visible()) continue;
      if (first) {
        first = false;
        continue;
      }
      names.push_back(f->FieldName());
    }
    return JoinNames(names);
  }
};

class TSqlQueryEditor final : public TListChoiceEditor {
 public:
  using TListChoiceEditor::TListChoiceEditor;
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    TcxLookupComboBox* e = edit_.Get();
    if (start.Defaults != nullptr) {
      e->SetEditValue(start.Column(0)->AsFloat());
      e->SetText(start.Column(1)->AsString());
      return;
    }
    const double stored = start.Last->Number(name_, -1);
    const String text = start.Last->Text(name_ + u"_text");
    // The key, its text and a matching row are all needed; if one is missing, the stored choice is
    // passed over.
    if (stored != -1 && !text.empty() && ListHasKey(stored)) {
      e->SetEditValue(stored);
      if (e->Text().empty()) e->SetText(text);
      Restored(value);
    }
    // Run for records of a table the query reads: the first record is the choice.
    const String sql = QueryText(dialog_->TemplateModule->mdTemplateSQLs, sqlId_);
    const String& table = dialog_->TableName;
    // An empty table name must not be searched for, so it gives -1 directly and the step below is
    // skipped.
    const std::ptrdiff_t at = table.empty() ? -1 : StrFind(sql, table, 0, true);
    const TStringList* keys = dialog_->PrimaryKeys.get();
    // This runs after the stored choice and so replaces it. It is not reached when default columns
    // were given.
    if (at > 0 && keys != nullptr && keys->Count() > 0) {
      double key = 0;
      // A first key that isn't a number leaves the choice made above in place.
      if (TryStrToFloatAnySeparator(keys->Strings(0), key)) e->SetEditValue(key);
      Restored(value);
    }
  }

 private:
  TcxLookupComboBox* NewList() override { return new TcxLookupComboBox(dialog_); }
  // The template query's rows; a query that names parameters gets the values built before it and
  // is asked again when they change.
  void Fill(const TParameterRow& row, TcxLookupComboBox* e, TDataSource* source) override {
    auto* list = new TdxMemData(dialog_);
    source->SetDataSet(list);
    // Kept in the object because Restore looks the query text up again by this id.
    sqlId_ = row.Parameter->FieldByName(u"SQL_ID")->AsFloat();
    const String sql = QueryText(dialog_->TemplateModule->mdTemplateSQLs, sqlId_);
    AnsiString packetText;
    // The packer is given the address of packetText, so the string is declared first and outlives
    // it.
    TPacker packet(&packetText);
    packet.AutoUpdate = false;
    // A colon anywhere in the text marks the query as one that takes parameters.
    const bool dependent = sql.find(u':') != String::npos;
    if (dependent) {
      if (!dialog_->DependentLookups) dialog_->DependentLookups = std::make_unique<TStringList>();
      // Entries have the form name=query id, for example this_ledt_Quelm_CITY=15 for a parameter
      // CITY with query 15. The list is created with the first such lookup.
      dialog_->DependentLookups->Add(e->Name() + u"=" + FloatToStr(sqlId_));
      // Only values already in row.Built can be packed, so a parameter the query names has to be
      // built before this one.
      TfrmGetReportParameters::PackParameterValues(packet, *row.Built);
    }
    // A query without parameters is asked with a null packet. Without a client store the list
    // stays empty.
    if (TClientStoreLumar* store = TClientStoreLumar::Instance())
      store->GetQueryResult(dialog_->TemplateId, sqlId_, list, nullptr, dependent ? &packet : nullptr);
    e->Properties()->SetKeyFieldNames(row.Parameter->FieldByName(u"SQL_Key_Field")->AsString());
    // Several shown columns are a list of names; the caption labels the first that exists.
    const std::vector<String> shown = ColumnNames(Trim(row.Parameter->FieldByName(u"SQL_Display_Fields")->AsString()));
    e->Properties()->SetListFieldNames(JoinNames(shown));
    for (const String& n : shown)
      if (TField* f = list->FindField(n)) {
        f->SetDisplayLabel(Trim(caption_));
        break;
      }
  }

  double sqlId_ = 0;
};

// A record of a table, picked through the record browser or the quick search.
class TTableChoiceEditor final : public TChoiceEditor {
 public:
  using TChoiceEditor::TChoiceEditor;
  int Reserved(int, int captionWidth) const override { return captionWidth; }
  void BuildControls(const TParameterRow& row) override {
    auto* e = new TcxButtonEdit(dialog_);
    Place(row, e, kPrefix, row.Left, row.FullWidth);
    const String directory = row.Parameter->FieldByName(u"Directory")->AsString();
    // The edit itself holds only text, so the chosen key lives in this dialog entry, found by the
    // edit's name. That is why Place comes first. The final 0 is the key and means nothing picked
    // yet.
    dialog_->ButtonEditValues.push_back(
        {e->Name(), directory, row.Parameter->FieldByName(u"SQL_Display_Fields")->AsString(), 0});
    e->SetText(String());
    e->SetHint(directory);
    // The handlers capture the dialog pointer instead of this, so they never reach into the editor
    // object.
    TfrmGetReportParameters* d = dialog_;
    e->Properties()->OnButtonClick =
        TcxEditButtonClickEvent([d](TObject* s, int b) { d->ButtonEditButtonClick(s, b); }, d);
    e->OnKeyDown = TKeyEvent([d](TObject* s, WORD& k, TShiftState sh) { d->ButtonEditKeyDown(s, k, sh); }, d);
    e->OnKeyPress = TKeyPressEvent([d](TObject* s, WideChar& k) { d->ButtonEditKeyPress(s, k); }, d);
    ApplyFormat(e);
    edit_.Set(e);
  }
  void Restore(const TParameterStart& start, ParameterValue& value) override {
    if (start.Defaults != nullptr) {
      Choose(start.Column(0)->AsFloat(), start.Column(1)->AsString(), value);
      return;
    }
    const double stored = start.Last->Number(name_, -1);
    const String text = start.Last->Text(name_ + u"_text");
    // The key alone is not enough, since there is no list here from which the text could be looked
    // up.
    if (stored != -1 && !text.empty()) Choose(stored, text, value);
  }
  void Collect(ParameterValue& value, String& parametersText) override {
    // Must be built exactly as Place builds the control's name, or the entry is never found and
    // the parameter collects as not chosen.
    const String editor = kPrefix + name_;
    const TButtonEditValue* chosen = nullptr;
    for (const TButtonEditValue& b : dialog_->ButtonEditValues)
      if (b.EditorName == editor && b.Key != 0) {
        chosen = &b;
        break;
      }
    if (chosen == nullptr) {
      Collected(value, false, Variant(), String());
      AddShown(parametersText, kEmptyChoice);
      return;
    }
    TcxButtonEdit* e = edit_.Get();
    const String text = e != nullptr ? e->Text() : String();
    Collected(value, true, chosen->Key, text);
    AddShown(parametersText, text);
  }

 private:
  static constexpr const char16_t* kPrefix = u"this_bedt_Quelm_";
  // Puts the text into the edit and the key into the dialog's entry, where Collect looks for it.
  // The edit then becomes read-only, so typing can't make the text differ from the key.
  void Choose(double key, const String& text, ParameterValue& value) {
    TcxButtonEdit* e = edit_.Get();
    e->SetEditValue(text);
    if (TButtonEditValue* entry = dialog_->FindButtonEditValue(e->Name())) entry->Key = key;
    e->Properties()->SetReadOnly(true);
    e->Properties()->SetHideCursor(true);
    value.Value = key;
    value.Value2 = text;
  }

  TWatchedControl<TcxButtonEdit> edit_;
};

}  // namespace

// The numbers 9 to 11, negatives and anything above 13 have no kind. The range test must come
// before the cast, which checks nothing itself.
std::optional<TParameterKind> ParameterKindOf(int type) {
  if ((type >= 0 && type <= 8) || type == 12 || type == 13) return static_cast<TParameterKind>(type);
  return std::nullopt;
}

// An empty optional equals no kind, so an unknown type answers false here and in the tests below.
bool ChoosesTableRecord(int type) {
  const auto kind = ParameterKindOf(type);
  return kind == TParameterKind::DirectoryTable || kind == TParameterKind::TableChoice;
}

bool IsNumberParameter(int type) {
  const auto kind = ParameterKindOf(type);
  return kind == TParameterKind::Integer || kind == TParameterKind::Decimal;
}

bool IsRangeParameter(int type) {
  const auto kind = ParameterKindOf(type);
  return kind == TParameterKind::DateRange || kind == TParameterKind::DateTimeRange;
}

bool IsQueryParameter(int type) { return ParameterKindOf(type) == TParameterKind::SqlQuery; }

// Counts from 0 and needs Defaults to be set, which the callers test first. With columns RecId, A
// and B in a memory table, Column(1) is B.
TField* TParameterStart::Column(int n) const {
  // The value columns: the memory table's own record number is none of them.
  int seen = 0;
  auto* mem = dynamic_cast<TdxMemData*>(Defaults);
  for (int i = 0; i < Defaults->FieldCount(); ++i) {
    TField* f = Defaults->Fields()->Fields(i);
    if (mem != nullptr && f == mem->RecIdField()) continue;
    // The comparison uses the count before the increment, so the first value column is number 0.
    if (seen++ == n) return f;
  }
  throw Exception(u"Запрос значений по умолчанию вернул меньше столбцов, чем нужно: " + IntToStr(n + 1));
}

// Compares pointers only and doesn't read the control. What Place registered is known here; the
// label between the ends of a range is not.
bool TParameterEditor::Owns(const TObject* control) const {
  return control != nullptr && std::find(controls_.begin(), controls_.end(), control) != controls_.end();
}

// A component name must be unique within its owner, so an editor with several controls needs a
// different prefix for each of them.
void TParameterEditor::Place(const TParameterRow& row, TcxCustomEdit* e, const String& prefix, int left, int width) {
  controls_.push_back(e);
  e->SetName(prefix + name_);
  e->SetParent(row.Panel);
  e->SetLeft(left);
  e->SetWidth(width);
  e->SetTop(kRowHeight / 2 - e->Height() / 2);
  if (dmMain != nullptr) e->Style()->SetStyleController(dmMain->sc);
  // From here on a change of value can raise row.Changed, including those made by the code that
  // builds and restores the edit.
  e->Properties()->OnEditValueChanged = row.Changed;
}

// Each flag is one capital letter anywhere in format_, so "UE" means upper case and the English
// layout. If both E and R are present, E wins.
void TParameterEditor::ApplyFormat(TcxCustomEdit* e) const {
  auto has = [this](char16_t flag) { return format_.find(flag) != String::npos; };
  if (has(u'U'))
    if (auto* t = dynamic_cast<TcxCustomTextEditProperties*>(e->Properties())) t->SetCharCase(ecUpperCase);
  TfrmGetReportParameters* d = dialog_;
  if (has(u'E'))
    e->OnEnter = TNotifyEvent([d](TObject* s) { d->EnglishLayoutEnter(s); }, d);
  else if (has(u'R'))
    e->OnEnter = TNotifyEvent([d](TObject* s) { d->RussianLayoutEnter(s); }, d);
}

// Starts on today, so the edit holds a date even before Restore runs.
TcxDateEdit* TParameterEditor::NewDateEdit(const TParameterRow& row, const String& prefix, int left) {
  auto* d = new TcxDateEdit(dialog_);
  Place(row, d, prefix, left, 77);
  d->SetDate(Date());
  return d;
}

// Overlaps the date edit by 3 pixels: after a date edit at 100 with width 77 it starts at 174. It
// starts on the current time with the day removed.
TcxTimeEdit* TParameterEditor::NewTimeEdit(const TParameterRow& row, const String& prefix, const TcxDateEdit* after) {
  auto* t = new TcxTimeEdit(dialog_);
  Place(row, t, prefix, after->Left() + after->Width() - 3, 50);
  t->Properties()->SetTimeFormat(tfHourMin);
  t->SetTime(Now() - std::floor(Now()));
  return t;
}

// Returns only when there is a date; otherwise the exception names the parameter by its caption.
// Callers set their read marks after this call for that reason.
TDateTime TParameterEditor::CheckedDate(TcxDateEdit* e) const {
  // A typed text that is no date (31.02.2025) the dialog refuses before any value is read.
  if (e == nullptr || e->IsEditValueNull()) throw Exception(GetLangTextFmt(u"report_empty_date", 0, {caption_}));
  return e->Date();
}

// Looks at the typed text, not at the edit's value. A missing control or a blank text passes, and
// the caller then collects it by its own rule.
void TParameterEditor::CheckNumberText(TcxCustomEdit* e, bool whole) const {
  if (e == nullptr) return;
  const String typed = Trim(e->Text());
  if (typed.empty()) return;
  // Group separators of the shown number are no part of it.
  String bare;
  for (char16_t c : typed)
    if (c != u' ' && c != u'\u00A0' && c != u'\u202F') bare += c;
  double number = 0;
  // "12 500" arrives here as "12500" and passes, while "1e5" is refused although it parses as a
  // number. For whole numbers the limit of 2147483647 either way keeps the callers' casts to a
  // 32-bit integer in range.
  const bool valid = TryStrToFloatAnySeparator(bare, number) && std::isfinite(number) &&
                     bare.find_first_of(u"eE") == String::npos &&
                     (!whole || (number == std::floor(number) && std::fabs(number) <= 2147483647.0));
  if (!valid)
    throw Exception(u"Параметр \"" + caption_ + u"\": \"" + typed +
                    (whole ? u"\" - неверное число. Введите целое число." : u"\" - неверное число. Введите число."));
}

// Appends one "caption: value; " entry, so the editors can write into the same string one after
// another. The range editor builds its entry itself but ends it the same way.
void TParameterEditor::AddShown(String& parametersText, const String& shown) const {
  parametersText += caption_ + u": " + shown + u"; ";
}

// The mark is a colon, the parameter's name and the suffix, which is empty except for ranges.
void TParameterEditor::ReplaceWord(String& text, const String& suffix, const String& value) const {
  text = ReplaceAll(text, u":" + name_ + suffix, value, true, true);
}

// An unknown type gives null, which the caller has to test for. A new kind needs its number
// admitted by ParameterKindOf as well as a case here, or it will also end as null.
std::unique_ptr<TParameterEditor> NewParameterEditor(int type, TfrmGetReportParameters* dialog, const String& name,
                                                     const String& caption) {
  const auto kind = ParameterKindOf(type);
  if (!kind) return nullptr;
  switch (*kind) {
    case TParameterKind::Integer: return std::make_unique<TIntegerEditor>(dialog, name, caption);
    case TParameterKind::Decimal: return std::make_unique<TDecimalEditor>(dialog, name, caption);
    case TParameterKind::Date: return std::make_unique<TDateEditor>(dialog, name, caption, false);
    case TParameterKind::DateAndTime: return std::make_unique<TDateEditor>(dialog, name, caption, true);
    case TParameterKind::DateRange: return std::make_unique<TDateRangeEditor>(dialog, name, caption, false);
    case TParameterKind::DateTimeRange: return std::make_unique<TDateRangeEditor>(dialog, name, caption, true);
    case TParameterKind::Text: return std::make_unique<TTextEditor>(dialog, name, caption);
    case TParameterKind::Flag: return std::make_unique<TFlagEditor>(dialog, name, caption);
    case TParameterKind::DirectoryTable: return std::make_unique<TDirectoryTableEditor>(dialog, name, caption);
    case TParameterKind::SqlQuery: return std::make_unique<TSqlQueryEditor>(dialog, name, caption);
    case TParameterKind::TableChoice: return std::make_unique<TTableChoiceEditor>(dialog, name, caption);
  }
  return nullptr;
}

}  // namespace reports
