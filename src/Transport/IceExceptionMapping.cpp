/*
 * Turns an Ice exception's own printed text, read as UTF-8, into a String.
 */
#include "Transport/IceExceptionMapping.h"

#include <sstream>

namespace transport {

String IceDescription(const Ice::Exception& e) {
  std::ostringstream text;
  e.ice_print(text);
  return rtl::Utf8ToString(text.str());
}

}  // namespace transport
