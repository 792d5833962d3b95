// PDF encryption through libqpdf, behind plain types: qpdf's headers do not compile as C++20 with
// clang's front end over libstdc++ 12, so the one unit that includes them is built as C++17.
#pragma once

#include <string>

namespace frx::qpdf {

struct Permissions {
  bool print = false;
  bool copy = false;
  bool modify = false;
  bool annotate = false;
};

// AES-256 (revision 6). Passwords are UTF-8. Throws std::runtime_error with qpdf's text on failure.
std::string EncryptAes256(const std::string& pdf, const std::string& userPassword,
                          const std::string& ownerPassword, const Permissions& permissions);

}  // namespace frx::qpdf
