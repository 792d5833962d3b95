// The template's objects as its script sees them, and the driver the band engine calls.
#include "Platform/Report/Fr3ScriptHost.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Report/Fr3Dialog.h"
#include "Platform/Report/Fr3Engine.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

namespace frx::fr3 {

// Named, not anonymous: a unity build joins this file with others of the namespace.
namespace sh {

using script::IScriptObject;
using script::Value;

[[noreturn]] void Refuse(const String& what) { throw Exception(what); }

// What a map entry or a printed object costs besides its texts, roughly.
constexpr std::size_t kEntryBytes = 96;
constexpr std::size_t kObjectBytes = 512;

// What a value holds besides itself: its texts.
std::size_t ValueBytes(const Variant& v) {
  if (const String* text = v.StringIf()) return text->size() * sizeof(char16_t);
  if (!v.IsArray()) return 0;
  std::size_t bytes = 0;
  for (int i = VarArrayLowBound(v, 1); i <= VarArrayHighBound(v, 1); ++i) bytes += sizeof(Variant) + ValueBytes(v[i]);
  return bytes;
}

// What printing a band adds to the prepared report, roughly: its objects and their texts.
std::size_t PrintedBytes(const TNode& band) {
  std::size_t bytes = kObjectBytes;
  for (const auto& child : band.Children) {
    bytes += kObjectBytes;
    if (const auto* memo = dynamic_cast<const TfrxCustomMemoView*>(child.get()))
      bytes += memo->Text.size() * sizeof(char16_t);
  }
  return bytes;
}

String Quoted(const String& s) { return u"«" + s + u"»"; }

double NumberOf(const Value& value, const String& property) {
  if (value.isObject || value.v.IsNull() || value.v.IsEmpty())
    Refuse(u"свойству " + Quoted(property) + u" нужно число");
  const double d = value.v.AsDouble();
  if (!std::isfinite(d)) Refuse(u"свойству " + Quoted(property) + u" нужно конечное число");
  return d;
}

String TextOf(const Value& value) {
  if (value.isObject) return value.object ? value.object->Name() : String();
  return value.v.IsNull() || value.v.IsEmpty() ? String() : VarToStr(value.v);
}

// A property of an object of the report: how it is read and, unless it is read-only, written.
struct TProp {
  String Name;  // upper case
  std::function<Value()> Get;
  std::function<void(const Value&)> Set;
};

// An object of the report (or a part of one, as its font) whose properties are the model's fields.
class TPropObject : public IScriptObject {
 public:
  TPropObject(String name, String className, TfrxComponent* component = nullptr)
      : name_(std::move(name)), className_(std::move(className)), component_(component) {}

  String Name() const override { return name_; }
  String ClassName() const override { return className_; }
  TfrxComponent* Component() const { return component_; }

  bool GetProperty(const String& name, Value& value) override {
    const TProp* p = Find(name);
    if (!p) return false;
    value = p->Get();
    return true;
  }
  bool SetProperty(const String& name, const Value& value) override {
    const TProp* p = Find(name);
    if (!p) return false;
    if (!p->Set) Refuse(u"свойство " + Quoted(name) + u" объекта " + Quoted(name_) + u" только для чтения");
    p->Set(value);
    return true;
  }
  bool GetIndexed(const String& name, const std::vector<Value>& index, Value& value) override {
    if (!getIndexed_ || !SameText(name, indexedName_)) return false;
    if (index.size() != 1) Refuse(u"у " + Quoted(indexedName_) + u" один индекс");
    value = getIndexed_(index[0]);
    return true;
  }
  bool SetIndexed(const String& name, const std::vector<Value>& index, const Value& value) override {
    if (!setIndexed_ || !SameText(name, indexedName_)) return false;
    if (index.size() != 1) Refuse(u"у " + Quoted(indexedName_) + u" один индекс");
    setIndexed_(index[0], value);
    return true;
  }
  bool CallMethod(const String& name, const std::vector<Value>& args, Value& result) override {
    const auto it = methods_.find(AnsiUpperCase(name));
    if (it == methods_.end()) return false;
    result = it->second(args);
    return true;
  }
  bool HasMember(const String& name) override {
    return Find(name) != nullptr || methods_.contains(AnsiUpperCase(name)) ||
           (getIndexed_ && SameText(name, indexedName_));
  }

  // --- building ---
  void Add(const char16_t* name, std::function<Value()> get, std::function<void(const Value&)> set = {}) {
    props_.push_back({String(name), std::move(get), std::move(set)});
  }
  void Number(const char16_t* name, double& field, double low = -kMaxUnits, double high = kMaxUnits) {
    Add(
        name, [&field] { return Value(Variant(field)); },
        [&field, name, low, high](const Value& v) {
          const double d = NumberOf(v, name);
          if (d < low || d > high)
            Refuse(u"значение " + FloatToStr(d) + u" свойства " + Quoted(name) + u" вне допустимых пределов");
          field = d;
        });
  }
  void Integer(const char16_t* name, std::int32_t& field, std::int32_t low = INT32_MIN, std::int32_t high = INT32_MAX) {
    Add(
        name, [&field] { return Value(Variant(field)); },
        [&field, name, low, high](const Value& v) {
          const double d = std::round(NumberOf(v, name));
          if (d < low || d > high)
            Refuse(u"значение " + FloatToStr(d) + u" свойства " + Quoted(name) + u" вне допустимых пределов");
          field = static_cast<std::int32_t>(d);
        });
  }
  void Ordinal(const char16_t* name, int& field, int count) {
    Add(
        name, [&field] { return Value(Variant(field)); },
        [&field, name, count](const Value& v) {
          const double d = std::round(NumberOf(v, name));
          if (d < 0 || d >= count)
            Refuse(u"значение " + FloatToStr(d) + u" свойства " + Quoted(name) + u" вне допустимых пределов");
          field = static_cast<int>(d);
        });
  }
  void Boolean(const char16_t* name, bool& field) {
    Add(
        name, [&field] { return Value(Variant(field)); },
        [&field, name](const Value& v) {
          if (v.isObject || v.v.IsNull() || v.v.IsEmpty())
            Refuse(u"свойству " + Quoted(name) + u" нужно True или False");
          field = v.v.AsBoolean();
        });
  }
  void Text(const char16_t* name, String& field) {
    Add(
        name, [&field] { return Value(Variant(field)); },
        [this, &field, name](const Value& v) {
          String s = TextOf(v);
          if (s.size() > kMaxTextChars)
            Refuse(u"текст свойства " + Quoted(name) + u" длиннее " +
                   IntToStr(static_cast<std::int64_t>(kMaxTextChars)) + u" символов");
          Resized(field.size(), s.size());
          field = std::move(s);
        });
  }
  void Color(const char16_t* name, std::int32_t& field) {
    Add(
        name, [&field] { return Value(Variant(field)); },
        [&field, name](const Value& v) {
          const double d = std::round(NumberOf(v, name));
          if (d < INT32_MIN || d > 4294967295.0)
            Refuse(u"значение " + FloatToStr(d) + u" свойства " + Quoted(name) + u" не цвет");
          field = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(d)));
        });
  }
  void Object(const char16_t* name, IScriptObject* object) {
    Add(name, [object] { return Value::Object(object); });
  }
  void Method(const char16_t* name, std::function<Value(const std::vector<Value>&)> f) {
    methods_[AnsiUpperCase(name)] = std::move(f);
  }
  void Indexed(const char16_t* name, std::function<Value(const Value&)> get,
               std::function<void(const Value&, const Value&)> set) {
    indexedName_ = name;
    getIndexed_ = std::move(get);
    setIndexed_ = std::move(set);
  }
  // Anything the object's members refer to, kept as long as the object.
  void Keep(std::shared_ptr<void> kept) { kept_.push_back(std::move(kept)); }
  // A part of this object (its font, frame, lines), kept as long as the object.
  TPropObject& Part(const String& name, const String& className) {
    parts_.push_back(std::make_unique<TPropObject>(name_ + u"." + name, className));
    parts_.back()->held_ = held_;
    return *parts_.back();
  }
  // Where the texts that the script writes into this object and its parts are counted.
  TPropObject& CountIn(std::size_t& held) {
    held_ = &held;
    return *this;
  }
  // A text of the object went from `before` to `after` characters.
  void Resized(std::size_t before, std::size_t after) {
    if (held_ == nullptr) return;
    *held_ -= std::min(*held_, before * sizeof(char16_t));
    *held_ += after * sizeof(char16_t);
  }

