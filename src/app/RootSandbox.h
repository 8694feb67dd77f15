#pragma once
// The browser engine refuses to start as root while its sandbox is on, and
// the box would end before its window showed. As root the box therefore
// switches the sandbox off itself and tells the user that this is less safe.
#include <QString>
#include <sys/types.h>

namespace lz {

enum class SandboxForRoot {
  NotRoot,            // nothing changed
  AlreadyOff,         // root, and the environment had switched the sandbox off already
  SwitchedOff,        // root: the box switched the sandbox off; the user is to be told
};

// Call before the application object is created (the engine reads the
// environment when it starts). `euid` is the effective user id.
SandboxForRoot SwitchOffBrowserSandboxForRoot(uid_t euid);

// What the user is told, once per run, when SwitchedOff.
QString RootSandboxWarningText();

}  // namespace lz
