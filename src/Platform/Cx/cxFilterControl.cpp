/*
 * Keeps a filter as a tree of AND/OR groups and field conditions, and turns it into expression
 * text or a binary stream and back. New conditions pass through a field class taken from the data
 * set, which decides the operators allowed and the form of the value. Edits made through the
 * control change the tree first and then announce it through one shared notification. Loading
 * builds a separate tree, swaps it in, and then fits its text values to the current fields, so the
 * data set has to be assigned beforehand for that last step to work. Applying the filter stores a
 * snapshot of the text.
 */
#include "Platform/Cx/cxFilterControl.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Backend.h"

#include <cmath>
#include <cstring>

VESK_DEFINE_CLASS(TcxDBFilterControl, TcxControl, &vcl::Construct<TcxDBFilterControl>, nullptr)

namespace {

// "VESKFLT" and a format version; a new version is read by a new branch, never by guessing.
constexpr char kSignature[8] = {'V', 'E', 'S', 'K', 'F', 'L', 'T', '\x1A'};
constexpr std::uint16_t kVersion = 1;
// The root is read at depth 0, so a group at depth 32 is still accepted and one at 33 is refused.
// This bounds the recursion that a damaged stream can cause.
constexpr int kMaxDepth = 32;
constexpr std::uint32_t kMaxTextUnits = 1u << 20;

// These numbers are stored in the stream. Renumbering them would make saved filters read as the
// wrong kind of value, so new kinds need new numbers.
enum ValueKind : std::uint8_t { vkNone = 0, vkText = 1, vkDate = 2, vkInteger = 3, vkBoolean = 4, vkNumber = 5 };

class Writer {
 public:
  explicit Writer(TStream& s) : s_(s) {}
  void Bytes(const void* p, std::size_t n) { s_.WriteBuffer(p, static_cast<std::int64_t>(n)); }
  void U8(std::uint8_t v) { Bytes(&v, 1); }
  // Bytes go out lowest first whatever the machine's own order: 0x01020304 is written as 04 03 02
  // 01. Reader::U32 puts them together the same way.
  void U32(std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    Bytes(b, 4);
  }
  void I64(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    U32(static_cast<std::uint32_t>(u));
    U32(static_cast<std::uint32_t>(u >> 32));
  }
  // Copies the bit pattern, so a value such as 0.1 comes back exactly, with no rounding through
  // text.
  void F64(double v) {
    std::int64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    I64(bits);
  }
  // The length counts UTF-16 units, not bytes: "ab" takes 4 bytes of length and 4 of text.
  void Text(const String& t) {
    U32(static_cast<std::uint32_t>(t.size()));
    for (char16_t c : t) {
      U8(static_cast<std::uint8_t>(c));
      U8(static_cast<std::uint8_t>(c >> 8));
    }
  }