 private:
  const TProp* Find(const String& name) const {
    for (const TProp& p : props_)
      if (SameText(p.Name, name)) return &p;
    return nullptr;
  }

  String name_;
  String className_;
  TfrxComponent* component_;
  std::size_t* held_ = nullptr;
  std::vector<TProp> props_;
  std::map<String, std::function<Value(const std::vector<Value>&)>> methods_;
  String indexedName_;
  std::function<Value(const Value&)> getIndexed_;
  std::function<void(const Value&, const Value&)> setIndexed_;
  std::vector<std::unique_ptr<TPropObject>> parts_;
  std::vector<std::shared_ptr<void>> kept_;
};

void AddFont(TPropObject& owner, TFontProps& font) {
  TPropObject& f = owner.Part(u"Font", u"TFont");
  f.Color(u"Color", font.Color);
  f.Integer(u"Height", font.Height, -2000, 2000);
  f.Text(u"Name", font.Name);
  f.Integer(u"Charset", font.Charset, 0, 255);
  // Points from the font's pixel height at 96 to the inch.
  f.Add(
      u"Size", [&font] { return Value(Variant(static_cast<int>(std::lround(std::abs(font.Height) * 72.0 / 96)))); },
      [&font](const Value& v) {
        const double size = NumberOf(v, u"Size");
        if (size < 1 || size > 400) Refuse(u"размер шрифта " + FloatToStr(size) + u" вне пределов от 1 до 400");
        font.Height = -static_cast<std::int32_t>(std::lround(size * 96 / 72));
      });
  f.Add(
      u"Style", [&font] { return Value(Variant(font.Style)); },
      [&font](const Value& v) { font.Style = script::SetToMask(v) & 15; });
  owner.Object(u"Font", &f);
}

void AddView(TPropObject& o, TfrxView& view) {
  o.Color(u"Color", view.Color);
  TPropObject& fill = o.Part(u"Fill", u"TfrxBrushFill");
  fill.Color(u"BackColor", view.Color);
  o.Object(u"Fill", &fill);
  TPropObject& frame = o.Part(u"Frame", u"TfrxFrame");
  frame.Add(
      u"Typ", [&view] { return Value(Variant(view.FrameTyp)); },
      [&view](const Value& v) { view.FrameTyp = script::SetToMask(v) & 15; });
  frame.Color(u"Color", view.FrameColor);
  frame.Number(u"Width", view.FrameWidth, 0, 100);
  frame.Ordinal(u"Style", view.FrameStyle, fsSquare + 1);
  o.Object(u"Frame", &frame);
  o.Text(u"DataField", view.DataField);
  o.Text(u"DataSetName", view.DataSetName);
  o.Boolean(u"Printable", view.Printable);
}

// Lines of a text (a memo's, a list's items): Text, Count, Clear, Add, Strings[i].
TPropObject& AddLines(TPropObject& o, const char16_t* name, String& text) {
  TPropObject& lines = o.Part(name, u"TStrings");
  lines.Text(u"Text", text);
  auto split = [&text] {
    std::vector<String> r;
    if (text.empty()) return r;
    std::size_t at = 0;
    for (;;) {
      const std::size_t end = text.find(u'\n', at);
      String line = text.substr(at, end == String::npos ? String::npos : end - at);
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      r.push_back(std::move(line));
      if (end == String::npos) break;
      at = end + 1;
    }
    return r;
  };
  lines.Add(u"Count", [split] { return Value(Variant(static_cast<int>(split().size()))); });
  lines.Method(u"Clear", [&lines, &text](const std::vector<Value>&) {
    lines.Resized(text.size(), 0);
    text.clear();
    return Value();
  });
  lines.Method(u"Add", [&lines, &text](const std::vector<Value>& args) {
    if (args.size() != 1) Refuse(u"Add ждет одну строку");
    String line = TextOf(args[0]);
    if (text.size() + line.size() + 2 > kMaxTextChars)
      Refuse(u"текст объекта длиннее " + IntToStr(static_cast<std::int64_t>(kMaxTextChars)) + u" символов");
    lines.Resized(text.size(), text.size() + line.size() + (text.empty() ? 0 : 2));
    if (!text.empty()) text += u"\r\n";
    text += line;
    return Value();
  });
  lines.Method(u"IndexOf", [split](const std::vector<Value>& args) {
    if (args.size() != 1) Refuse(u"IndexOf ждет одну строку");
    const std::vector<String> all = split();
    const String wanted = TextOf(args[0]);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (AnsiSameText(all[i], wanted)) return Value(Variant(static_cast<int>(i)));
    return Value(Variant(-1));
  });
  lines.Method(u"Delete", [split, &lines, &text](const std::vector<Value>& args) {
    if (args.size() != 1) Refuse(u"Delete ждет номер строки");
    std::vector<String> all = split();
    const double i = NumberOf(args[0], u"Delete");
    if (i < 0 || i >= static_cast<double>(all.size())) Refuse(u"нет строки с номером " + FloatToStr(i));
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
    String joined;
    for (std::size_t k = 0; k < all.size(); ++k) joined += (k ? u"\r\n" : u"") + all[k];
    lines.Resized(text.size(), joined.size());
    text = std::move(joined);
    return Value();
  });
  lines.Indexed(
      u"Strings",
      [split](const Value& index) {
        const std::vector<String> all = split();
        const double i = NumberOf(index, u"Strings");
        if (i < 0 || i >= static_cast<double>(all.size())) Refuse(u"нет строки с номером " + FloatToStr(i));
        return Value(Variant(all[static_cast<std::size_t>(i)]));
      },
      [split, &lines, &text](const Value& index, const Value& value) {
        std::vector<String> all = split();
        const double i = NumberOf(index, u"Strings");
        if (i < 0 || i >= static_cast<double>(all.size())) Refuse(u"нет строки с номером " + FloatToStr(i));
        all[static_cast<std::size_t>(i)] = TextOf(value);
        String joined;
        for (std::size_t k = 0; k < all.size(); ++k) joined += (k ? u"\r\n" : u"") + all[k];
        if (joined.size() > kMaxTextChars) Refuse(u"текст объекта слишком длинный");
        lines.Resized(text.size(), joined.size());
        text = std::move(joined);
      });
  return lines;
}

void AddMemo(TPropObject& o, TfrxCustomMemoView& memo) {
  o.Text(u"Text", memo.Text);
  // The memo's lines: Memo1.Memo.Text, Memo1.Lines.Add('…').
  TPropObject& lines = AddLines(o, u"Memo", memo.Text);
  o.Object(u"Memo", &lines);
  o.Object(u"Lines", &lines);
  AddFont(o, memo.Font);
  o.Boolean(u"ParentFont", memo.ParentFont);
  o.Ordinal(u"HAlign", memo.HAlign, haBlock + 1);
  o.Ordinal(u"VAlign", memo.VAlign, vaCenter + 1);
  o.Boolean(u"WordWrap", memo.WordWrap);
  o.Boolean(u"AutoWidth", memo.AutoWidth);
  o.Boolean(u"HideZeros", memo.HideZeros);
  o.Boolean(u"AllowExpressions", memo.AllowExpressions);
  o.Boolean(u"SuppressRepeated", memo.SuppressRepeated);
  o.Integer(u"Rotation", memo.Rotation, -360, 360);
  o.Ordinal(u"StretchMode", memo.StretchMode, smMaxHeight + 1);
  TPropObject& format = o.Part(u"DisplayFormat", u"TfrxFormat");
  format.Text(u"FormatStr", memo.DisplayFormatStr);
  format.Text(u"DecimalSeparator", memo.DisplayDecimalSeparator);
  format.Ordinal(u"Kind", memo.DisplayKind, fkBoolean + 1);
  o.Object(u"DisplayFormat", &format);
}

