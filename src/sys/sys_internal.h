// Internals of the platform layer shared with its unit tests.
#pragma once
#include <string>
#include <vector>

namespace sys::internal {

// Staged and scratch files always take a temporary name, as on a file
// system without unnamed files, so the tests reach that road too.
void ForceNamedTemps(bool on);
// The next temporary names to try, in order, before fresh random ones: lets
// a test plant something at the name a staged file will try first.
void SetTempNames(const std::vector<std::string>& names);
// How many temporary names the run has recorded and not yet removed.
int LiveTemps();

}  // namespace sys::internal
