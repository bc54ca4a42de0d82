// The transform's and the coder's part of the run set-up, for tests that
// drive the engine without the pipeline.
#pragma once
#include <cstdint>

#include "coder/coder.h"
#include "coder_stream.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"

namespace testsupport {

// Sets st.block to block, allocates the index array and the solver's tables
// as the run set-up does and starts a fresh model. False when an allocation
// failed. The assertion build prints its start-up line here.
inline bool SetUpEngine(int32_t block) {
  st.block = block;
  uint64_t total = 0;
  InitModel(TestCoder());
  return PrepareEngine(block, total) == 0;
}

}  // namespace testsupport
