#include "Platform/Vcl/Backend.h"

#include <atomic>

namespace vcl {

namespace {
std::atomic<IWidgetBackend*> installedBackend{nullptr};
}

IWidgetBackend* WidgetBackend() { return installedBackend.load(); }

void SetWidgetBackend(IWidgetBackend* backend) { installedBackend.store(backend); }

}  // namespace vcl
