#pragma once
// How failures of remote calls reach the program: the Ice client adaptors raise these, the client
// stores catch them one by one. Not related to the services' own exceptions of the same names,
// which never leave an adaptor.

#include "Platform/Rtl/SysUtils.h"

#include <cstdint>

// A failure of a remote call; the message equals Text.
class BaseException : public Exception {
 public:
  BaseException(std::int32_t code, const String& text) : Exception(text), Code(code), Text(text) {}
  String ClassName() const override { return u"BaseException"; }

  std::int32_t Code;
  String Text;
};

// The server refused the call for a security reason; Code is its status (102 to 117).
class SecurityException : public BaseException {
 public:
  using BaseException::BaseException;
  String ClassName() const override { return u"SecurityException"; }
};

// The server's database failed; DatabaseCode is the database's own error code.
class DatabaseException : public BaseException {
 public:
  DatabaseException(std::int32_t code, std::int32_t databaseCode, const String& text)
      : BaseException(code, text), DatabaseCode(databaseCode) {}
  String ClassName() const override { return u"DatabaseException"; }

  std::int32_t DatabaseCode;
};

// The server reported a failure of no specific kind.
class UnknownException : public BaseException {
 public:
  using BaseException::BaseException;
  String ClassName() const override { return u"UnknownException"; }
};

// The Ice run time failed, or raised what the adaptor does not map by type: Code 0, Text is Ice's
// description, IceName its name as the stores compare it ("Ice::ConnectionLostException").
class InternalException : public BaseException {
 public:
  InternalException(const AnsiString& iceName, const String& message) : BaseException(0, message), IceName(iceName) {}
  String ClassName() const override { return u"InternalException"; }

  AnsiString IceName;
};

// Any other failure inside an adaptor.
class OtherException : public BaseException {
 public:
  explicit OtherException(const String& message) : BaseException(0, message) {}
  String ClassName() const override { return u"OtherException"; }
};

// The text of every OtherException that the adaptors raise.
inline constexpr const char16_t* kOtherExceptionText = u"Other exception";
