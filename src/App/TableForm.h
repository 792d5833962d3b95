#pragma once
// Windows that show or edit the rows of one server table: the form base with its four entry
// operations, the execute types that choose among them, the register of window classes that menu
// items and the table registry name, and the data a form controller hangs on a window it takes over.

#include "Platform/Vcl/Forms.h"

#include <cstdint>
#include <vector>

class TTableForm : public TForm {
  VESK_CLASS(TTableForm)

 public:
  explicit TTableForm(TComponent* owner);
  ~TTableForm() override;

  virtual void OpenForm() {}
  virtual void OpenForRecord(double recordId) { (void)recordId; }
  virtual void OpenForRecordWithParams(const String& params, double recordId) {
    (void)params;
    (void)recordId;
  }
  virtual void OpenWithParams(const String& params) { (void)params; }
  virtual void OpenWithText(const AnsiString& text) { (void)text; }
};

// The values of EXECUTE_TYPE_ID.
enum TExecuteType : int {
  etWithoutParams = 1,
  etKey = 2,
  etKeyWithParams = 3,
  etParams = 4,
};

// Calls the entry operation of that execute type; false for any other type (the window then stays
// as it was created).
bool CallEntryOperation(TTableForm* form, int executeType, const String& params, double recordId);

// What a dynamic link of a hooked window shows: the table and record it points to, and the link
// field. The form controller keeps one per link field.
struct TSubTableInfo {
  double TableID = 0;
  double RecordID = 0;
  double FieldID = 0;
};

// Found by its name among the components of a window that the form controller or the record browser
// took over.
class THookData : public TComponent {
  VESK_CLASS(THookData)

 public:
  // Owned by the hooked window and named "hdtHookedFormData".
  explicit THookData(TComponent* owner);

  double TableId = 0;
  // The table a link search runs through (0: the window's own), and the pair kept aside while the
  // search looks at its own table.
  double SubTableID = 0;
  double SavedTableID = 0;
  double SavedSubTableID = 0;
  std::int32_t Counters[2] = {0, 0};
  std::uint8_t Hooked = 0;
  std::int32_t ControllerValues[2] = {0, 0};
  double AuditID = 0;
  std::int32_t ControllerValue = 0;
  std::vector<TSubTableInfo> SubTables;
  // The link search's SQL fragments, sent as "Additional_From" and "Additional_Condition", and their
  // kept copies.
  AnsiString AdditionalFrom;
  AnsiString AdditionalCondition;
  AnsiString SavedAdditionalFrom;
  AnsiString SavedAdditionalCondition;
};

inline constexpr const char16_t* kHookDataName = u"hdtHookedFormData";

// The hook data of a window, or null.
THookData* FindHookData(const TComponent* form);

// The window classes made findable by name, in registration order (a name given twice counts once).
const std::vector<String>& RegisteredFormClassNames();
// Makes a window class of a library above this one findable by its name once RegisterFormClasses
// runs: the program's composition root holds the report and administration windows this way.
void HoldFormClass(const TMetaClass& meta);
// Registers the window classes that this program holds; called once before the loading window.
void RegisterFormClasses();
// The registered window class of that name, or null (also for a class that is no window, and for a
// window that this program does not hold yet).
TComponentClass FindFormClass(const String& className);
// A new window of that class. For a name that names no window, the user is told so and null comes
// back.
TCustomForm* CreateFormByClassName(const String& className, TComponent* owner);
