// The transform's and the coder's part of the run set-up, for tests that
// drive the engine without the pipeline.
#pragma once
#include <cstdint>

#include "coder/coder.h"
#include "coder_stream.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"

namespace testsupport {

// The transform settings st stands for.
inline TransformSettings SettingsOfSt() {
  TransformSettings set;
  set.block = st.block;
  set.order = st.order;
  set.kernelSeeds = KernelSortsSeeds(st);
  set.stats = st.info >= 2;
  return set;
}

// The transform's text goes to the console, as the command line's does.
inline void ReportToConsole(const char* text) { ConPrint("%s", text); }

// The engine the tests drive, one per test program. The tests change st
// between calls (order, seed sort, information level), so every use takes
// the engine's settings from st again. Its text goes to the console.
inline Engine& TestEngine() {
  static dravik3::EnginePtr engine = dravik3::NewEngine();
  engine->set = SettingsOfSt();
  engine->report = ReportToConsole;
  return *engine;
}

// Sets st.block to block, allocates the index array and the solver's tables
// as the run set-up does and starts a fresh model. False when an allocation
// failed. The assertion build prints its start-up line here.
inline bool SetUpEngine(int32_t block) {
  st.block = block;
  uint64_t total = 0;
  InitModel(TestCoder());
  return PrepareEngine(TestEngine(), SettingsOfSt(), ReportToConsole, total) == 0;
}

}  // namespace testsupport
