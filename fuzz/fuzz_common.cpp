#include "fuzz_common.h"

#include <algorithm>

// glibc keeps every open stream on one list; these walk it. They are glibc's
// own exported iterators (no public header declares them any more), and the
// only way to find a stream that a run's error left in a local variable.
#ifdef __GLIBC__
extern "C" {
void* _IO_iter_begin(void);
void* _IO_iter_end(void);
void* _IO_iter_next(void* it);
FILE* _IO_iter_file(void* it);
}
#endif

namespace fuzz {

void SetUp() {
  if (!std::getenv("ZELK_FUZZ_VERBOSE") && !std::freopen("/dev/null", "wb", stdout)) {
    Finding("cannot redirect standard output");
  }
  setenv("ZELK_THREADS", "1", 1);
}

std::vector<FILE*> OpenStreams() {
  std::vector<FILE*> all;
#ifdef __GLIBC__
  for (void* it = _IO_iter_begin(); it != _IO_iter_end(); it = _IO_iter_next(it)) all.push_back(_IO_iter_file(it));
#endif
  return all;
}

void CloseStreamsSince(const std::vector<FILE*>& before) {
  // Collect first: closing a stream unlinks it from the list being walked.
  std::vector<FILE*> stale;
  for (FILE* f : OpenStreams()) {
    if (std::find(before.begin(), before.end(), f) == before.end()) stale.push_back(f);
  }
  for (FILE* f : stale) std::fclose(f);
}

void Finding(const char* what) {
  std::fprintf(stderr, "\nzelk fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
