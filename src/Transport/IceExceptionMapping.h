#pragma once
// The one conversion of what an Ice call raised into the client exceptions. Every Ice client
// adaptor calls it from its catch-all with its own module's three specific exceptions:
//
//   catch (...) {
//     transport::RaiseClientException<DynoformsIce::SecurityException, DynoformsIce::DatabaseException,
//                                     DynoformsIce::UnknownException>(std::current_exception());
//   }

#include "Transport/IceErrorNames.h"
#include "Transport/ClientExceptions.h"

#include <Ice/Exception.h>

#include <cstdint>
#include <exception>

namespace transport {

// The low 32 bits of a code that travels as 64.
inline std::int32_t Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// Ice's description of an exception, as text.
String IceDescription(const Ice::Exception& e);

// The module's SecurityException, DatabaseException and UnknownException become the client classes
// with their members; every other Ice exception (the module's plain BaseException included)
// becomes InternalException; anything else OtherException.
template <class Security, class Database, class Unknown>
[[noreturn]] void RaiseClientException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Security& e) {
    throw SecurityException(Low32(e.Code), rtl::Utf8ToString(e.Text));
  } catch (const Database& e) {
    throw DatabaseException(Low32(e.Code), Low32(e.DatabaseCode), rtl::Utf8ToString(e.Text));
  } catch (const Unknown& e) {
    throw UnknownException(Low32(e.Code), rtl::Utf8ToString(e.Text));
  } catch (const Ice::Exception& e) {
    throw InternalException(IceExceptionName(e), IceDescription(e));
  } catch (...) {
    throw OtherException(kOtherExceptionText);
  }
}

}  // namespace transport
