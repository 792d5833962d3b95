#pragma once
// The names by which the client stores recognise Ice failures ("Ice::ConnectionLostException",
// "Ice::TimeoutException"). They were written against an older Ice; this one reports type ids with a
// leading "::" and calls a whole-call time-out "Ice::InvocationTimeoutException".
// Header-only, so that every service client and the server double can use it without a link dependency.

#include <Ice/Exception.h>

#include <string>
#include <string_view>

namespace transport {

inline std::string IceExceptionName(std::string_view typeId) {
  if (typeId.starts_with("::")) typeId.remove_prefix(2);
  // The per-proxy time-out covered the whole call and raised TimeoutException itself.
  if (typeId == "Ice::InvocationTimeoutException") return "Ice::TimeoutException";
  return std::string(typeId);
}

inline std::string IceExceptionName(const Ice::Exception& e) { return IceExceptionName(e.ice_id()); }

}  // namespace transport
