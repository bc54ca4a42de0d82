// What every fuzz target needs to run the program's modules many times in one
// process: a run's error turned into a status, quiet standard streams, and a
// sweep of the streams that a run ended by an error left open.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/driver.h"

namespace fuzz {

// Once per process, before the first input: standard output goes to
// /dev/null unless ZELK_FUZZ_VERBOSE is set (the program's reports would
// drown the fuzzer's), and the runs keep to one thread, so that a finding
// replays exactly.
void SetUp();

// Runs body(); returns true when it came back normally, false when the run
// ended with an error, whose status is then in *status.
template <typename Body>
bool RunCatchingFatal(Body body, int* status) {
  try {
    body();
    return true;
  } catch (const RunError& e) {
    *status = e.status;
    return false;
  }
}

// The C library's streams that are open now (standard streams included).
std::vector<FILE*> OpenStreams();
// Closes every stream that is open now and not in before: what a run that
// ended with an error left behind (the archive, ".list", an output file),
// wherever the modules kept it.
void CloseStreamsSince(const std::vector<FILE*>& before);

// A finding the sanitizers cannot see (a wrong result, a write outside the
// extraction directory): says what, and aborts so the fuzzer keeps the input.
[[noreturn]] void Finding(const char* what);

}  // namespace fuzz
