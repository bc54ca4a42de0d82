// Internals of the platform layer shared by its implementations and with its
// unit tests: the wildcard match and the rules of Windows file names (pure,
// so compiled and tested on every system), and the test hooks of temporary
// storage.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// True when name, one bare component, can be created on Windows as exactly
// that file. False for a name Windows would read as something else: a device
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any case, with or
// without an extension), a drive or an alternate data stream (any ':'), a
// character Windows forbids in names (control bytes, < > " / \ | ? *), or a
// name ending in a dot or a space, which Windows drops (so "a." would land on
// "a", and "..." on the directory itself).
bool WindowsNameSafe(std::string_view name);

}  // namespace sys

namespace sys::internal {

// Staged and scratch files always take a temporary name, as on a file
// system without unnamed files, so the tests reach that road too.
void ForceNamedTemps(bool on);
// The next temporary names to try, in order, before fresh random ones: lets
// a test plant something at the name a staged file will try first.
void SetTempNames(const std::vector<std::string>& names);
// How many temporary names the run has recorded and not yet removed.
int LiveTemps();

// The assertion build only (empty otherwise): the names that
// ZELK_TEST_TEMP_NAMES lists, separated by ':'. A run given them takes them
// as its first temporary names, and names every temporary file, so that an
// end-to-end test can plant something where the run will create its files.
std::vector<std::string> TempNamesFromEnvironment();

}  // namespace sys::internal
