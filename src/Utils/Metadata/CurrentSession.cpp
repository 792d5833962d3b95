#include "Utils/Metadata/CurrentSession.h"

namespace {

TSessionSource& SessionSource() {
  static TSessionSource source;
  return source;
}

}  // namespace

void SetSessionSource(TSessionSource source) { SessionSource() = std::move(source); }

std::optional<TSessionFacts> CurrentSession() {
  const TSessionSource& source = SessionSource();
  return source ? source() : std::nullopt;
}
