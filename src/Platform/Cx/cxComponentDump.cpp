#include "Platform/Cx/cxComponentDump.h"

#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/TypInfo.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace cx {

namespace {

using Values = std::vector<std::pair<String, String>>;

String Quoted(const String& s) { return u"\"" + s + u"\""; }

String AlignName(TAlign a) {
  static const char16_t* const names[] = {u"none", u"top", u"bottom", u"left", u"right", u"client", u"custom"};
  return names[a];
}

String AnchorLetters(TAnchors a) {
  String s;
  if (a.Contains(akLeft)) s += u'L';
  if (a.Contains(akTop)) s += u'T';
  if (a.Contains(akRight)) s += u'R';
  if (a.Contains(akBottom)) s += u'B';
  return s;
}

String Hex(TColor c) { return IntToHex(static_cast<std::uint32_t>(c), 6); }

void AddEvents(const TPersistent* object, const String& prefix, String& out) {
  if (object == nullptr) return;
  for (const vcl::TPropInfo* p : GetPropList(object)) {
    if (p->Kind != vcl::TTypeKind::Method || !p->GetMethod(*object).Assigned()) continue;
    if (!out.empty()) out += u",";
    out += prefix + p->Name;
  }
}

// Every value in the fixed order; empty text for what the component does not have.
Values Collect(const TComponent& c) {
  Values v;
  auto* control = dynamic_cast<const TControl*>(&c);
  auto* edit = dynamic_cast<const TcxCustomEdit*>(&c);
  auto* check = dynamic_cast<const TcxCustomCheckBox*>(&c);
  if (check != nullptr)
    v.emplace_back(u"caption", Quoted(check->Caption()));
  else if (edit != nullptr)
    v.emplace_back(u"text", Quoted(edit->Text()));
  else if (control != nullptr)
    v.emplace_back(u"caption", Quoted(control->Caption()));
  if (control != nullptr) {
    v.emplace_back(u"hint", Quoted(control->Hint()));
    v.emplace_back(u"align", AlignName(control->Align()));
    v.emplace_back(u"anchors", AnchorLetters(control->Anchors()));
    v.emplace_back(u"color", Hex(edit != nullptr ? edit->Style()->Color() : control->Color()));
    const TSizeConstraints* k = control->Constraints();
    v.emplace_back(u"constraints", IntToStr(k->MinWidth()) + u"," + IntToStr(k->MaxWidth()) + u"," +
                                       IntToStr(k->MinHeight()) + u"," + IntToStr(k->MaxHeight()));
  }
  if (edit != nullptr) {
    v.emplace_back(u"readonly", edit->Properties()->ReadOnly() ? u"1" : u"0");
    if (auto* t = dynamic_cast<const TcxCustomTextEditProperties*>(edit->Properties())) {
      v.emplace_back(u"maxlength", IntToStr(t->MaxLength()));
      v.emplace_back(u"charcase", IntToStr(t->CharCase()));
      v.emplace_back(u"echo", IntToStr(t->EchoMode()));
    }
    if (auto* m = dynamic_cast<const TcxCustomCurrencyEditProperties*>(edit->Properties())) {
      v.emplace_back(u"format", Quoted(m->DisplayFormat()));
      v.emplace_back(u"decimals", IntToStr(m->DecimalPlaces()));
    }
    if (auto* s = dynamic_cast<const TcxCustomSpinEditProperties*>(edit->Properties()))
      v.emplace_back(u"maxvalue", FloatToStr(s->MaxValue()));
    if (auto* b = dynamic_cast<const TcxCustomButtonEditProperties*>(edit->Properties())) {
      static const char16_t* const kinds[] = {u"ellipsis", u"down", u"glyph", u"text"};
      String list;
      for (int i = 0; i < b->Buttons()->Count(); ++i) {
        const TcxEditButton* button = b->Buttons()->Items(i);
        if (!list.empty()) list += u";";
        list += kinds[button->Kind()];
        if (!button->Caption().empty()) list += u":" + button->Caption();
        if (!button->Visible()) list += u":hidden";
      }
      v.emplace_back(u"buttons", u"[" + list + u"]");
    }
  }
  if (auto* button = dynamic_cast<const TcxButton*>(&c))
    v.emplace_back(u"glyph", button->Glyph()->Empty() ? String()
                                                      : IntToStr(button->Glyph()->Width()) + u"x" +
                                                            IntToStr(button->Glyph()->Height()));
  String events;
  AddEvents(&c, String(), events);
  if (edit != nullptr) AddEvents(edit->Properties(), u"Properties.", events);
  v.emplace_back(u"events", events);
  return v;
}

// The values of a new instance of the class; none when the class cannot be made alone.
const Values* Defaults(const TMetaClass& meta) {
  static std::mutex mutex;
  static std::map<const TMetaClass*, std::unique_ptr<Values>> cache;
  std::lock_guard lock(mutex);
  auto [it, added] = cache.try_emplace(&meta);
  if (added && meta.CanCreate()) {
    try {
      std::unique_ptr<TComponent> fresh(meta.Create(nullptr));
      it->second = std::make_unique<Values>(Collect(*fresh));
    } catch (const std::exception&) {
    }
  }
  return it->second.get();
}

}  // namespace

String ComponentDetail(const TComponent& component) {
  const Values values = Collect(component);
  const Values* defaults = Defaults(component.ClassType());
  String out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (defaults != nullptr && i < defaults->size() && (*defaults)[i] == values[i]) continue;
    if (defaults == nullptr && (values[i].second.empty() || values[i].second == u"\"\"")) continue;
    if (!out.empty()) out += u" ";
    out += values[i].first + u"=" + values[i].second;
  }
  return out;
}

String DumpComponentTreeDetail(const TComponent& root) { return vcl::DumpComponentTree(root, &ComponentDetail); }

}  // namespace cx
