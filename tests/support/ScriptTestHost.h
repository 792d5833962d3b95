/*
 * Keeps a whole report in maps so that a test can set one up, let a script work on it through the
 * host and object interfaces, then read back what changed. The setup methods fill the maps, and
 * the overrides answer the interpreter from those same maps. Names are upper-cased both when
 * stored and when looked up, so their case does not matter. A lookup that fails is mostly reported
 * by false or nullptr and not by an exception.
 */
#pragma once
// A report in memory for the script interpreter's tests, benchmarks and fuzz target: objects with
// properties by name (a property may hold another object, as Memo1.Font), data-set fields,
// report variables, declared functions and the messages shown.

#include "Platform/Report/Script/ScriptHost.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace script_test {

using script::Value;

// Setup goes through Property, Indexed and Method, which return the object itself so that calls
// can be chained. The overrides can change only members declared that way.
class MemoryObject : public script::IScriptObject {
 public:
  MemoryObject(String name, String className) : name_(std::move(name)), className_(std::move(className)) {}
  String Name() const override { return name_; }
  String ClassName() const override { return className_; }

  bool GetProperty(const String& name, Value& value) override {
    const auto it = properties_.find(AnsiUpperCase(name));
    if (it == properties_.end()) return false;
    value = it->second;
    return true;
  }
  bool SetProperty(const String& name, const Value& value) override {
    const auto it = properties_.find(AnsiUpperCase(name));
    if (it == properties_.end()) return false;
    // The check looks at the value held now, not at the new one: Memo1.Font cannot be assigned,
    // while the properties inside the font can. The throw comes before the counter, so a refused
    // write is not counted.
    if (it->second.isObject) throw Exception(u"свойство " + name + u" нельзя заменить");
    it->second = value;
    ++writes;
    return true;
  }
  bool GetIndexed(const String& name, const std::vector<Value>& index, Value& value) override {
    const auto it = indexed_.find(AnsiUpperCase(name));
    if (it == indexed_.end() || index.size() != 1) return false;
    // Reading an index that was never set inserts an empty Variant under it, so IndexedValues then
    // shows that key too. The key is the index as text and keeps its case: 1 and "1" meet in one
    // entry, "a" and "A" do not.
    value = Value(it->second[VarToStr(index[0].v)]);
    return true;
  }
  bool SetIndexed(const String& name, const std::vector<Value>& index, const Value& value) override {
    const auto it = indexed_.find(AnsiUpperCase(name));
    if (it == indexed_.end() || index.size() != 1) return false;
    it->second[VarToStr(index[0].v)] = value.v;
    return true;
  }
  bool CallMethod(const String& name, const std::vector<Value>& args, Value& result) override {
    const auto it = methods_.find(AnsiUpperCase(name));
    if (it == methods_.end()) return false;
    result = it->second(args);
    return true;
  }
  bool HasMember(const String& name) override {
    const String u = AnsiUpperCase(name);
    return properties_.contains(u) || methods_.contains(u) || indexed_.contains(u);
  }

  // Declares the property or overwrites it, even one that holds an object, and leaves writes
  // unchanged.
  MemoryObject& Property(const String& name, Value value) {
    properties_[AnsiUpperCase(name)] = std::move(value);
    return *this;
  }
  MemoryObject& Indexed(const String& name) {
    // The subscript alone creates the empty map that GetIndexed and SetIndexed need to find;
    // values already there stay.
    indexed_[AnsiUpperCase(name)];
    return *this;
  }
  MemoryObject& Method(const String& name, std::function<Value(const std::vector<Value>&)> f) {
    methods_[AnsiUpperCase(name)] = std::move(f);
    return *this;
  }
  // An undeclared property gives an empty Variant, the same as a declared one whose value is
  // empty.
  Variant Get(const String& name) const {
    const auto it = properties_.find(AnsiUpperCase(name));
    return it == properties_.end() ? Variant() : it->second.v;
  }
  // Declares the indexed property if it is absent, after which HasMember reports it.
  std::map<String, Variant>& IndexedValues(const String& name) { return indexed_[AnsiUpperCase(name)]; }

  // Successful SetProperty calls; indexed writes are not counted.
  int writes = 0;

 private:
  String name_;
  String className_;
  std::map<String, Value> properties_;
  std::map<String, std::map<String, Variant>> indexed_;
  std::map<String, std::function<Value(const std::vector<Value>&)>> methods_;
};

