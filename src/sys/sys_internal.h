// Internals of the platform layer shared by its implementations and with its
// unit tests: the wildcard match and the rules of Windows file names (pure,
// so compiled and tested on every system), and the test hooks of temporary
// storage.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/sys.h"

namespace sys {

// True when name, one bare component, can be created on Windows as exactly
// that file. False for a name Windows would read as something else: a device
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any case, with or
// without an extension), a drive or an alternate data stream (any ':'), a
// character Windows forbids in names (control bytes, < > " / \ | ? *), or a
// name ending in a dot or a space, which Windows drops (so "a." would land on
// "a", and "..." on the directory itself).
bool WindowsNameSafe(std::string_view name);

// What a temporary name says of the run that made it: the machine (runs on
// other machines may share the directory), the process and when it began
// (a later process may get the same number). A later run removes the
// temporary files of a run of its own machine that is no longer alive, and
// nothing else.
struct RunTag {
  uint32_t host = 0;   // HostHash of the machine's name
  uint64_t pid = 0;
  uint64_t start = 0;  // when the process began, in the system's units; 0 when unknown
  bool operator==(const RunTag&) const = default;
};
// FNV-1a of the machine's name.
uint32_t HostHash(std::string_view hostname);
// The front of a run's temporary names: ".zelk-", the host as 8 hex
// digits, '-', the process, '-', its start, '-'; 12 random letters and
// digits follow.
std::string TempPrefix(const RunTag& tag);
// True when name is a whole temporary name of that form; its tag into tag.
bool ParseTempName(std::string_view name, RunTag& tag);

}  // namespace sys

namespace sys::internal {

inline StagedState& StateOf(StagedFile& s) { return s.s_; }
inline const StagedState& StateOf(const StagedFile& s) { return s.s_; }

// Staged and scratch files always take a temporary name, as on a file
// system without unnamed files, so the tests reach that road too.
void ForceNamedTemps(bool on);
// The next temporary names to try, in order, before fresh random ones: lets
// a test plant something at the name a staged file will try first.
void SetTempNames(const std::vector<std::string>& names);
// How many temporary names the run has recorded and not yet removed.
int LiveTemps();
// The tag that the temporary names of process pid on this machine carry.
RunTag TagOfProcess(uint64_t pid);

// The assertion build only (empty otherwise): the names that
// ZELK_TEST_TEMP_NAMES lists, separated by ':'. A run given them takes them
// as its first temporary names, and names every temporary file, so that an
// end-to-end test can plant something where the run will create its files.
std::vector<std::string> TempNamesFromEnvironment();
// The assertion build only (false otherwise): ZELK_TEST_NAMED_TEMPS is set,
// and every temporary file takes a name, as on a file system without
// unnamed files.
bool NamedTempsFromEnvironment();

}  // namespace sys::internal