// The controls of dialog pages: what the user gave is what the script reads.
void AddDialog(TPropObject& o, TfrxComponent& c, TFr3ScriptHost& host) {
  if (auto* page = dynamic_cast<TfrxDialogPage*>(&c)) {
    // A page the script opens itself answers with what it holds: the report's dialog pages are
    // shown once, after OnStartReport, as the Windows client shows the visible ones.
    o.Method(u"ShowModal", [page](const std::vector<Value>&) {
      return Value(Variant(page->ModalResult != 0 ? page->ModalResult : 1));
    });
    o.Text(u"Caption", page->Caption);
    o.Integer(u"ModalResult", page->ModalResult, 0, 100);
    o.Color(u"Color", page->Color);
    AddFont(o, page->Font);
    return;
  }
  auto* control = dynamic_cast<TfrxDialogControl*>(&c);
  if (control == nullptr) return;
  o.Text(u"Caption", control->Caption);
  o.Text(u"Hint", control->Hint);
  o.Boolean(u"Enabled", control->Enabled);
  o.Color(u"Color", control->Color);
  AddFont(o, control->Font);
  if (auto* edit = dynamic_cast<TfrxEditControl*>(&c)) {
    o.Text(u"Text", edit->Text);
    o.Integer(u"MaxLength", edit->MaxLength, 0, INT32_MAX);
    o.Boolean(u"ReadOnly", edit->ReadOnly);
  } else if (auto* memo = dynamic_cast<TfrxMemoControl*>(&c)) {
    o.Text(u"Text", memo->Lines);
    o.Object(u"Lines", &AddLines(o, u"Lines", memo->Lines));
    o.Boolean(u"ReadOnly", memo->ReadOnly);
  } else if (auto* button = dynamic_cast<TfrxButtonControl*>(&c)) {
    o.Integer(u"ModalResult", button->ModalResult, 0, 100);
    o.Boolean(u"Default", button->Default);
    o.Boolean(u"Cancel", button->Cancel);
  } else if (auto* box = dynamic_cast<TfrxCheckBoxControl*>(&c)) {
    o.Boolean(u"Checked", box->Checked);
  } else if (auto* radio = dynamic_cast<TfrxRadioButtonControl*>(&c)) {
    o.Boolean(u"Checked", radio->Checked);
  } else if (auto* list = dynamic_cast<TfrxListBoxControl*>(&c)) {
    TPropObject& items = AddLines(o, u"Items", list->Items);
    o.Object(u"Items", &items);
    o.Integer(u"ItemIndex", list->ItemIndex, -1, INT32_MAX);
    o.Add(u"Text", [&items, list] {
      Value count;
      items.GetProperty(u"Count", count);
      Value v{Variant(String())};
      if (list->ItemIndex >= 0 && list->ItemIndex < count.v.AsInteger())
        items.GetIndexed(u"Strings", {Value(Variant(list->ItemIndex))}, v);
      return v;
    });
  } else if (auto* combo = dynamic_cast<TfrxComboBoxControl*>(&c)) {
    TPropObject& items = AddLines(o, u"Items", combo->Items);
    o.Object(u"Items", &items);
    o.Integer(u"ItemIndex", combo->ItemIndex, -1, INT32_MAX);
    // The chosen item's text, or what was typed into a box that takes any text.
    o.Add(
        u"Text",
        [&items, combo] {
          Value count;
          items.GetProperty(u"Count", count);
          Value v{Variant(combo->Text)};
          if (combo->ItemIndex >= 0 && combo->ItemIndex < count.v.AsInteger())
            items.GetIndexed(u"Strings", {Value(Variant(combo->ItemIndex))}, v);
          return v;
        },
        [&items, combo](const Value& value) {
          combo->Text = TextOf(value);
          combo->ItemIndex = -1;
          Value count;
          items.GetProperty(u"Count", count);
          for (int i = 0; i < count.v.AsInteger(); ++i) {
            Value item;
            items.GetIndexed(u"Strings", {Value(Variant(i))}, item);
            if (VarToStr(item.v) == combo->Text) {
              combo->ItemIndex = i;
              break;
            }
          }
        });
  } else if (auto* mask = dynamic_cast<TfrxMaskEditControl*>(&c)) {
    o.Text(u"Text", mask->Text);
    o.Text(u"EditMask", mask->EditMask);
    o.Integer(u"MaxLength", mask->MaxLength, 0, INT32_MAX);
    o.Boolean(u"ReadOnly", mask->ReadOnly);
  } else if (auto* lookup = dynamic_cast<TfrxDBLookupComboBox*>(&c)) {
    o.Text(u"DataSetName", lookup->DataSetName);
    o.Text(u"KeyField", lookup->KeyField);
    o.Text(u"ListField", lookup->ListField);
    // A key chosen by the script shows its row's text, a text its row's key; one that no row has
    // leaves the other empty, as the list shows nothing chosen.
    o.Add(
        u"KeyValue", [lookup] { return Value(lookup->KeyValue); },
        [lookup, &host](const Value& v) {
          if (v.isObject) Refuse(u"свойству «KeyValue» нужно значение, а не объект");
          lookup->KeyValue = v.v;
          lookup->Text.clear();
          if (v.v.IsNull() || v.v.IsEmpty()) return;
          const String key = VarToStr(v.v);
          for (const TLookupRow& row : host.LookupRows(*lookup))
            if (VarToStr(row.Key) == key) {
              lookup->Text = row.Text;
              break;
            }
        });
    o.Add(
        u"Text", [lookup] { return Value(Variant(lookup->Text)); },
        [lookup, &host](const Value& v) {
          String text = TextOf(v);
          if (text.size() > kMaxTextChars) Refuse(u"текст свойства «Text» слишком длинный");
          lookup->KeyValue = Variant(Null);
          for (const TLookupRow& row : host.LookupRows(*lookup))
            if (row.Text == text) {
              lookup->KeyValue = row.Key;
              break;
            }
          lookup->Text = std::move(text);
        });
  } else if (auto* date = dynamic_cast<TfrxDateEditControl*>(&c)) {
    auto add = [&o](double& field, const char16_t* name, bool timeOnly) {
      o.Add(
          name,
          [&field, timeOnly] {
            return Value(Variant::FromDateTime(timeOnly ? field - std::floor(field) : std::floor(field)));
          },
          [&field, name, timeOnly](const Value& v) {
            if (v.isObject || v.v.IsNull() || v.v.IsEmpty()) Refuse(u"свойству " + Quoted(name) + u" нужна дата");
            const double d = v.v.AsDateTime();
            if (!std::isfinite(d) || d < -693593 || d > 2958466) Refuse(u"свойству " + Quoted(name) + u" нужна дата");
            field = timeOnly ? d - std::floor(d) : d;
          });
    };
    add(date->Date, u"Date", false);
    add(date->Time, u"Time", true);
  }
}

}  // namespace sh

// --- the host ---------------------------------------------------------------------------------

