// The helper's own namespaces: users, processes, System V IPC, host name and cgroups of
// its own, so that a decoder taken over sees no process but itself and shares no queue
// or segment with the operator's programs. The network is the camera's, so it stays.
#pragma once

namespace video {

// Called first thing in main, while the process has one thread. The process that
// started goes on as a waiter outside: it passes on every signal as the helper's end and
// ends as the helper did, so the panel sees one process as before. The helper itself
// comes back from this call, as the first process of its namespaces; false when the
// kernel (or its policy) refused them, and the helper goes on without.
bool EnterNamespaces();

// Whether EnterNamespaces put this process in namespaces of its own.
bool InOwnNamespaces();

}  // namespace video
