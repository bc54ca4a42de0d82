// Settings record, switch parser and the exit door.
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

// Parses "b<digits><unit>" starting after the 'b'; returns the position after
// what it consumed. A value out of range (overlong digit strings included)
// leaves st.block as it was.
static const char* ParseBlockSize(const char* p) {
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // Saturate instead of overflowing: anything this large is out of range.
    if (v <= static_cast<uint64_t>(kMaxBlockSize)) v = v * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  // The unit is exactly one character; digits that end the argument leave
  // the value in bytes.
  if (*p == 'm') {
    v <<= 20;
  } else if (*p == 'k') {
    v <<= 10;
  }
  if (*p) ++p;
  if (v >= static_cast<uint64_t>(kMinBlockSize) && v <= static_cast<uint64_t>(kMaxBlockSize)) {
    st.block = static_cast<int32_t>(v);
  }
  return p;
}

void ParseSwitches(const char* text) {
  const char* p = text;
  while (*p) {
    const char c = *p++;
    switch (c) {
      case 'b':
        p = ParseBlockSize(p);
        break;
      case 'r':
        st.order = 0;
        break;
      case 'f':
      case 's':
      case 'i': {
        if (!*p) break;
        const char v = *p++;
        if (c == 'f' && v >= '0' && v <= '2') st.fragmode = v - '0';
        if (c == 's' && v >= '0' && v <= '3') st.solid = v - '0';
        if (c == 'i' && v >= '0' && v <= '2') st.info = v - '0';
        break;
      }
      default:
        ConPrint("\nInvalid flag: -%c", c);
        break;
    }
  }
  if (st.solid != kSolidNone) st.fragmode = 0;
}