TFr3ScriptHost::TFr3ScriptHost(TfrxReport& model, IScriptEngine& engine) : model_(model), engine_(engine) {
  Index(model_);
  // Names beginning with a space are categories of the list, not variables.
  for (const TVariableItem& v : model_.Variables())
    if (!v.Name.empty() && v.Name[0] != u' ') declared_.emplace(AnsiUpperCase(v.Name), v.Value);

  auto engineObject = std::make_unique<sh::TPropObject>(u"Engine", u"TfrxEngine");
  engineObject->CountIn(heldBytes_);
  sh::TPropObject& e = *engineObject;
  e.Add(u"CurLine", [this] { return script::Value(Variant(engine_.CurLine())); });
  e.Add(u"TotalPages", [this] { return script::Value(Variant(engine_.TotalPages())); });
  e.Add(u"PageNo", [this] { return script::Value(Variant(engine_.PageNo())); });
  e.Add(u"CurY", [this] { return script::Value(Variant(engine_.CurY())); });
  e.Add(u"FreeSpace", [this] { return script::Value(Variant(engine_.FreeSpace())); });
  e.Add(u"PageWidth", [this] { return script::Value(Variant(engine_.PageWidth())); });
  e.Add(u"PageHeight", [this] { return script::Value(Variant(engine_.PageHeight())); });
  e.Add(u"CurX", [this] { return script::Value(Variant(engine_.CurX())); });
  e.Add(u"CurColumn", [this] { return script::Value(Variant(engine_.CurColumn())); });
  // Handlers run once for each time a band prints here: never a second call.
  e.Add(u"SecondScriptCall", [] { return script::Value(Variant(false)); });
  e.Add(u"FinalPass", [this] { return script::Value(Variant(engine_.FinalPass())); });
  e.Add(u"DoublePass", [this] { return script::Value(Variant(model_.DoublePass)); });
  // When the report was started: its [Date] and [Time].
  e.Add(u"StartDate", [this] {
    Variant v;
    engine_.GetSystemVariable(u"Date", v);
    return script::Value(std::move(v));
  });
  e.Add(u"StartTime", [this] {
    Variant v;
    engine_.GetSystemVariable(u"Time", v);
    return script::Value(std::move(v));
  });
  e.Method(u"ShowBand", [this](const std::vector<script::Value>& args) {
    auto* o = args.size() == 1 && args[0].isObject ? dynamic_cast<sh::TPropObject*>(args[0].object) : nullptr;
    auto* band = o ? dynamic_cast<TfrxBand*>(o->Component()) : nullptr;
    if (band == nullptr) sh::Refuse(u"ShowBand ждет бэнд отчета");
    heldBytes_ += sh::PrintedBytes(*band);
    engine_.ShowBand(*band);
    return script::Value();
  });
  e.Method(u"NewPage", [this](const std::vector<script::Value>&) {
    engine_.NewPage();
    return script::Value();
  });
  e.Method(u"StopReport", [this](const std::vector<script::Value>&) {
    engine_.StopReport();
    return script::Value();
  });
  engineObject_ = Own(std::move(engineObject));

  auto report = std::make_unique<sh::TPropObject>(u"Report", u"TfrxReport", &model_);
  report->CountIn(heldBytes_);
  report->Indexed(
      u"Variables",
      [this](const script::Value& index) {
        Variant v;
        // Named as the same name written bare in the script is: the author looks for one mistake.
        if (!GetVariable(sh::TextOf(index), v)) sh::Refuse(u"неизвестный идентификатор " + sh::Quoted(sh::TextOf(index)));
        return script::Value(std::move(v));
      },
      [this](const script::Value& index, const script::Value& value) {
        if (value.isObject) sh::Refuse(u"переменной отчета нельзя присвоить объект");
        SetVariable(sh::TextOf(index), value.v);
      });
  report->Method(u"FindObject", [this](const std::vector<script::Value>& args) {
    if (args.size() != 1) sh::Refuse(u"FindObject ждет одно имя");
    return script::Value::Object(FindObject(sh::TextOf(args[0])));
  });
  report->Method(u"Calc", [this](const std::vector<script::Value>& args) {
    if (args.size() != 1 || !evaluate_) sh::Refuse(u"Calc ждет одно выражение");
    return script::Value(evaluate_(sh::TextOf(args[0])));
  });
  report->Text(u"ReportName", model_.ReportName);
  sh::TPropObject& options = report->Part(u"ReportOptions", u"TfrxReportOptions");
  options.Text(u"Name", model_.ReportName);
  options.Text(u"Author", model_.Author);
  options.Text(u"Description", model_.Description);
  report->Object(u"ReportOptions", &options);
  // Pages prepared so far; a report that runs to its end was never terminated.
  sh::TPropObject& preview = report->Part(u"PreviewPages", u"TfrxPreviewPages");
  preview.Add(u"Count", [this] { return script::Value(Variant(engine_.PageNo())); });
  report->Object(u"PreviewPages", &preview);
  report->Add(u"Terminated", [] { return script::Value(Variant(false)); });
  report->Object(u"Engine", engineObject_);
  report->Method(u"GetDataset", [this](const std::vector<script::Value>& args) {
    if (args.size() != 1) sh::Refuse(u"GetDataset ждет одно имя");
    const String name = sh::TextOf(args[0]);
    const auto it = setNames_.find(AnsiUpperCase(name));
    return script::Value::Object(it == setNames_.end() ? nullptr : DataSetObject(it->second));
  });
  report_ = Own(std::move(report));

  // The data sets a script reaches by name: those the report lists, by their component's name and
  // their user name, and the queries and tables placed in the template.
  for (const TDataSetItem& d : model_.DataSets()) {
    const String user = d.DataSetName.empty() ? d.DataSet : d.DataSetName;
    if (user.empty()) continue;
    if (!d.DataSet.empty()) setNames_.emplace(AnsiUpperCase(d.DataSet), user);
    setNames_.emplace(AnsiUpperCase(user), user);
  }
  for (const auto& [upper, component] : components_)
    if (const auto* unknown = dynamic_cast<const TfrxUnknownObject*>(component); unknown && unknown->IsDataSet()) {
      setNames_[upper] = unknown->DataSetUserName();
      setNames_.emplace(AnsiUpperCase(unknown->DataSetUserName()), unknown->DataSetUserName());
    }

  // TStringList.Create: lists of the script's own.
  auto lists = std::make_unique<sh::TPropObject>(u"TStringList", u"TStringList");
  lists->Method(u"Create", [this](const std::vector<script::Value>&) { return script::Value::Object(StringList()); });
  listClass_ = Own(std::move(lists));
}

script::IScriptObject* TFr3ScriptHost::StringList() {
  // Each list costs what an object does; a script that makes them in a loop meets the budget.
  constexpr std::size_t kMaxLists = 100000;
  if (++lists_ > kMaxLists) sh::Refuse(u"сценарий создал больше " + IntToStr(static_cast<std::int64_t>(kMaxLists)) + u" списков строк");
  heldBytes_ += sh::kObjectBytes;
  auto list = std::make_unique<sh::TPropObject>(u"TStringList", u"TStringList");
  list->CountIn(heldBytes_);
  auto text = std::make_shared<String>();
  sh::TPropObject& lines = sh::AddLines(*list, u"Lines", *text);
  auto forward = [&lines](const char16_t* name) {
    return [&lines, name](const std::vector<script::Value>& args) {
      script::Value r;
      lines.CallMethod(name, args, r);
      return r;
    };
  };
  list->Add(u"Text", [&lines] { script::Value v; lines.GetProperty(u"Text", v); return v; },
            [&lines](const script::Value& v) { lines.SetProperty(u"Text", v); });
  list->Add(u"Count", [&lines] { script::Value v; lines.GetProperty(u"Count", v); return v; });
  list->Method(u"Add", forward(u"Add"));
  list->Method(u"Clear", forward(u"Clear"));
  list->Method(u"Delete", forward(u"Delete"));
  list->Method(u"IndexOf", forward(u"IndexOf"));
  list->Method(u"Free", [](const std::vector<script::Value>&) { return script::Value(); });
  list->Indexed(
      u"Strings",
      [&lines](const script::Value& i) { script::Value v; lines.GetIndexed(u"Strings", {i}, v); return v; },
      [&lines](const script::Value& i, const script::Value& v) { lines.SetIndexed(u"Strings", {i}, v); });
  list->Keep(std::move(text));
  return Own(std::move(list));
}

script::IScriptObject* TFr3ScriptHost::DataSetObject(const String& userName) {
  const String upper = AnsiUpperCase(userName);
  if (const auto it = setObjects_.find(upper); it != setObjects_.end()) return it->second;
  auto object = std::make_unique<sh::TPropObject>(userName, u"TfrxDataSet");
  object->CountIn(heldBytes_);
  object->Add(u"Name", [userName] { return script::Value(Variant(userName)); });
  AddDataSet(*object, userName);
  script::IScriptObject* r = Own(std::move(object));
  setObjects_.emplace(upper, r);
  return r;
}

bool TFr3ScriptHost::Accepts(const String& userName) {
  const String condition = DataSetFilter(userName);
  if (condition.empty() || !evaluate_) return true;
  const Variant v = evaluate_(condition);
  if (v.VarType() == varBoolean) return v.AsBoolean();
  if (VarIsNumeric(v)) return v.AsDouble() != 0;
  return VarIsStr(v) && SameText(Trim(VarToStr(v)), u"True");
}

