// Reading the command line into a CommandLine value.
#include "driver/cmdline.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One switch as typed (its letter and what it consumed) and whether its
// value could be taken.
struct Switch {
  std::string_view text;
  bool valid;
};

// Reads the switch at p into s (when valid) and returns it; p moves past
// what it consumed.
Switch ReadSwitch(const char*& p, Settings& s) {
  const char* const from = p;
  const char c = *p++;
  bool valid = true;
  switch (c) {
    case 'b': {
      // Digits, then a unit when one follows; any other letter is the next
      // switch. Saturating keeps overlong digit strings out of range.
      uint64_t v = 0;
      bool digits = false;
      for (; IsDigit(*p); ++p) {
        digits = true;
        if (v <= static_cast<uint64_t>(kMaxBlockSize)) v = v * 10 + static_cast<uint64_t>(*p - '0');
      }
      if (*p == 'm' || *p == 'M') {
        v <<= 20;
        ++p;
      } else if (*p == 'k' || *p == 'K') {
        v <<= 10;
        ++p;
      }
      valid = digits && v >= static_cast<uint64_t>(kMinBlockSize) && v <= static_cast<uint64_t>(kMaxBlockSize);
      if (valid) s.block = static_cast<int32_t>(v);
      break;
    }
    case 'r':
      s.order = 0;
      break;
    case 'f':
    case 's':
    case 'i': {
      // One digit; a digit out of range is consumed and named, anything
      // else is left for the next switch.
      const int top = c == 's' ? 3 : 2;
      if (!IsDigit(*p)) {
        valid = false;
        break;
      }
      const int v = *p++ - '0';
      valid = v <= top;
      if (!valid) break;
      if (c == 'f') s.fragmode = static_cast<FragMode>(v);
      if (c == 's') s.solid = static_cast<SolidMode>(v);
      if (c == 'i') s.info = v;
      break;
    }
    default:
      valid = false;
      break;
  }
  return Switch{std::string_view(from, static_cast<size_t>(p - from)), valid};
}

void Name(std::string& notices, std::string_view text) {
  notices += "\nInvalid flag: -";
  notices += text;
}

}  // namespace

std::string ParseSwitches(const char* text, Settings& s) {
  std::string notices;
  for (const char* p = text; *p;) {
    const Switch sw = ReadSwitch(p, s);
    if (!sw.valid) Name(notices, sw.text);
  }
  return notices;
}

CommandLine ParseCommandLine(int argc, const char* const* argv, const Settings& base) {
  CommandLine cl;
  cl.settings = base;
  if (argc < 2) return cl;
  cl.command = argv[1][0];
  const bool takesSwitches = cl.command == 'c';
  int a = 2;
  for (; a < argc && argv[a][0] == '-' && argv[a][1] != 0; ++a) {
    if (std::strcmp(argv[a], "--") == 0) {
      ++a;
      break;
    }
    if (takesSwitches) {
      cl.notices += ParseSwitches(argv[a] + 1, cl.settings);
      continue;
    }
    // Extraction to standard output, spelt as tar spells it.
    if (cl.command == 'x' && std::strcmp(argv[a], "-O") == 0) {
      cl.toStdout = true;
      continue;
    }
    // The archive decides every setting of these commands.
    Settings ignored = cl.settings;
    for (const char* p = argv[a] + 1; *p;) Name(cl.notices, ReadSwitch(p, ignored).text);
  }
  // Solid modes never use the fragmentator, whichever switch came first.
  if (cl.settings.solid != SolidMode::kNone) cl.settings.fragmode = FragMode::kOff;
  if (a < argc) cl.archive = argv[a++];
  for (; a < argc; ++a) cl.masks.push_back(argv[a]);
  return cl;
}
