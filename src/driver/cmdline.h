// Reading the command line: the command word, the switch arguments, the
// archive name and the masks. Nothing here prints or exits; the caller shows
// the notices and runs the command.
#pragma once
#include <string>
#include <vector>

#include "driver/driver.h"

// What one command line asks for.
struct CommandLine {
  // The first character of the command word ('c', 'x', 't', 'l' or any
  // other); 0 when there is no command word.
  char command = 0;
  // The settings after the switch arguments, from those given to the parser.
  Settings settings{};
  // "\nInvalid flag: -..." for every switch that could not be taken, in the
  // order met; the run goes on without them.
  std::string notices;
  // The archive name; null when the arguments end before it.
  const char* archive = nullptr;
  // x -O: the restored files' bytes go to standard output, one after the
  // other in the archive's order, and nothing is written to disk.
  bool toStdout = false;
  // Everything after the archive name, whatever it looks like.
  std::vector<const char*> masks;
};

// Reads argv[1..argc-1]. After the command word, every argument that begins
// with '-' is a switch argument until the first that does not, or until
// "--", which is dropped; "-" alone is a name, not a switch. The next
// argument is the archive name and the rest are masks. Only compression
// takes switches: extraction, listing and testing read their settings from
// the archive, so each switch given to them is named as invalid, but for
// x's "-O". settings
// starts from base.
CommandLine ParseCommandLine(int argc, const char* const* argv, const Settings& base);

// Parses one switch argument (without its leading '-') into s and returns
// the notices for what it could not take. A letter is a switch; b takes
// decimal digits and an optional unit (k or m, either case), f, s and i one
// digit. An unknown letter, a value out of range and a missing value are
// each named, and the parsing goes on after them: a letter that is not the
// value a switch expects starts the next switch. Does not apply the rule
// that solid modes use no fragmentator (ParseCommandLine does, once all
// switch arguments are read).
std::string ParseSwitches(const char* text, Settings& s);
