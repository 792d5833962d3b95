#pragma once
// Types shared by the data-set framework: field types in their fixed numbering, states, option sets,
// the framework's error messages and the byte forms in which field values are held.

#include "Platform/Rtl/Currency.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Events.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Component.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// The numbers travel in structure strings and JSON tables: never renumber.
enum TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
  ftOraTimeStamp = 40,
  ftOraInterval = 41,
  ftLongWord = 42,
  ftShortint = 43,
  ftByte = 44,
  ftExtended = 45,
  ftConnection = 46,
  ftParams = 47,
  ftStream = 48,
};
inline constexpr int kFieldTypeCount = 49;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
// bmWrite empties the value first.
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deDisabledStateChange,
};

enum TLocateOption { loCaseInsensitive, loPartialKey };

// A bookmark is the record's identity as bytes; empty means none.
using TBookmark = std::vector<std::uint8_t>;

namespace db {

// A set of a small enumeration, written like the original's sets: {loCaseInsensitive, loPartialKey}.
template <class E>
class Set {
 public:
  constexpr Set() = default;
  constexpr Set(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Set& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr Set& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  friend constexpr bool operator==(Set, Set) = default;
  friend constexpr Set operator+(Set a, Set b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr Set operator-(Set a, Set b) { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr Set operator*(Set a, Set b) { return FromBits(a.bits_ & b.bits_); }

 private:
  static constexpr std::uint32_t Bit(E e) { return 1u << static_cast<unsigned>(e); }
  static constexpr Set FromBits(std::uint32_t bits) {
    Set s;
    s.bits_ = bits;
    return s;
  }
  std::uint32_t bits_ = 0;
};

}  // namespace db

using TLocateOptions = db::Set<TLocateOption>;

VESK_DECLARE_EXCEPTION(EDatabaseError, Exception)

namespace db {

// The framework's messages.
inline constexpr char16_t SFieldNotFound[] = u"Field '%s' not found";
inline constexpr char16_t SNotEditing[] = u"Dataset not in edit or insert mode";
inline constexpr char16_t SDataSetOpen[] = u"Cannot perform this operation on an open dataset";
inline constexpr char16_t SDataSetClosed[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t SDataSetEmpty[] = u"Cannot perform this operation on an empty dataset";
inline constexpr char16_t SDataSetReadOnly[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t SFieldReadOnly[] = u"Field '%s' cannot be modified";
inline constexpr char16_t SFieldRequired[] = u"Field '%s' must have a value";
inline constexpr char16_t SFieldAccessError[] = u"Cannot access field '%s' as type %s";
inline constexpr char16_t SFieldRangeError[] = u"%g is not a valid value for field '%s'. The allowed range is %g to %g";
inline constexpr char16_t SInvalidFieldSize[] = u"Invalid field size";
inline constexpr char16_t SFieldUnsupportedType[] = u"Field '%s' is of an unsupported type";
inline constexpr char16_t SDuplicateFieldName[] = u"Duplicate field name '%s'";
inline constexpr char16_t SFieldIndexError[] = u"Field index out of range";
inline constexpr char16_t SInvalidBoolValue[] = u"'%s' is not a valid boolean value for field '%s'";
inline constexpr char16_t SInvalidIntegerValue[] = u"'%s' is not a valid integer value";
inline constexpr char16_t SInvalidFloatValue[] = u"'%s' is not a valid floating point value";
inline constexpr char16_t SInvalidDateTime[] = u"'%s' is not a valid date and time";
inline constexpr char16_t SInvalidDate[] = u"'%s' is not a valid date";
inline constexpr char16_t SInvalidTime[] = u"'%s' is not a valid time";
inline constexpr char16_t SRecordNotFound[] = u"Record not found";
inline constexpr char16_t SCircularDataLink[] = u"Circular datalinks are not allowed";
inline constexpr char16_t SLookupInfoError[] = u"Lookup information for field '%s' is incomplete";
inline constexpr char16_t SDataSetMissing[] = u"Field '%s' has no dataset";
inline constexpr char16_t SFieldValueError[] = u"Invalid value for field '%s'";

// Raises EDatabaseError; the message is prefixed with "Name: " when the component has a name.
[[noreturn]] void DatabaseError(const String& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::u16string_view format, std::initializer_list<FormatArg> args,
                                   const TComponent* component = nullptr);

// Errors that cannot travel to a caller (a blob stream closing in its destructor) go here: to the
// installed handler, else to the application's error display. Call inside the catch block.
using ErrorHandler = void (*)(const std::exception& error);
void SetApplicationErrorHandler(ErrorHandler handler);
void HandleApplicationError(const std::exception& error);

// The type's name as the framework writes it in messages ("Integer", "WideString", ...).
String FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);

// Dates and times as the field buffers hold them: days counted from 1 January 0001 plus one
// (30 December 1899 is 693594) and milliseconds since midnight.
inline constexpr int kDateDelta = 693594;
struct TTimeStamp {
  std::int32_t Time = 0;
  std::int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& value);
double TimeStampToMSecs(const TTimeStamp& value);
TTimeStamp MSecsToTimeStamp(double msecs);

// The SQL time stamp record (16 bytes): year, month, day, hour, minute, second, fractions (ms).
#pragma pack(push, 1)
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint32_t Fractions = 0;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

// The packed-decimal record (34 bytes): precision, sign and scale (bit 7 negative, bit 6 blank, bits
// 0-5 decimal places), then two digits a byte, the most significant in the first high nibble.
struct TBcd {
  std::uint8_t Precision = 0;
  std::uint8_t SignSpecialPlaces = 0;
  std::uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);
// Amounts converted by the data set use precision 32 and 4 decimal places.
TBcd CurrToBcd(Currency value, int precision = 32, int decimals = 4);
// False when the value does not fit an amount; more than four decimals are rounded, halves to even.
bool BcdToCurr(const TBcd& bcd, Currency& value);
double BcdToDouble(const TBcd& bcd);
TBcd DoubleToBcd(double value);

// The 80-bit extended real in its x87 byte form (10 bytes, little-endian).
void DoubleToExtended(double value, std::uint8_t out[10]);
double ExtendedToDouble(const std::uint8_t in[10]);

}  // namespace db
