#include "Utils/CurrentSession.h"

namespace {

TSessionSource& SessionSource() {
  static TSessionSource source;
  return source;
}

TSettingReader& SettingReader() {
  static TSettingReader reader;
  return reader;
}

}  // namespace

void SetSessionSource(TSessionSource source) { SessionSource() = std::move(source); }

std::optional<TSessionFacts> CurrentSession() {
  const TSessionSource& source = SessionSource();
  return source ? source() : std::nullopt;
}

void SetUncachedSettingReader(TSettingReader reader) { SettingReader() = std::move(reader); }

String ReadSettingUncached(const String& name) {
  const TSettingReader& reader = SettingReader();
  return reader ? reader(name) : String();
}
