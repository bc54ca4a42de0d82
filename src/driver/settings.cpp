// Settings record and the exit door.
#include <cstdio>
#include <cstdlib>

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

// Set only by the fuzz targets (SetFatalHook); null in the program.
static FatalHook g_fatalHook = nullptr;

void SetFatalHook(FatalHook hook) { g_fatalHook = hook; }
bool FatalHookSet() { return g_fatalHook != nullptr; }

// Set by a pipeline worker for itself; null on the main thread.
static thread_local FatalDivert t_fatalDivert = nullptr;

void SetThreadFatalDivert(FatalDivert divert) { t_fatalDivert = divert; }

[[noreturn]] void Fatal(const char* msg, int status) {
  if (t_fatalDivert) t_fatalDivert(msg, status);
  std::fputs(msg, stdout);
  std::fflush(stdout);
  // Before anything else can end the process: nothing partial stays behind.
  sys::RemoveTemps();
  if (g_fatalHook) g_fatalHook(msg, status);
  // A user at a terminal reads the message before the console goes away; a
  // script's standard input belongs to the script.
  if (sys::StdinIsTerminal()) (void)std::getchar();
  std::exit(status & 0xFF);
}

[[noreturn]] void FatalDamaged() { Fatal("\nDamaged archive!", kExitDamaged); }
[[noreturn]] void FatalWrite() { Fatal("\nWrite error!", kExitIo); }
