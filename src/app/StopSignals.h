#pragma once
// Stop signals (SIGTERM at session end or from a service manager, SIGINT
// from Ctrl+C) end the program whatever it is doing: the message loop, a
// modal dialog inside the main window's creation (the update prompt, the
// update window) or anything nested in them.
namespace lz {

// Installs the handlers. A first signal asks every running event loop to
// end, so open dialogs close and their callers return; the main loop is
// then never started (StopRequested), and the program ends the usual way,
// releasing its state. Should the program still be there 10 s later, or a
// second signal come, it ends at once.
void EndOnStopSignals();

// True once a stop signal has been handled by the event loop.
bool StopRequested();

}  // namespace lz
