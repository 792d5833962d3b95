#pragma once
// The one way the program ends itself on a fatal answer: the application's message loop is asked
// to stop, and main() returns a non-zero exit status once it has. Tests replace the procedure.

#include <functional>

// Exit status of a program ended by a security answer of the server.
inline constexpr int kExitSecurityAnswer = 3;
// Exit status of a program ended because no server could be reached.
inline constexpr int kExitNoServer = 5;

namespace utils {

// Asks the application to terminate and remembers the exit status (the first non-zero one asked
// for wins). Returns at once; from another thread the request reaches the main thread's queue.
void TerminateApplication(int exitStatus);

using TerminateProc = std::function<void(int exitStatus)>;
// Replaces what TerminateApplication does; empty restores the application's own.
void SetTerminateProc(TerminateProc proc);

// What main() returns after the message loop: 0, or the status of the first termination asked for.
int ApplicationExitStatus();
// Forgets the remembered status (a test, or a loop that is run again).
void ResetApplicationExitStatus();
// How many terminations were asked for so far: whoever asked has told the user why.
int TerminationsAsked();

}  // namespace utils
