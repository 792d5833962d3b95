#pragma once
// The processes a library started: found below the process that ran it and ended with its call.
// Standard C++ and the system's interface only (the host program links nothing of the client).

#include <sys/types.h>

namespace reports::host {

// Ends every process below root: its children, theirs, and those handed to root as their
// subreaper when their own parent ended (a child that left with setsid() among them). Each round
// looks again, so that one started while the last round ended its parent goes too. How many were
// signalled.
int EndDescendants(pid_t root);

}  // namespace reports::host
