// What every fuzz target needs to run the program's modules many times in one
// process: a fatal exit turned into a return, quiet standard streams, and a
// sweep of the streams that a fatal exit left open.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {

// Thrown by the fatal hook in place of ending the process; carries the exit
// status Fatal was given (negative ones as the program states them).
struct FatalExit {
  int status;
};

// Once per process, before the first input: standard input reads from
// /dev/null (Fatal waits for one character), standard output goes to
// /dev/null unless ZELK_FUZZ_VERBOSE is set (the program's reports would
// drown the fuzzer's), and Fatal throws FatalExit.
void SetUp();

// Runs body(); returns true when it came back normally, false when it ended
// through Fatal, whose status is then in *status.
template <typename Body>
bool RunCatchingFatal(Body body, int* status) {
  try {
    body();
    return true;
  } catch (const FatalExit& e) {
    *status = e.status;
    return false;
  }
}

// The C library's streams that are open now (standard streams included).
std::vector<FILE*> OpenStreams();
// Closes every stream that is open now and not in before: what a run that
// ended through Fatal left behind (the archive, ".list", an output file),
// wherever the modules kept it.
void CloseStreamsSince(const std::vector<FILE*>& before);

// A finding the sanitizers cannot see (a wrong result, a write outside the
// extraction directory): says what, and aborts so the fuzzer keeps the input.
[[noreturn]] void Finding(const char* what);

}  // namespace fuzz