 private:
  TStream& s_;
};

// Thrown for any damage found while reading. It does not derive from Exception, so LoadFromStream
// catches the two separately.
struct BadFilter {};

class Reader {
 public:
  explicit Reader(TStream& s) : s_(s) {}
  // A short read counts as damage, so the other read methods never return partly filled values.
  void Bytes(void* p, std::size_t n) {
    if (s_.Read(p, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) throw BadFilter{};
  }
  std::uint8_t U8() {
    std::uint8_t v = 0;
    Bytes(&v, 1);
    return v;
  }
  std::uint32_t U32() {
    std::uint8_t b[4];
    Bytes(b, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  }
  std::int64_t I64() {
    // The halves are read in separate statements because C++ does not fix the order in which the
    // operands of | are evaluated; in one expression they could be swapped.
    const std::uint64_t low = U32();
    const std::uint64_t high = U32();
    return static_cast<std::int64_t>(low | high << 32);
  }
  double F64() {
    const std::int64_t bits = I64();
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  String Text() {
    const std::uint32_t n = U32();
    // Checked before the string is allocated, so a damaged length cannot ask for gigabytes. The
    // factor 2ll makes the product 64-bit; in 32 bits a large n would wrap and could pass.
    if (n > kMaxTextUnits || n * 2ll > Left()) throw BadFilter{};
    String t(n, u'\0');
    for (char16_t& c : t) {
      const std::uint8_t low = U8();
      c = static_cast<char16_t>(low | U8() << 8);
    }
    return t;
  }
  std::int64_t Left() { return s_.Size() - s_.Position(); }

 private:
  TStream& s_;
};

// Writes the tree depth first, each item behind a tag, 'G' or 'C'. An item holds either a group or
// a condition; without a group, the condition is dereferenced unchecked. Any change in the order
// of writes here must be matched in ReadGroup and ReadCondition.
void WriteGroup(Writer& w, const TcxFilterControlGroup& g) {
  w.U8('G');
  w.U8(g.BoolOperator == fboOr ? 1 : 0);
  w.U32(static_cast<std::uint32_t>(g.Count()));
  for (int i = 0; i < g.Count(); ++i) {
    const auto& item = g.Items(i);
    if (item.Group != nullptr) {
      WriteGroup(w, *item.Group);
      continue;
    }
    const TcxFilterControlCondition& c = *item.Condition;
    w.U8('C');
    w.Text(c.FieldName);
    w.U8(static_cast<std::uint8_t>(c.Operator));
    const Variant& v = c.Value;
    if (v.IsEmpty() || v.IsNull()) {
      w.U8(vkNone);
    } else if (v.VarType() == varDate) {
      w.U8(vkDate);
      w.F64(v.AsDateTime());
    } else if (v.VarType() == varDouble) {
      w.U8(vkNumber);
      w.F64(v.AsDouble());
    } else if (v.VarType() == varBoolean) {
      w.U8(vkBoolean);
      w.U8(v.AsBoolean() ? 1 : 0);
    } else if (v.VarType() == varInteger || v.VarType() == varInt64 || v.VarType() == varSmallint ||
               v.VarType() == varByte) {
      w.U8(vkInteger);
      w.I64(v.AsInt64());
    } else {
      // Types without a kind of their own are kept as text and come back as text.
      w.U8(vkText);
      w.Text(v.AsString());
    }
  }
}

// The calendar's first day and the day after its last, as TDateTime.
constexpr double kFirstDay = -693593;
// An exclusive bound, so that a time on the last day still passes: 2958465.75 is accepted, 2958466
// is not.
constexpr double kAfterLastDay = 2958466;

std::unique_ptr<TcxFilterControlCondition> ReadCondition(Reader& r) {
  auto c = std::make_unique<TcxFilterControlCondition>();
  c->FieldName = r.Text();
  const std::uint8_t op = r.U8();
  // Operators are stored by their enum number, so their order is part of the format. The check
  // relies on fcoNonBlanks being the highest.
  if (op > fcoNonBlanks) throw BadFilter{};
  c->Operator = static_cast<TcxFilterControlOperator>(op);
  switch (r.U8()) {
    case vkNone: break;
    case vkText: c->Value = Variant(r.Text()); break;
    case vkDate: {
      // A date outside the calendar (01.01.0001 to 31.12.9999) has no text, and its conversion
      // would overflow: no control wrote it.
      const double d = r.F64();
      if (!std::isfinite(d) || d < kFirstDay || d >= kAfterLastDay) throw BadFilter{};
      c->Value = Variant::FromDateTime(d);
      break;
    }
    case vkInteger: c->Value = Variant(r.I64()); break;
    case vkBoolean: c->Value = Variant(r.U8() != 0); break;
    case vkNumber: {
      const double d = r.F64();
      if (!std::isfinite(d)) throw BadFilter{};
      c->Value = Variant(d);
      break;
    }
    default: throw BadFilter{};
  }
  return c;
}

}  // namespace

// Fills a group's items from the bytes after its tag.
class TcxFilterControlReader {
 public:
  static void ReadGroup(Reader& r, TcxFilterControlGroup& g, int depth) {
    if (depth > kMaxDepth) throw BadFilter{};
    const std::uint8_t kind = r.U8();
    if (kind > 1) throw BadFilter{};
    g.BoolOperator = kind == 1 ? fboOr : fboAnd;
    // The smallest item is an empty group: tag, operator and a four-byte count, 6 bytes. A
    // condition needs at least 7. With 12 bytes left, a count up to 3 passes, and the third item
    // then fails on a short read.
    const std::uint32_t n = r.U32();
    // Each item takes at least six bytes: a count beyond what is left is damage.
    if (n > r.Left() / 6 + 1) throw BadFilter{};
    for (std::uint32_t i = 0; i < n; ++i) {
      TcxFilterControlGroup::Item item;
      const std::uint8_t tag = r.U8();
      if (tag == 'G') {
        item.Group = std::make_unique<TcxFilterControlGroup>();
        ReadGroup(r, *item.Group, depth + 1);
      } else if (tag == 'C') {
        item.Condition = ReadCondition(r);
      } else {
        throw BadFilter{};
      }
      // Added only once it is read whole. If reading throws, the unfinished item is freed by its
      // unique_ptr.
      g.items_.push_back(std::move(item));
    }
  }
};

// ---- group ----

void TcxFilterControlGroup::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

// Looks through nested groups: a group that holds nothing but empty groups is itself empty.
// GroupText relies on this to leave out such branches.
bool TcxFilterControlGroup::IsEmpty() const {
  for (const Item& item : items_)
    if (item.Condition != nullptr || !item.Group->IsEmpty()) return false;
  return true;
}

// ---- control ----

TcxDBFilterControl::TcxDBFilterControl(TComponent* owner)
    : TcxControl(owner), root_(std::make_unique<TcxFilterControlGroup>()) {
  SetWidth(300);
  SetHeight(150);
}

TcxDBFilterControl::~TcxDBFilterControl() {
  // Without this, a data set that outlives the control would notify a destroyed object.
  if (dataSet_ != nullptr) dataSet_->RemoveFreeNotification(this);
}

// Moves the free notification from the old data set to the new one. Existing conditions stay as
// they are and are not checked against the new fields.
void TcxDBFilterControl::SetDataSet(TDataSet* dataSet) {
  if (dataSet_ == dataSet) return;
  if (dataSet_ != nullptr) dataSet_->RemoveFreeNotification(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->FreeNotification(this);
  Changed();
}

void TcxDBFilterControl::Notification(TComponent* component, TOperation operation) {
  TcxControl::Notification(component, operation);
  // The data set is being destroyed, so the pointer is dropped. From then on field lookups give
  // ffcNone and AddCondition refuses.
  if (operation == opRemove && component == dataSet_) dataSet_ = nullptr;
}

// dynamic_cast also accepts derived classes and the first match wins, so the order matters
// wherever one tested class derives from another. Null gives ffcNone, which lets the overload by
// name pass on a failed lookup.
TcxFilterFieldClass TcxDBFilterControl::FieldClass(const TField* field) {
  if (field == nullptr) return ffcNone;
  if (dynamic_cast<const TMemoField*>(field) != nullptr) return ffcMemo;
  if (dynamic_cast<const TStringField*>(field) != nullptr) return ffcString;
  if (dynamic_cast<const TDateTimeField*>(field) != nullptr) return ffcDate;
  if (dynamic_cast<const TIntegerField*>(field) != nullptr || dynamic_cast<const TLargeintField*>(field) != nullptr)
    return ffcInteger;
  if (dynamic_cast<const TBooleanField*>(field) != nullptr) return ffcBoolean;
  if (dynamic_cast<const TFloatField*>(field) != nullptr || dynamic_cast<const TBCDField*>(field) != nullptr ||
      dynamic_cast<const TFMTBCDField*>(field) != nullptr)
    return ffcNumber;
  return ffcNone;
}

TcxFilterFieldClass TcxDBFilterControl::FieldClass(const String& fieldName) const {
  return dataSet_ != nullptr ? FieldClass(dataSet_->FindField(fieldName)) : ffcNone;
}

bool TcxDBFilterControl::OperatorAllowed(TcxFilterFieldClass fieldClass, TcxFilterControlOperator op) {
  // Tested before the switch because the memo and boolean cases would otherwise refuse these two
  // operators.
  if (op == fcoBlanks || op == fcoNonBlanks) return fieldClass != ffcNone;
  switch (fieldClass) {
    case ffcString: return true;
    case ffcMemo: return op == fcoLike || op == fcoNotLike;
    case ffcDate:
    case ffcInteger:
    case ffcNumber: return op != fcoLike && op != fcoNotLike;
    case ffcBoolean: return op == fcoEqual || op == fcoNotEqual;
    case ffcNone: return false;
  }
  return false;
}

namespace {

// The value in the form its field class keeps, or Unassigned when it does not fit.
Variant Fitted(TcxFilterFieldClass fieldClass, const Variant& value) {
  // An empty result means "does not fit", so AddCondition also refuses a missing value for
  // operators that need one.
  if (value.IsEmpty() || value.IsNull()) return Variant();
  try {
    switch (fieldClass) {
      case ffcString:
      case ffcMemo: return Variant(value.AsString());
      case ffcDate: {
        TDateTime d = 0;
        if (value.VarType() == varString || value.VarType() == varUString) {
          if (!TryStrToDate(value.AsString(), d)) return Variant();
        } else {
          d = value.AsDateTime();
        }
        if (!std::isfinite(d)) return Variant();
        // Only the day is kept: 45000.75 becomes 45000.
        return Variant::FromDateTime(std::floor(d));
      }
      case ffcInteger: {
        // A fraction is refused rather than cut off: 2.5 gives Unassigned, 2.0 gives 2.
        if (value.VarType() == varDouble && std::floor(value.AsDouble()) != value.AsDouble()) return Variant();
        return Variant(value.AsInt64());
      }
      case ffcNumber: {
        double d = 0;
        if (value.VarType() == varString || value.VarType() == varUString) {
          // Typed with either separator, as the user's numbers are.
          if (!TryStrToFloatAnySeparator(Trim(value.AsString()), d)) return Variant();
        } else {
          d = value.AsDouble();
        }
        if (!std::isfinite(d)) return Variant();
        return Variant(d);
      }
      case ffcBoolean: return Variant(value.AsBoolean());
      case ffcNone: return Variant();
    }
  } catch (const Exception&) {
  }
  // Reached after a conversion threw, which makes failure look the same to callers as a value that
  // does not fit.
  return Variant();
}

}  // namespace

// A null parent means the root. The returned group stays owned by the tree; its address survives
// later additions, but not its deletion, Clear or LoadFromStream.
TcxFilterControlGroup* TcxDBFilterControl::AddGroup(TcxFilterControlGroup* parent, TcxFilterBoolOperatorKind kind) {
  if (parent == nullptr) parent = root_.get();
  TcxFilterControlGroup::Item item;
  item.Group = std::make_unique<TcxFilterControlGroup>(kind);
  TcxFilterControlGroup* group = item.Group.get();
  parent->items_.push_back(std::move(item));
  Changed();
  return group;
}

// Returns false and leaves the tree untouched, without a notification, when the field is unknown,
// the operator does not suit it or the value does not fit. For the two blank operators the value
// is ignored.
bool TcxDBFilterControl::AddCondition(TcxFilterControlGroup* group, const String& fieldName, TcxFilterControlOperator op,
                                      const Variant& value) {
  if (group == nullptr) group = root_.get();
  const TcxFilterFieldClass fieldClass = FieldClass(fieldName);
  if (!OperatorAllowed(fieldClass, op)) return false;
  Variant fitted;
  if (op != fcoBlanks && op != fcoNonBlanks) {
    fitted = Fitted(fieldClass, value);
    if (fitted.IsEmpty()) return false;
  }
  TcxFilterControlGroup::Item item;
  item.Condition = std::make_unique<TcxFilterControlCondition>();
  // Takes the name from the field itself rather than the caller's spelling. The data set and the
  // field exist here, since otherwise the class would be ffcNone and OperatorAllowed would have
  // refused.
  item.Condition->FieldName = dataSet_->FindField(fieldName)->FieldName();
  item.Condition->Operator = op;
  item.Condition->Value = fitted;
  group->items_.push_back(std::move(item));
  Changed();
  return true;
}

void TcxDBFilterControl::Delete(TcxFilterControlGroup* group, int index) {
  if (group == nullptr) group = root_.get();
  group->Delete(index);
  Changed();
}

void TcxDBFilterControl::SetBoolOperator(TcxFilterControlGroup* group, TcxFilterBoolOperatorKind kind) {
  if (group == nullptr) group = root_.get();
  group->BoolOperator = kind;
  Changed();
}

// Puts in a fresh root instead of null, because methods such as FilterText dereference it
// unchecked. Group pointers obtained earlier become invalid.
void TcxDBFilterControl::Clear() {
  root_ = std::make_unique<TcxFilterControlGroup>();
  Changed();
}

void TcxDBFilterControl::SaveToStream(TStream& stream) const {
  Writer w(stream);
  w.Bytes(kSignature, sizeof kSignature);
  w.U8(static_cast<std::uint8_t>(kVersion));
  w.U8(static_cast<std::uint8_t>(kVersion >> 8));
  WriteGroup(w, *root_);
}

// The filter must run to the end of the stream, as leftover bytes count as damage. On failure the
// result is false and the control is left with an empty filter, not the previous one. Listeners
// are notified in both cases.
bool TcxDBFilterControl::LoadFromStream(TStream& stream) {
  auto loaded = std::make_unique<TcxFilterControlGroup>();
  bool ok = true;
  try {
    Reader r(stream);
    char signature[sizeof kSignature];
    r.Bytes(signature, sizeof signature);
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) throw BadFilter{};
    const std::uint8_t low = r.U8();
    const std::uint16_t version = static_cast<std::uint16_t>(low | r.U8() << 8);
    if (version != kVersion) throw BadFilter{};
    if (r.U8() != 'G') throw BadFilter{};
    TcxFilterControlReader::ReadGroup(r, *loaded, 0);
    if (r.Left() != 0) throw BadFilter{};
  } catch (const BadFilter&) {
    ok = false;
  } catch (const Exception&) {
    ok = false;
  }
  root_ = ok ? std::move(loaded) : std::make_unique<TcxFilterControlGroup>();
  FitValues(*root_);
  Changed();
  return ok;
}

// Turns text held for number and integer fields into numbers. Text "1,5" on a number field becomes
// 1.5 and is then written bare instead of in quotes. Text that does not fit stays as it was, and
// without a data set nothing changes.
void TcxDBFilterControl::FitValues(TcxFilterControlGroup& g) const {
  for (auto& item : g.items_) {
    if (item.Group != nullptr) {
      FitValues(*item.Group);
      continue;
    }
    TcxFilterControlCondition& c = *item.Condition;
    const TcxFilterFieldClass fieldClass = FieldClass(c.FieldName);
    if ((fieldClass != ffcNumber && fieldClass != ffcInteger) ||
        (c.Value.VarType() != varString && c.Value.VarType() != varUString))
      continue;
    if (Variant fitted = Fitted(fieldClass, c.Value); !fitted.IsEmpty()) c.Value = fitted;
  }
}

// Later edits do not alter the applied text until this is called again.
void TcxDBFilterControl::ApplyFilter() { appliedText_ = FilterText(); }

String TcxDBFilterControl::ConditionText(const TcxFilterControlCondition& c) const {
  const String& field = c.FieldName;
  if (c.Operator == fcoBlanks) return field + u" = NULL";
  if (c.Operator == fcoNonBlanks) return field + u" <> NULL";
  const Variant& v = c.Value;
  String value;
  if (v.VarType() == varBoolean) {
    value = v.AsBoolean() ? u"True" : u"False";
  } else if (v.VarType() == varDate) {
    // Capital Latin letters in the pattern are lowered before formatting: "DD.MM.YYYY" is used as
    // "dd.mm.yyyy".
    String pattern = dateTimeFormat_;
    for (char16_t& ch : pattern)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    value = cx::FilterQuoted(FormatDateTime(pattern, v.AsDateTime()));
  } else if (v.VarType() == varInteger || v.VarType() == varInt64) {
    value = v.AsString();
  } else if (v.VarType() == varDouble) {
    // A number for the server: a point before the fraction, whatever the user's settings.
    TFormatSettings point;
    point.DecimalSeparator = u'.';
    value = FloatToStr(v.AsDouble(), point);
  } else {
    value = cx::FilterQuoted(v.AsString());
  }
  return field + u" " + cx::FilterOperatorText(c.Operator) + u" " + value;
}

// A root joined by AND with A = 1 and an OR group of B = 2 and C = 3 gives "A = 1 AND (B = 2 OR C
// = 3)". Nested groups get parentheses even around a single condition; the root gets none.
String TcxDBFilterControl::GroupText(const TcxFilterControlGroup& g, bool nested) const {
  String out;
  int parts = 0;
  for (int i = 0; i < g.Count(); ++i) {
    const auto& item = g.Items(i);
    String part;
    if (item.Condition != nullptr)
      part = ConditionText(*item.Condition);
    else if (!item.Group->IsEmpty())
      part = GroupText(*item.Group, true);
    if (part.empty()) continue;
    // Counts the parts written, not the items seen, so a skipped empty group at the start leaves
    // no stray operator.
    if (parts++ > 0) out += g.BoolOperator == fboOr ? u" OR " : u" AND ";
    out += part;
  }
  return nested && !out.empty() ? u"(" + out + u")" : out;
}

String TcxDBFilterControl::FilterText() const { return GroupText(*root_, false); }

// Runs after the tree has changed, so a handler that reads FilterText sees the new state.
void TcxDBFilterControl::Changed() {
  PeerChanged(vcl::TPeerChange::Items);
  if (OnChanged) OnChanged(this);
}

namespace cx {

// ConditionText writes the two blank operators itself and does not come here for them. A value
// outside the enum gives an empty string.
String FilterOperatorText(TcxFilterControlOperator op) {
  switch (op) {
    case fcoEqual: return u"=";
    case fcoNotEqual: return u"<>";
    case fcoLess: return u"<";
    case fcoLessEqual: return u"<=";
    case fcoGreater: return u">";
    case fcoGreaterEqual: return u">=";
    case fcoLike: return u"LIKE";
    case fcoNotLike: return u"NOT LIKE";
    case fcoBlanks: return u"= NULL";
    case fcoNonBlanks: return u"<> NULL";
  }
  return String();
}

// Russian wording for people to read; it is not part of the filter expression, which uses
// FilterOperatorText.
String FilterOperatorCaption(TcxFilterControlOperator op) {
  switch (op) {
    case fcoEqual: return u"равно";
    case fcoNotEqual: return u"не равно";
    case fcoLess: return u"меньше";
    case fcoLessEqual: return u"меньше или равно";
    case fcoGreater: return u"больше";
    case fcoGreaterEqual: return u"больше или равно";
    case fcoLike: return u"похоже на";
    case fcoNotLike: return u"не похоже на";
    case fcoBlanks: return u"пусто";
    case fcoNonBlanks: return u"не пусто";
  }
  return String();
}

// Doubles inner quotes so that they do not end the literal: O'Neil becomes 'O''Neil'. Wildcards
// for LIKE are neither added nor escaped.
String FilterQuoted(const String& text) {
  String out = u"'";
  for (char16_t c : text) {
    if (c == u'\'') out += u'\'';
    out += c;
  }
  return out + u"'";
}

}  // namespace cx
