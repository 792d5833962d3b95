#pragma once
// What a template's script may reach: the report's objects, its data-set fields, its variables,
// its declared functions and the message box, all through a host that the report engine
// implements. Nothing else is in reach of a script: no files, processes, network or registry.

#include "Platform/Rtl/Variant.h"

#include <cstddef>
#include <vector>

namespace script {

class IScriptObject;

// A value of a script: a Variant, or a reference to an object of the report (the variant is then
// Unassigned). nil is an object value with no object.
struct Value {
  Variant v;
  IScriptObject* object = nullptr;
  bool isObject = false;

  Value() = default;
  Value(Variant value) : v(std::move(value)) {}  // NOLINT: values flow both ways
  static Value Object(IScriptObject* o) {
    Value r;
    r.object = o;
    r.isObject = true;
    return r;
  }
};

// An object of the report by name: a memo, a band, a page, the report itself, Engine. Names of
// properties and methods arrive as the script spells them; match them without regard to case.
// The host keeps its objects alive as long as the script that may hold them.
class IScriptObject {
 public:
  virtual ~IScriptObject() = default;
  virtual String Name() const = 0;
  virtual String ClassName() const = 0;
  // False when the object has no such property. A property that is an object (Memo1.Font) comes
  // back as an object value.
  virtual bool GetProperty(const String& name, Value& value) = 0;
  // False when the object has no such property; a value the property cannot take raises Exception.
  virtual bool SetProperty(const String& name, const Value& value) = 0;
  // Report.Variables['Total'], Memo1.Lines[0]: false when there is no such indexed property.
  virtual bool GetIndexed(const String& /*name*/, const std::vector<Value>& /*index*/, Value& /*value*/) {
    return false;
  }
  virtual bool SetIndexed(const String& /*name*/, const std::vector<Value>& /*index*/, const Value& /*value*/) {
    return false;
  }
  // Engine.ShowBand(Child1): false when there is no such method.
  virtual bool CallMethod(const String& /*name*/, const std::vector<Value>& /*args*/, Value& /*result*/) {
    return false;
  }
  // Whether a property, indexed property or method of this name exists, for the checks made before
  // a script runs; an object whose members are not known in advance keeps the default.
  virtual bool HasMember(const String& /*name*/) { return true; }
};

// How a declared function's argument is converted before the host sees it.
enum class TScriptParamKind { Integer, Float, String, DateTime, Boolean, Variant };

struct TScriptFunction {
  String Name;  // as declared
  std::vector<TScriptParamKind> Params;
};

class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  // An object of the report by name, in any letter case; nullptr when there is none.
  virtual IScriptObject* FindObject(const String& name) = 0;
  // <DataSet."FIELD">: false when the data set has no such field. A data set the report does not
  // have may give Null.
  virtual bool GetField(const String& dataSet, const String& field, Variant& value) = 0;
  // Report variables (<Total>, Get, Set) and the system ones (Page#, TotalPages#, Line#).
  virtual bool HasVariable(const String& name) = 0;
  virtual bool GetVariable(const String& name, Variant& value) = 0;
  virtual void SetVariable(const String& name, const Variant& value) = 0;
  // Functions declared to the report (the system's report functions); nullptr for another name.
  virtual const TScriptFunction* FindFunction(const String& name) = 0;
  // The arguments arrive converted as the declaration says.
  virtual Variant CallFunction(const TScriptFunction& function, const std::vector<Variant>& arguments) = 0;
  virtual void ShowMessage(const String& text) = 0;
  // Named constants of the report's objects beyond the colours and alignments every script knows.
  virtual bool FindConstant(const String& /*name*/, Variant& /*value*/) { return false; }
  // Bytes the report holds in this run because the script asked it to: the variables it set, the
  // bands it showed. They count against the script's memory budget.
  virtual std::size_t HeldBytes() { return 0; }
};

// A set written in a script ([fsBold, fsItalic]) arrives as an array of ordinals; as a bit mask it
// is what font styles and frame sides are. An integer passes as it is.
int SetToMask(const Value& value);

}  // namespace script
