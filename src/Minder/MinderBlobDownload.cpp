#include "Minder/Minder.h"

namespace minder {

// The blob transfer comes with the save; until then the menu downloads nothing.
bool DownloadBlob(TMinder&, const String&, const String&, bool, bool, double, double) { return false; }

}  // namespace minder
