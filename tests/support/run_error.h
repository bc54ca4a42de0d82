// Runs a piece of the engine that may end the run with an error.
#pragma once
#include <string>

#include "driver/driver.h"

namespace testsupport {

// What body's run ended with: status 0 when body came back, else the
// error's status and, in *message when given, its message.
template <typename Body>
int StatusOf(Body body, std::string* message = nullptr) {
  try {
    body();
    return 0;
  } catch (const RunError& e) {
    if (message) *message = e.message;
    return e.status;
  }
}

}  // namespace testsupport
