#pragma once
// The loading window as the code on the loading thread sees it. The stores and the logon live below
// the shell, so they reach the window only through this slot, which the shell fills while the window
// exists. Show and renew are synchronised calls: they run on the main thread and return when done.

namespace utils {

class ILoadingProgress {
 public:
  virtual ~ILoadingProgress() = default;

  // The value the bar shows after the next renewal.
  virtual int Progress() const = 0;
  virtual void SetProgress(int value) = 0;
  void AddProgress(int delta) { SetProgress(Progress() + delta); }

  virtual void ShowForm() = 0;
  virtual void Renew() = 0;
  // Hides the window (the logon does so before its dialog appears).
  virtual void CloseForm() = 0;
};

// Null when no loading window exists; safe to read from any thread.
ILoadingProgress* LoadingProgress();
void SetLoadingProgress(ILoadingProgress* progress);

}  // namespace utils
