#pragma once
// The settings that every communicator of this system needs, client and server double alike.
// Header-only, like IceErrorNames.h.

#include <Ice/Initialize.h>
#include <Ice/Properties.h>

namespace transport {

// The servers speak Ice encoding 1.0; a newer default would marshal classes they cannot read.
inline constexpr const char* IceEncodingVersion = "1.0";
// Kilobytes: 100 MB, for the large uploads and reports of a message.
inline constexpr const char* IceMessageSizeMaxKb = "102400";

inline void ApplyIceSettings(const Ice::PropertiesPtr& properties) {
  properties->setProperty("Ice.Default.EncodingVersion", IceEncodingVersion);
  properties->setProperty("Ice.MessageSizeMax", IceMessageSizeMaxKb);
}

// A fresh property set with the settings above, ready for Ice::initialize.
inline Ice::InitializationData IceInitData() {
  Ice::InitializationData data;
  data.properties = Ice::createProperties();
  ApplyIceSettings(data.properties);
  return data;
}

}  // namespace transport