class MemoryHost : public script::IScriptHost {
 public:
  // An object of the report, or a part of one (a font) when it is not to be found by name.
  MemoryObject& Add(const String& name, const String& className, bool reachable = true) {
    auto o = std::make_unique<MemoryObject>(name, className);
    MemoryObject& r = *o;
    // The host owns the object on the heap, so the reference stays good when the vector grows.
    // Adding a name again redirects the lookup to the new object, while the old one lives on for
    // those who still point to it.
    owned_.push_back(std::move(o));
    if (reachable) objects_[AnsiUpperCase(name)] = &r;
    return r;
  }
  // A memo as templates have them: Text, Visible, Left, Top, Width, Height, Font.Color/Size/Style.
  MemoryObject& AddMemo(const String& name) {
    // Added as not reachable: FindObject does not find "Memo1.Font", and a script gets to it
    // through the memo's Font property.
    MemoryObject& font = Add(name + u".Font", u"TFont", false);
    font.Property(u"Color", Value(Variant(0))).Property(u"Size", Value(Variant(10))).Property(u"Style", Value(Variant(0)));
    font.Property(u"Name", Value(Variant(String(u"Arial"))));
    return Add(name, u"TfrxMemoView")
        .Property(u"Text", Value(Variant(String())))
        .Property(u"Visible", Value(Variant(true)))
        .Property(u"Left", Value(Variant(0.0)))
        .Property(u"Top", Value(Variant(0.0)))
        .Property(u"Width", Value(Variant(100.0)))
        .Property(u"Height", Value(Variant(20.0)))
        .Property(u"Font", Value::Object(&font));
  }
  MemoryObject* Object(const String& name) {
    const auto it = objects_.find(AnsiUpperCase(name));
    return it == objects_.end() ? nullptr : it->second;
  }

  void Field(const String& dataSet, const String& field, Variant value) {
    dataSets_[AnsiUpperCase(dataSet)][AnsiUpperCase(field)] = std::move(value);
  }
  void Variable(const String& name, Variant value) { variables_[AnsiUpperCase(name)] = std::move(value); }
  Variant VariableValue(const String& name) const {
    const auto it = variables_.find(AnsiUpperCase(name));
    return it == variables_.end() ? Variant() : it->second;
  }
  // Declaring a name again destroys the earlier TScriptFunction, so a pointer FindFunction gave
  // for it must not be used afterwards.
  void Function(const String& name, std::vector<script::TScriptParamKind> params,
                std::function<Variant(const std::vector<Variant>&)> body) {
    auto f = std::make_unique<script::TScriptFunction>();
    f->Name = name;
    f->Params = std::move(params);
    bodies_[AnsiUpperCase(name)] = std::move(body);
    functions_[AnsiUpperCase(name)] = std::move(f);
  }

  script::IScriptObject* FindObject(const String& name) override { return Object(name); }
  bool GetField(const String& dataSet, const String& field, Variant& value) override {
    const auto ds = dataSets_.find(AnsiUpperCase(dataSet));
    if (ds == dataSets_.end()) {
      value = Null;  // a data set the report does not have prints empty
      return true;
    }
    const auto f = ds->second.find(AnsiUpperCase(field));
    // Only a known data set can fail here. With just Orders.Sum set, Orders.Qty returns false, but
    // Clients.Qty returns true with Null.
    if (f == ds->second.end()) return false;
    value = f->second;
    return true;
  }
  bool HasVariable(const String& name) override { return variables_.contains(AnsiUpperCase(name)); }
  bool GetVariable(const String& name, Variant& value) override {
    const auto it = variables_.find(AnsiUpperCase(name));
    if (it == variables_.end()) return false;
    value = it->second;
    return true;
  }
  // Creates the variable when it is absent, unlike SetProperty on an object.
  void SetVariable(const String& name, const Variant& value) override { variables_[AnsiUpperCase(name)] = value; }
  const script::TScriptFunction* FindFunction(const String& name) override {
    const auto it = functions_.find(AnsiUpperCase(name));
    return it == functions_.end() ? nullptr : it->second.get();
  }
  Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) override {
    // Recorded before the body runs, so a call whose body throws is still listed, under the
    // spelling used in the declaration.
    calls.push_back(function.Name);
    // A function with no body under its name makes at() throw std::out_of_range.
    return bodies_.at(AnsiUpperCase(function.Name))(arguments);
  }
  void ShowMessage(const String& text) override { messages.push_back(text); }

  std::vector<String> messages;
  std::vector<String> calls;

 private:
  std::vector<std::unique_ptr<MemoryObject>> owned_;
  // Pointers into owned_, holding only the reachable objects.
  std::map<String, MemoryObject*> objects_;
  std::map<String, std::map<String, Variant>> dataSets_;
  std::map<String, Variant> variables_;
  std::map<String, std::unique_ptr<script::TScriptFunction>> functions_;
  // Shares its keys with functions_; Function fills both together.
  std::map<String, std::function<Variant(const std::vector<Variant>&)>> bodies_;
};

}  // namespace script_test