String TFr3ScriptHost::DataSetFilter(const String& name) {
  const auto named = setNames_.find(AnsiUpperCase(name));
  const String userName = named == setNames_.end() ? name : named->second;
  const auto it = sets_.find(AnsiUpperCase(userName));
  if (it == sets_.end() || !it->second.Filtered || Trim(it->second.Filter).empty()) return {};
  // The data set's own syntax names its fields bare (CITY = 'Омск'): they become the report's
  // <Set."CITY">; quoted texts, fields already in brackets and functions stay as written.
  TDataSet* set = engine_.FindDataSet(userName);
  const String& f = it->second.Filter;
  auto nameChar = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c >= 0xC0;
  };
  String out;
  bool angle = false;
  for (std::size_t i = 0; i < f.size();) {
    const char16_t c = f[i];
    if (c == u'\'' || c == u'"') {
      const std::size_t end = f.find(c, i + 1);
      const std::size_t stop = end == String::npos ? f.size() : end + 1;
      out += f.substr(i, stop - i);
      i = stop;
      continue;
    }
    if (c == u'<') angle = true;
    if (c == u'>') angle = false;
    if (!angle && nameChar(c) && !(c >= u'0' && c <= u'9')) {
      std::size_t end = i;
      while (end < f.size() && nameChar(f[end])) ++end;
      const String name = f.substr(i, end - i);
      std::size_t after = end;
      while (after < f.size() && f[after] == u' ') ++after;
      const bool call = after < f.size() && (f[after] == u'(' || f[after] == u'.');
      if (!call && set != nullptr && set->FindField(name) != nullptr)
        out += u"<" + userName + u".\"" + name + u"\">";
      else
        out += name;
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

void TFr3ScriptHost::AddDataSet(script::IScriptObject& object, const String& userName) {
  auto& o = static_cast<sh::TPropObject&>(object);
  const String upper = AnsiUpperCase(userName);
  auto set = [this, userName]() -> TDataSet* {
    TDataSet* s = engine_.FindDataSet(userName);
    return s != nullptr && s->Active() ? s : nullptr;
  };
  o.Add(u"UserName", [userName] { return script::Value(Variant(userName)); });
  o.Add(
      u"Filter", [this, upper] { return script::Value(Variant(sets_[upper].Filter)); },
      [this, upper](const script::Value& v) {
        String text = sh::TextOf(v);
        if (text.size() > kMaxTextChars) sh::Refuse(u"фильтр набора данных слишком длинный");
        sets_[upper].Filter = std::move(text);
      });
  o.Add(
      u"Filtered", [this, upper] { return script::Value(Variant(sets_[upper].Filtered)); },
      [this, upper](const script::Value& v) {
        if (v.isObject || v.v.IsNull() || v.v.IsEmpty()) sh::Refuse(u"свойству «Filtered» нужно True или False");
        sets_[upper].Filtered = v.v.AsBoolean();
      });
  o.Add(u"Eof", [set] { TDataSet* s = set(); return script::Value(Variant(s == nullptr || s->Eof())); });
  o.Add(u"Bof", [set] { TDataSet* s = set(); return script::Value(Variant(s == nullptr || s->Bof())); });
  o.Add(u"RecordCount", [set] { TDataSet* s = set(); return script::Value(Variant(s == nullptr ? 0 : s->RecordCount())); });
  o.Add(u"RecNo", [set] { TDataSet* s = set(); return script::Value(Variant(s == nullptr ? 0 : s->RecNo())); });
  // Opening, closing and running a query is the program's business: the data are those it binds.
  o.Add(u"Active", [set] { return script::Value(Variant(set() != nullptr)); }, [](const script::Value&) {});
  o.Add(u"Enabled", [] { return script::Value(Variant(true)); }, [](const script::Value&) {});
  for (const char16_t* name : {u"Open", u"Close", u"ExecSQL", u"Refresh", u"Prepare", u"DisableControls", u"EnableControls"})
    o.Method(name, [](const std::vector<script::Value>&) { return script::Value(); });
  o.Method(u"IsEmpty", [set](const std::vector<script::Value>&) {
    TDataSet* s = set();
    return script::Value(Variant(s == nullptr || s->IsEmpty()));
  });
  auto skip = [this, set, userName](bool forward) {
    TDataSet* s = set();
    if (s == nullptr) return;
    while (!(forward ? s->Eof() : s->Bof()) && !Accepts(userName)) forward ? s->Next() : s->Prior();
  };
  o.Method(u"First", [set, skip](const std::vector<script::Value>&) {
    if (TDataSet* s = set()) s->First(), skip(true);
    return script::Value();
  });
  o.Method(u"Next", [set, skip](const std::vector<script::Value>&) {
    if (TDataSet* s = set()) s->Next(), skip(true);
    return script::Value();
  });
  o.Method(u"Prior", [set, skip](const std::vector<script::Value>&) {
    if (TDataSet* s = set()) s->Prior(), skip(false);
    return script::Value();
  });
  o.Method(u"Last", [set, skip](const std::vector<script::Value>&) {
    if (TDataSet* s = set()) s->Last(), skip(false);
    return script::Value();
  });
  sh::TPropObject& sql = sh::AddLines(o, u"SQL", sql_[upper]);
  o.Object(u"SQL", &sql);

  // FieldByName('X').Value and ParamByName('X').Value: one object for each name.
  auto part = [this, upper, userName, set](const String& name, bool field) -> script::IScriptObject* {
    const String key = (field ? u"F:" : u"P:") + upper + u"." + AnsiUpperCase(name);
    if (const auto it = parts_.find(key); it != parts_.end()) return it->second;
    if (parts_.size() >= 100000) sh::Refuse(u"сценарий назвал слишком много полей");
    auto p = std::make_unique<sh::TPropObject>(name, field ? u"TfrxField" : u"TParam");
    std::function<Variant()> get;
    if (field) {
      get = [set, name, userName] {
        TDataSet* s = set();
        if (s == nullptr || s->IsEmpty()) return Variant(Null);
        TField* f = s->FindField(name);
        if (f == nullptr) sh::Refuse(u"поле " + sh::Quoted(name) + u" не найдено в наборе данных " + sh::Quoted(userName));
        return f->Value();
      };
    } else {
      get = [this, key] { return params_[key]; };
    }
    std::function<void(const script::Value&)> put;
    if (!field)
      put = [this, key](const script::Value& v) {
        if (v.isObject) sh::Refuse(u"параметру нельзя присвоить объект");
        // A parameter's value is the script's to grow: it counts as a variable's does.
        const auto [it, added] = params_.try_emplace(key);
        if (added) heldBytes_ += sh::kEntryBytes + key.size() * sizeof(char16_t);
        heldBytes_ -= std::min(heldBytes_, sh::ValueBytes(it->second));
        it->second = v.v;
        heldBytes_ += sh::ValueBytes(it->second);
      };
    p->Add(u"Value", [get] { return script::Value(get()); }, put);
    p->Add(u"AsVariant", [get] { return script::Value(get()); }, put);
    p->Add(u"AsString", [get] { return script::Value(Variant(VarToStr(get()))); }, put);
    p->Add(u"DisplayText", [get] { return script::Value(Variant(VarToStr(get()))); });
    p->Add(u"AsInteger", [get] { const Variant v = get(); return script::Value(Variant(v.IsNull() ? 0 : v.AsInteger())); }, put);
    p->Add(u"AsFloat", [get] { const Variant v = get(); return script::Value(Variant(v.IsNull() ? 0.0 : v.AsDouble())); }, put);
    p->Add(u"AsDateTime", [get] { const Variant v = get(); return script::Value(v.IsNull() ? Variant::FromDateTime(0) : Variant::FromDateTime(v.AsDateTime())); }, put);
    p->Add(u"AsDate", [get] { const Variant v = get(); return script::Value(v.IsNull() ? Variant::FromDateTime(0) : Variant::FromDateTime(v.AsDateTime())); }, put);
    p->Add(u"AsBoolean", [get] { const Variant v = get(); return script::Value(Variant(!v.IsNull() && v.AsBoolean())); }, put);
    p->Add(u"IsNull", [get] { return script::Value(Variant(get().IsNull())); });
    p->Add(u"FieldName", [name] { return script::Value(Variant(name)); });
    p->Add(u"Name", [name] { return script::Value(Variant(name)); });
    script::IScriptObject* r = Own(std::move(p));
    parts_.emplace(key, r);
    return r;
  };
  o.Method(u"FieldByName", [part](const std::vector<script::Value>& args) {
    if (args.size() != 1) sh::Refuse(u"FieldByName ждет одно имя поля");
    return script::Value::Object(part(sh::TextOf(args[0]), true));
  });
  o.Indexed(
      u"Value", [part](const script::Value& index) {
        script::Value v;
        part(sh::TextOf(index), true)->GetProperty(u"Value", v);
        return v;
      },
      {});
  sh::TPropObject& params = o.Part(u"Params", u"TParams");
  params.Method(u"ParamByName", [part](const std::vector<script::Value>& args) {
    if (args.size() != 1) sh::Refuse(u"ParamByName ждет одно имя параметра");
    return script::Value::Object(part(sh::TextOf(args[0]), false));
  });
  o.Object(u"Params", &params);
  o.Method(u"ParamByName", [part](const std::vector<script::Value>& args) {
    if (args.size() != 1) sh::Refuse(u"ParamByName ждет одно имя параметра");
    return script::Value::Object(part(sh::TextOf(args[0]), false));
  });
}

TFr3ScriptHost::~TFr3ScriptHost() = default;

std::vector<TLookupRow> TFr3ScriptHost::LookupRows(const TfrxDBLookupComboBox& box) {
  std::vector<TLookupRow> rows;
  String user = box.DataSetName;
  if (user.empty())
    for (const TDataSetItem& d : model_.DataSets())
      if (!box.DataSet.empty() && SameText(d.DataSet, box.DataSet)) user = d.DataSetName.empty() ? d.DataSet : d.DataSetName;
  if (user.empty()) user = box.DataSet;
  TDataSet* set = user.empty() ? nullptr : engine_.FindDataSet(user);
  if (set == nullptr || !set->Active()) return rows;
  TField* key = box.KeyField.empty() ? nullptr : set->FindField(box.KeyField);
  TField* list = set->FindField(box.ListField.empty() ? box.KeyField : box.ListField);
  if (list == nullptr) return rows;
  // Read from the first row and left where it was: a handler may ask while a band prints its rows.
  const bool wasEof = set->Eof();
  TBookmark mark = set->GetBookmark();
  set->First();
  for (; !set->Eof() && rows.size() < kMaxLookupRows; set->Next())
    rows.push_back({key != nullptr ? key->Value() : Variant(Null), list->AsString()});
  if (set->BookmarkValid(mark)) {
    set->GotoBookmark(mark);
    if (wasEof) set->Next();
  } else {
    set->First();
  }
  set->FreeBookmark(mark);
  return rows;
}

std::size_t TFr3ScriptHost::HeldBytes() {
  std::size_t held = heldBytes_;
  for (const TfrxCustomCrossView* cross : crosses_) held += cross->AddedBytes;
  return held;
}

void TFr3ScriptHost::Index(TNode& node) {
  for (const auto& child : node.Children) {
    if (auto* c = dynamic_cast<TfrxComponent*>(child.get()); c != nullptr && !c->Name.empty())
      components_.emplace(AnsiUpperCase(c->Name), c);  // the first of a repeated name stands
    if (auto* cross = dynamic_cast<TfrxCustomCrossView*>(child.get())) crosses_.push_back(cross);
    Index(*child);
  }
}

script::IScriptObject* TFr3ScriptHost::Own(std::unique_ptr<script::IScriptObject> object) {
  owned_.push_back(std::move(object));
  return owned_.back().get();
}

TfrxComponent* TFr3ScriptHost::FindComponent(const String& name) const {
  const auto it = components_.find(AnsiUpperCase(name));
  return it == components_.end() ? nullptr : it->second;
}

script::IScriptObject* TFr3ScriptHost::ObjectOf(TfrxComponent& c) {
  if (&c == &model_) return report_;
  if (const auto it = objects_.find(&c); it != objects_.end()) return it->second;
  auto o = std::make_unique<sh::TPropObject>(c.Name, rtl::Utf8ToString(c.ElementName()), &c);
  o->CountIn(heldBytes_);
  o->Text(u"Name", c.Name);
  o->Number(u"Left", c.Left);
  o->Number(u"Top", c.Top);
  o->Number(u"Width", c.Width);
  o->Number(u"Height", c.Height);
  o->Boolean(u"Visible", c.Visible);
  if (auto* view = dynamic_cast<TfrxView*>(&c)) sh::AddView(*o, *view);
  if (auto* memo = dynamic_cast<TfrxCustomMemoView*>(&c)) sh::AddMemo(*o, *memo);
  if (auto* line = dynamic_cast<TfrxLineView*>(&c)) o->Boolean(u"Diagonal", line->Diagonal);
  if (auto* shape = dynamic_cast<TfrxShapeView*>(&c)) {
    o->Ordinal(u"Shape", shape->Shape, skDiagonal2 + 1);
    o->Integer(u"Curve", shape->Curve, 0, 1000);
  }
  if (auto* picture = dynamic_cast<TfrxPictureView*>(&c)) {
    o->Boolean(u"Stretched", picture->Stretched);
    o->Boolean(u"KeepAspectRatio", picture->KeepAspectRatio);
    o->Boolean(u"Center", picture->Center);
    // Taken, and not loaded: a template does not reach the files of the machine it prints on (the
    // engine names the picture printed as an empty frame).
    o->Add(
        u"FileLink", [picture] { return script::Value(Variant(picture->FileLink)); },
        [picture](const script::Value& v) {
          String link = sh::TextOf(v);
          if (link.size() > kMaxTextChars) sh::Refuse(u"имя файла картинки слишком длинное");
          picture->FileLink = std::move(link);
        });
    // Picture.LoadFromFile(…), and the object's own LoadFromFile(…), name the file as FileLink does:
    // the picture is not read, and prints as the empty frame the engine names, not as the one the
    // template held.
    const auto load = [picture](const std::vector<script::Value>& args) {
      if (args.size() != 1) sh::Refuse(u"LoadFromFile ждет одно имя файла");
      String link = sh::TextOf(args[0]);
      if (link.size() > kMaxTextChars) sh::Refuse(u"имя файла картинки слишком длинное");
      picture->FileLink = Trim(link).empty() ? String(u"?") : std::move(link);
      picture->PictureData.clear();
      return script::Value();
    };
    sh::TPropObject& graphic = o->Part(u"Picture", u"TPicture");
    graphic.Method(u"LoadFromFile", load);
    o->Method(u"LoadFromFile", load);
    o->Object(u"Picture", &graphic);
  }
  if (auto* unknown = dynamic_cast<TfrxUnknownObject*>(&c); unknown && unknown->IsDataSet())
    AddDataSet(*o, unknown->DataSetUserName());
  // Tag and TagStr: the script's own marks on an object, not printed.
  o->Add(
      u"Tag", [this, &c] { return script::Value(Variant(tags_[&c].first)); },
      [this, &c](const script::Value& v) { tags_[&c].first = static_cast<std::int32_t>(std::clamp(
                                               std::round(sh::NumberOf(v, u"Tag")), -2147483648.0, 2147483647.0)); });
  o->Add(
      u"TagStr", [this, &c] { return script::Value(Variant(tags_[&c].second)); },
      [this, &c](const script::Value& v) {
        String text = sh::TextOf(v);
        if (text.size() > kMaxTextChars) sh::Refuse(u"текст свойства «TagStr» слишком длинный");
        tags_[&c].second = std::move(text);
      });
  if (auto* code = dynamic_cast<TfrxBarCodeView*>(&c)) {
    o->Text(u"Text", code->Text);
    o->Text(u"Expression", code->Expression);
    o->Boolean(u"ShowText", code->ShowText);
  }
  if (auto* check = dynamic_cast<TfrxCheckBoxView*>(&c)) {
    o->Boolean(u"Checked", check->Checked);
    o->Text(u"Expression", check->Expression);
  }
  if (auto* cross = dynamic_cast<TfrxCustomCrossView*>(&c)) {
    // Cross1.AddValue(['Ann'], [2001, 2], [1500]): a record of the cross-tab, printed when it prints.
    o->Method(u"AddValue", [this, cross](const std::vector<script::Value>& args) {
      if (args.size() != 3) sh::Refuse(u"AddValue ждет три массива: строки, столбцы и ячейки");
      constexpr std::size_t kMaxRecords = 1'000'000;
      if (cross->Added.size() >= kMaxRecords)
        sh::Refuse(u"в кросс-таблицу «" + cross->Name + u"» добавлено больше " + IntToStr(static_cast<std::int64_t>(kMaxRecords)) +
                   u" записей");
      TCrossRecord record;
      std::vector<Variant>* parts[] = {&record.Rows, &record.Columns, &record.Cells};
      for (std::size_t i = 0; i < 3; ++i) {
        const script::Value& a = args[i];
        if (a.isObject) sh::Refuse(u"AddValue ждет значения, а не объект");
        if (a.v.IsArray()) {
          for (int k = VarArrayLowBound(a.v, 1); k <= VarArrayHighBound(a.v, 1); ++k) parts[i]->push_back(a.v[k]);
        } else {
          parts[i]->push_back(a.v);
        }
        for (const Variant& v : *parts[i])
          cross->AddedBytes += sizeof(Variant) + (VarIsStr(v) ? VarToStr(v).size() * sizeof(char16_t) : 0);
      }
      cross->AddedBytes += sizeof(TCrossRecord);
      cross->Added.push_back(std::move(record));
      return script::Value();
    });
    o->Add(u"RowLevels", [cross] { return script::Value(Variant(cross->RowLevels)); });
    o->Add(u"ColumnLevels", [cross] { return script::Value(Variant(cross->ColumnLevels)); });
    o->Add(u"CellLevels", [cross] { return script::Value(Variant(cross->CellLevels)); });
  }
  if (auto* code = dynamic_cast<TfrxBarcode2DView*>(&c)) {
    o->Text(u"Text", code->Text);
    o->Text(u"Expression", code->Expression);
    o->Boolean(u"ShowText", code->ShowText);
  }
  if (auto* band = dynamic_cast<TfrxBand*>(&c)) {
    o->Boolean(u"Stretched", band->Stretched);
    o->Boolean(u"StartNewPage", band->StartNewPage);
    o->Boolean(u"KeepChild", band->KeepChild);
    o->Boolean(u"PrintChildIfInvisible", band->PrintChildIfInvisible);
    o->Boolean(u"AllowSplit", band->AllowSplit);
    o->Add(u"Child", [this, band] {
      TfrxComponent* child = band->Child.empty() ? nullptr : FindComponent(band->Child);
      return script::Value::Object(child ? ObjectOf(*child) : nullptr);
    });
  }
  if (auto* data = dynamic_cast<TfrxDataBand*>(&c)) {
    o->Text(u"Filter", data->Filter);
    o->Integer(u"RowCount", data->RowCount, 0, 1000000);
    o->Text(u"DataSetName", data->DataSetName);
    // MasterData1.DataSet := qryContracts: the band prints the rows of that data set.
    o->Add(
        u"DataSet",
        [this, data] {
          const String& name = data->DataSetName.empty() ? data->DataSet : data->DataSetName;
          const auto it = setNames_.find(AnsiUpperCase(name));
          return script::Value::Object(it == setNames_.end() ? nullptr : DataSetObject(it->second));
        },
        [this, data](const script::Value& v) {
          if (v.isObject && v.object == nullptr) {
            data->DataSet.clear();
            data->DataSetName.clear();
            return;
          }
          const String name = sh::TextOf(v);
          const auto it = setNames_.find(AnsiUpperCase(name));
          if (it == setNames_.end()) sh::Refuse(sh::Quoted(name) + u" не набор данных отчета");
          data->DataSet = name;
          data->DataSetName = it->second;
        });
    o->Boolean(u"PrintIfDetailEmpty", data->PrintIfDetailEmpty);
    o->Boolean(u"KeepTogether", data->KeepTogether);
  }
  if (auto* group = dynamic_cast<TfrxGroupHeader*>(&c)) {
    o->Text(u"Condition", group->Condition);
    o->Boolean(u"KeepTogether", group->KeepTogether);
    o->Boolean(u"ReprintOnNewPage", group->ReprintOnNewPage);
  }
  if (auto* page = dynamic_cast<TfrxReportPage*>(&c)) {
    o->Number(u"PaperWidth", page->PaperWidth, 10, 3000);
    o->Number(u"PaperHeight", page->PaperHeight, 10, 3000);
    o->Ordinal(u"Orientation", page->Orientation, poLandscape + 1);
    o->Number(u"LeftMargin", page->LeftMargin, 0, 1000);
    o->Number(u"RightMargin", page->RightMargin, 0, 1000);
    o->Number(u"TopMargin", page->TopMargin, 0, 1000);
    o->Number(u"BottomMargin", page->BottomMargin, 0, 1000);
    o->Integer(u"Columns", page->Columns, 0, 100);
    o->Boolean(u"PrintIfEmpty", page->PrintIfEmpty);
    o->Boolean(u"TitleBeforeHeader", page->TitleBeforeHeader);
    sh::AddFont(*o, page->Font);
  }
  sh::AddDialog(*o, c, *this);
  script::IScriptObject* r = Own(std::move(o));
  objects_.emplace(&c, r);
  return r;
}

script::IScriptObject* TFr3ScriptHost::FindObject(const String& name) {
  if (SameText(name, u"Report")) return report_;
  if (SameText(name, u"Engine")) return engineObject_;
  if (TfrxComponent* c = FindComponent(name)) return ObjectOf(*c);
  if (const auto it = setNames_.find(AnsiUpperCase(name)); it != setNames_.end()) return DataSetObject(it->second);
  if (SameText(name, u"TStringList") || SameText(name, u"TStrings")) return listClass_;
  return nullptr;
}

bool TFr3ScriptHost::GetField(const String& dataSet, const String& field, Variant& value) {
  return engine_.GetField(dataSet, field, value);
}

namespace sh {

// The engine's own variable a name stands for ("Page" is "Page#"); empty for another name.
String SystemVariable(const String& upper) {
  static const struct {
    const char16_t* upper;
    const char16_t* name;
  } names[] = {
      {u"PAGE#", u"Page#"}, {u"TOTALPAGES#", u"TotalPages#"}, {u"LINE#", u"Line#"}, {u"COPYNAME#", u"CopyName#"},
      {u"PAGE", u"Page#"},  {u"TOTALPAGES", u"TotalPages#"},  {u"LINE", u"Line#"}};
  for (const auto& n : names)
    if (upper == n.upper) return n.name;
  return {};
}

// A text that is a whole Pascal literal ('Иванов'), as scripts pass texts to variables that hold
// expressions: the text inside. Anything else is the text itself.
String Unquoted(const String& s) {
  if (s.size() < 2 || s.front() != u'\'' || s.back() != u'\'') return s;
  String r;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == u'\'') {
      if (i + 2 < s.size() && s[i + 1] == u'\'') {
        r += u'\'';
        ++i;
        continue;
      }
      return s;  // a quote that ends the literal early: not one literal
    }
    r += s[i];
  }
  return r;
}

}  // namespace sh

