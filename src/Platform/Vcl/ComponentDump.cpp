/*
 * Builds the dump in one recursive walk that appends to a single string: a component writes its
 * own line, then the components it owns follow two blanks deeper.
 */
#include "Platform/Vcl/ComponentDump.h"

#include "Platform/Vcl/Controls.h"

namespace vcl {

namespace {

String NameOf(const TComponent& c) { return c.Name().empty() ? String(u"(unnamed)") : c.Name(); }

using Detail = std::function<String(const TComponent&)>;

void DumpOne(const TComponent& c, int depth, String& out, const Detail& detail) {
  out += String(static_cast<std::size_t>(depth) * 2, u' ');
  out += NameOf(c) + u": " + c.ClassName();
  if (auto* control = dynamic_cast<const TControl*>(&c)) {
    out += u" parent=" + (control->Parent() != nullptr ? NameOf(*control->Parent()) : String(u"-"));
    out += u" bounds=" + IntToStr(control->Left()) + u"," + IntToStr(control->Top()) + u"," +
           IntToStr(control->Width()) + u"," + IntToStr(control->Height());
    out += u" visible=" + String(control->Visible() ? u"1" : u"0");
  }
  out += u" tag=" + IntToStr(c.Tag());
  if (auto* win = dynamic_cast<const TWinControl*>(&c); win != nullptr && win->Parent() != nullptr)
    out += u" tab=" + IntToStr(win->TabOrder());
  // An empty std::function tests false, so the overload without detail calls nothing here.
  if (detail) {
    const String more = detail(c);
    if (!more.empty()) out += u" " + more;
  }
  out += u"\n";
  // The walk follows ownership, not parentage: a button owned by the form but sitting on a panel
  // is indented under the form, and only its parent field names the panel.
  for (int i = 0; i < c.ComponentCount(); ++i) DumpOne(*c.Components(i), depth + 1, out, detail);
}

}  // namespace

String DumpComponentTree(const TComponent& root) { return DumpComponentTree(root, Detail()); }

String DumpComponentTree(const TComponent& root, const Detail& detail) {
  String out;
  DumpOne(root, 0, out, detail);
  return out;
}

}  // namespace vcl
