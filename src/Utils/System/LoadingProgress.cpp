#include "Utils/System/LoadingProgress.h"

#include <atomic>

namespace utils {

namespace {
std::atomic<ILoadingProgress*> g_progress{nullptr};
}

ILoadingProgress* LoadingProgress() { return g_progress.load(std::memory_order_acquire); }

void SetLoadingProgress(ILoadingProgress* progress) {
  g_progress.store(progress, std::memory_order_release);
}

}  // namespace utils