bool TFr3ScriptHost::HasVariable(const String& name) {
  const String upper = AnsiUpperCase(name);
  if (!sh::SystemVariable(upper).empty() || values_.contains(upper) || parameters_.contains(upper)) return true;
  return declared_.contains(upper);
}

bool TFr3ScriptHost::GetVariable(const String& name, Variant& value) {
  const String upper = AnsiUpperCase(name);
  if (const String system = sh::SystemVariable(upper); !system.empty()) return engine_.GetSystemVariable(system, value);
  if (const auto it = values_.find(upper); it != values_.end()) {
    value = it->second;
    return true;
  }
  if (const auto it = parameters_.find(upper); it != parameters_.end()) {
    value = it->second;
    return true;
  }
  const auto declared = declared_.find(upper);
  if (declared == declared_.end()) return false;
  // A declared variable holds an expression; one that refers to itself has no value.
  value = Variant(Null);
  if (Trim(declared->second).empty() || !evaluate_) return true;
  for (const String& e : evaluating_)
    if (e == upper) return true;
  evaluating_.push_back(upper);
  try {
    value = evaluate_(declared->second);
  } catch (...) {
    evaluating_.pop_back();
    throw;
  }
  evaluating_.pop_back();
  return true;
}

void TFr3ScriptHost::SetParameter(const String& name, const Variant& value) {
  parameters_[AnsiUpperCase(name)] = value;
}

