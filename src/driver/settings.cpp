// The run's error.
#include <cerrno>
#include <cstdio>

#include "driver/driver.h"
#include "sys/sys.h"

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
