#pragma once
// The processes a library started, where the system gives them no namespace of their own: ended
// from the process they were handed to. Standard C++ and the system's interface only (the host
// program links nothing of the client).

namespace reports::host {

// Ends every process below the calling one, which is their subreaper: its children by a
// descriptor of each (a child's number stays its own until it is reaped, so no other process is
// reached), then reaps them, so that what they started comes to the caller for the next round.
// False when processes still came after the last round (one that forks without end).
bool EndChildren();

}  // namespace reports::host