void TFr3ScriptHost::SetVariable(const String& name, const Variant& value) {
  if (!sh::SystemVariable(AnsiUpperCase(name)).empty())
    sh::Refuse(u"переменную " + sh::Quoted(name) + u" задает сам отчет");
  const String* text = value.StringIf();
  const auto [it, added] = values_.try_emplace(AnsiUpperCase(name));
  if (added) heldBytes_ += sh::kEntryBytes + it->first.size() * sizeof(char16_t);
  heldBytes_ -= std::min(heldBytes_, sh::ValueBytes(it->second));
  it->second = text ? Variant(sh::Unquoted(*text)) : value;
  heldBytes_ += sh::ValueBytes(it->second);
}

const script::TScriptFunction* TFr3ScriptHost::FindFunction(const String& name) { return engine_.FindFunction(name); }

Variant TFr3ScriptHost::CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) {
  return engine_.CallFunction(function, arguments);
}

void TFr3ScriptHost::ShowMessage(const String& text) { engine_.ShowMessage(text); }

bool TFr3ScriptHost::FindConstant(const String& name, Variant& value) {
  static const struct {
    const char16_t* name;
    int value;
  } constants[] = {{u"SMDONTSTRETCH", smDontStretch},
                   {u"SMACTUALHEIGHT", smActualHeight},
                   {u"SMMAXHEIGHT", smMaxHeight},
                   {u"SKRECTANGLE", skRectangle},
                   {u"SKROUNDRECTANGLE", skRoundRectangle},
                   {u"SKELLIPSE", skEllipse},
                   {u"SKTRIANGLE", skTriangle},
                   {u"SKDIAMOND", skDiamond},
                   {u"POPORTRAIT", poPortrait},
                   {u"POLANDSCAPE", poLandscape},
                   {u"FKTEXT", fkText},
                   {u"FKNUMERIC", fkNumeric},
                   {u"FKDATETIME", fkDateTime},
                   {u"FKBOOLEAN", fkBoolean}};
  const String upper = AnsiUpperCase(name);
  for (const auto& c : constants)
    if (upper == c.name) {
      value = Variant(c.value);
      return true;
    }
  return false;
}

