// Settings record and the run's error.
#include <cerrno>
#include <cstdio>

#include "driver/driver.h"
#include "sys/sys.h"

// The run's settings; see driver.h for who sets and who reads them.
Settings st;

// Set by NoteFailure when an entry was not stored or restored faithfully;
// read once by the driver to choose the final exit status.
static bool g_failed = false;

void ResetSettings() { st = Settings{0, 1, 1, 1, 0}; }

void NoteFailure() { g_failed = true; }
bool RunFailed() { return g_failed; }

[[noreturn]] void Fatal(const char* msg, int status) { throw RunError{msg, status, std::string()}; }

[[noreturn]] void Fatal(const char* msg, int status, const char* name, const char* why) {
  throw RunError{msg, status, ReasonText(name, why)};
}

[[noreturn]] void FatalDamaged() { Fatal("\nDamaged archive!", kExitDamaged); }
[[noreturn]] void FatalWrite() {
  // Only a pipe whose reader went away fails this way: said as such.
  if (errno == EPIPE) Fatal("\nWrite error: the reader closed the pipe!", kExitIo);
  Fatal("\nWrite error!", kExitIo);
}
