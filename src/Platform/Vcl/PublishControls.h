#pragma once
// Publishing the usual control events, class by class. Included only by .cpp files.

#include "Platform/Vcl/Controls.h"
#include "Platform/Vcl/Publish.h"

namespace vcl {

enum TEventGroup : unsigned {
  evClick = 1,       // OnClick
  evDblClick = 2,    // OnDblClick
  evMouse = 4,       // OnMouseDown, OnMouseMove, OnMouseUp
  evMouseWheel = 8,  // OnMouseWheel
  evEnterExit = 16,  // OnEnter, OnExit (windowed controls)
  evKeys = 32,       // OnKeyDown, OnKeyPress, OnKeyUp (windowed controls)
  evResize = 64,     // OnResize
};

inline constexpr unsigned evGraphic = evClick | evDblClick | evMouse;
inline constexpr unsigned evWindowed = evClick | evDblClick | evMouse | evEnterExit | evKeys;

template <class C>
void PublishEvents(TPropertyList& list, unsigned groups) {
  TPublisher<C> p(list);
  if (groups & evClick) p.Event(u"OnClick", &TControl::OnClick);
  if (groups & evDblClick) p.Event(u"OnDblClick", &TControl::OnDblClick);
  if (groups & evEnterExit) {
    if constexpr (std::is_base_of_v<TWinControl, C>) {
      p.Event(u"OnEnter", &TWinControl::OnEnter);
      p.Event(u"OnExit", &TWinControl::OnExit);
    }
  }
  if (groups & evKeys) {
    if constexpr (std::is_base_of_v<TWinControl, C>) {
      p.Event(u"OnKeyDown", &TWinControl::OnKeyDown);
      p.Event(u"OnKeyPress", &TWinControl::OnKeyPress);
      p.Event(u"OnKeyUp", &TWinControl::OnKeyUp);
    }
  }
  if (groups & evMouse) {
    p.Event(u"OnMouseDown", &TControl::OnMouseDown);
    p.Event(u"OnMouseMove", &TControl::OnMouseMove);
    p.Event(u"OnMouseUp", &TControl::OnMouseUp);
  }
  if (groups & evMouseWheel) p.Event(u"OnMouseWheel", &TControl::OnMouseWheel);
  if (groups & evResize) p.Event(u"OnResize", &TControl::OnResize);
}

// Caption, Color and Font, which most visible classes publish.
template <class C>
void PublishAppearance(TPropertyList& list, bool caption) {
  TPublisher<C> p(list);
  if (caption) p.Value(u"Caption", &TControl::Caption, &TControl::SetCaption);
  p.Value(u"Color", &TControl::Color, &TControl::SetColor)
      .Value(u"ParentColor", &TControl::ParentColor, &TControl::SetParentColor)
      .Object(u"Font", &TControl::Font)
      .Value(u"ParentFont", &TControl::ParentFont, &TControl::SetParentFont);
}

}  // namespace vcl
