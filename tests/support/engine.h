// The transform's and the coder's part of the run set-up, for tests that
// drive the engine without the pipeline.
#pragma once
#include <cstdint>
#include <cstdio>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"

namespace testsupport {

// Sets st.block to block, allocates the index array and the solver's tables
// as the run set-up does, starts a fresh model and, when f is given, binds
// the coder to it (mode 1 encodes, 2 decodes). False when an allocation
// failed. The assertion build prints its start-up line here.
inline bool SetUpEngine(int32_t block, uint8_t mode = 1, FILE* f = nullptr) {
  st.block = block;
  uint64_t total = 0;
  InitModel();
  if (PrepareEngine(block, total) != 0) return false;
  if (f) CoderBind(mode, f);
  return true;
}

}  // namespace testsupport