// --- the driver -------------------------------------------------------------------------------

namespace sh {

// The handler names of one object: its properties that begin with "On", and attributes of that
// form the model does not know (events of objects the Windows client has and this engine has not).
class THandlerNames final : public TPropertyVisitor {
 public:
  void Float(const char*, double&, double, double, double) override {}
  void Int(const char*, std::int32_t&, std::int32_t) override {}
  void Bool(const char*, bool&, bool) override {}
  void Text(const char* name, String& value, std::u16string_view) override {
    if (name[0] == 'O' && name[1] == 'n' && !value.empty()) Found.emplace_back(rtl::Utf8ToString(name), value);
  }
  void Enum(const char*, int&, int, const std::vector<const char*>&) override {}
  void Set(const char*, int&, const std::vector<const char*>&) override {}
  void Color(const char*, std::int32_t&, std::int32_t) override {}
  void Binary(const char*, std::string&) override {}

  std::vector<std::pair<String, String>> Found;  // event, handler
};

std::vector<std::pair<String, String>> HandlersOf(const TNode& node) {
  THandlerNames names;
  const_cast<TNode&>(node).Properties(names);
  // Flags of that form ("OnFirstPage" = "True") are no events: a handler's name is an identifier.
  auto procedureName = [](const std::string& v) {
    if (v.empty() || std::isdigit(static_cast<unsigned char>(v[0])) || v == "True" || v == "False") return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80) != 0; });
  };
  for (const TKeptAttribute& a : node.Attributes)
    if (!a.Known && a.Name.size() > 2 && a.Name[0] == 'O' && a.Name[1] == 'n' && procedureName(a.Value))
      names.Found.emplace_back(rtl::Utf8ToString(a.Name), rtl::Utf8ToString(a.Value));
  return names.Found;
}

template <class F>
auto Guard(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const EReportScriptError& e) {
    throw EfrxError(e.Message());
  }
}

}  // namespace sh

TFr3Script::TFr3Script(TfrxReport& model, IScriptEngine& engine, String templateName)
    : model_(model), host_(model, engine), templateName_(std::move(templateName)) {
  host_.SetEvaluator([this](const String& expression) { return script_->Evaluate(expression); });
}

TFr3Script::~TFr3Script() = default;

void TFr3Script::Share(TReportScript& script, script::IScriptHost& host) {
  script_ = &script;
  compileHost_ = &host;
  compiled_ = false;
  // Declared variables are texts of the template, written as its other expressions are.
  host_.SetEvaluator([this](const String& expression) { return script_->Evaluate(ScriptExpression(expression, model_.ScriptLanguage)); });
}

String TFr3Script::HandlerOf(const TNode& node, std::u16string_view event) {
  for (auto& [name, handler] : sh::HandlersOf(node))
    if (SameText(name, event)) return Trim(handler);
  return {};
}

void TFr3Script::Compile() {
  if (compiled_) return;
  hasScript_ = !Trim(model_.ScriptText).empty();
  // Templates may be written in the component's other script languages, which this client does
  // not run: their texts are read all the same, and their handlers are skipped by name.
  const String language = Trim(model_.ScriptLanguage);
  String foreign;
  if (hasScript_ && !language.empty() && !SameText(language, u"PascalScript")) {
    String code;
    for (char16_t ch : model_.ScriptText)
      if (ch != u' ' && ch != u'\t' && ch != u'\r' && ch != u'\n') code += ch;
    // The empty main block the designer writes for those languages is no script.
    if (code != u"{}" && !code.empty())
      host_.Engine().Notice(u"Сценарий шаблона написан на языке " + language +
                            u" и не выполнен: выполняются только сценарии на PascalScript");
    foreign = language;
    hasScript_ = false;
  }
  sh::Guard([&] { script_->Compile(foreign.empty() ? model_.ScriptText : String(), *compileHost_, templateName_); });
  // A handler the template names and its script lacks is skipped, as the Windows client skips it;
  // the user is told once which one.
  handlers_.clear();
  std::function<void(const TNode&)> walk = [&](const TNode& node) {
    auto named = sh::HandlersOf(node);
    std::vector<std::pair<String, String>> found;
    for (auto& [event, handler] : named) {
      handler = Trim(handler);
      if (handler.empty()) continue;
      if (foreign.empty() && script_->HasProcedure(handler)) {
        found.emplace_back(event, handler);
        continue;
      }
      const auto* c = dynamic_cast<const TfrxComponent*>(&node);
      const String owner = c && !c->Name.empty() ? c->Name : rtl::Utf8ToString(node.ElementName());
      host_.Engine().Notice(u"Обработчик " + sh::Quoted(handler) + u" события " + event + u" объекта " +
                            sh::Quoted(owner) +
                            (foreign.empty() ? String(u" не найден в сценарии шаблона и пропущен")
                                             : u" не выполнен: сценарий шаблона на языке " + foreign));
    }
    if (!found.empty()) handlers_[&node] = std::move(found);
    for (const auto& child : node.Children) walk(*child);
  };
  walk(model_);
  // The designer's empty main block declares nothing that an expression could call and no handler
  // runs: no object's place or text changes while it prints, so none is kept and put back.
  if (hasScript_ && handlers_.empty()) {
    String code;
    for (const char16_t ch : model_.ScriptText)
      if (ch != u' ' && ch != u'\t' && ch != u'\r' && ch != u'\n') code += ch;
    if (SameText(code, u"beginend.")) hasScript_ = false;
  }
  compiled_ = true;
}

void TFr3Script::StartReport() {
  Compile();
  kept_.clear();
  if (script_ == &own_) {
    host_.ResetVariables();
    sh::Guard([&] {
      script_->BeginRun();
      script_->RunMain();
    });
  }
  FireEvent(model_, u"OnStartReport");
}

void TFr3Script::StopReport() { FireEvent(model_, u"OnStopReport"); }

void TFr3Script::BeforePrint(TfrxComponent& c) {
  if (!hasScript_) return;
  // An object a handler hid is not printed and gets no AfterPrint: what was set for it goes back now.
  // Its entry stays from row to row, so that keeping a text costs no allocation.
  auto [it, fresh] = kept_.try_emplace(&c);
  TKept& kept = it->second;
  if (fresh) kept.Memo = dynamic_cast<TfrxCustomMemoView*>(&c);
  if (kept.Open) {
    c.Left = kept.Left;
    c.Top = kept.Top;
    c.Width = kept.Width;
    c.Height = kept.Height;
    if (kept.Memo != nullptr) kept.Memo->Text = kept.Text;
  }
  kept.Open = true;
  kept.Left = c.Left;
  kept.Top = c.Top;
  kept.Width = c.Width;
  kept.Height = c.Height;
  if (kept.Memo != nullptr) kept.Text = kept.Memo->Text;
  FireEvent(c, u"OnBeforePrint");
}

void TFr3Script::AfterData(TfrxComponent& c) {
  if (hasScript_) FireEvent(c, u"OnAfterData");
}

void TFr3Script::AfterPrint(TfrxComponent& c) {
  if (!hasScript_) return;
  FireEvent(c, u"OnAfterPrint");
  const auto it = kept_.find(&c);
  if (it == kept_.end() || !it->second.Open) return;
  TKept& kept = it->second;
  kept.Open = false;
  c.Left = kept.Left;
  c.Top = kept.Top;
  c.Width = kept.Width;
  c.Height = kept.Height;
  if (kept.Memo != nullptr && !rtl::SameChars(kept.Memo->Text, kept.Text)) kept.Memo->Text = kept.Text;
}

bool TFr3Script::FireEvent(TfrxComponent& c, std::u16string_view event) {
  Compile();
  if (handlers_.empty()) return false;
  String handler;
  if (const auto it = handlers_.find(&c); it != handlers_.end()) {
    for (const auto& [name, procedure] : it->second)
      if (SameText(name, event)) handler = procedure;
  }
  if (handler.empty()) return false;
  sh::Guard([&] { script_->CallHandler(handler, host_.ObjectOf(c)); });
  return true;
}

Variant TFr3Script::Evaluate(const String& expression) {
  Compile();
  return sh::Guard([&] { return script_->Evaluate(expression); });
}

}  // namespace frx::fr3
