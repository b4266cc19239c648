// Messages of the library's load. While the platform loads the library, its static objects'
// constructors (the entity-class registrations among them) send system messages before the host's
// main runs: the error service keeps them in its ring buffer only and holds them back from the
// callbacks, the log file and the log window, so that loading the library prints nothing. When the
// engine starts, the held messages go through the callbacks and the outputs the host chose, in
// their order.
#pragma once

class QelError_cl;

// The statics unit's last step: the load is over, messages go out as they come.
void ErrorServiceEndLibraryLoad();
// The engine's start: the held messages go out (once; later calls find none).
void ErrorServiceReleaseLoadMessages();
