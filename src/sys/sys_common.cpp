// The parts of the platform layer that are the same on every system:
// wildcard matching, the rules of Windows file names, closing a staged
// file's stream, and the assertion build's choice of temporary names.
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sys/sys.h"
#include "sys/sys_internal.h"

namespace sys {

// Wildcard match, byte-wise: '*' any run (dots included), '?' one byte.
static bool Match(const char* m, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*m == '?' || (*m != '*' && *m == *s)) {
      ++m;
      ++s;
    } else if (*m == '*') {
      star = m++;
      resume = s;
    } else if (star) {
      m = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == 0;
}

bool MatchesMask(const std::string& mask, const std::string& name) {
  // "*.*" means every name, also those without a dot.
  if (mask == "*.*") return true;
  return Match(mask.c_str(), name.c_str());
}

// ASCII upper case; bytes of the code page above 0x7F stay as they are.
static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when stem, the part of a name before its first dot with trailing
// spaces dropped, names a device: Windows opens the device for it whatever
// the directory and the extension ("nul.txt", "Com1 .log").
static bool IsDeviceStem(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kWords = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  std::string up;
  for (char c : stem) up += Upper(c);
  for (std::string_view w : kWords) {
    if (up == w) return true;
  }
  // COM and LPT with one digit 1-9, or one of the superscript digits 1, 2, 3
  // of the ANSI code page (0xB9, 0xB2, 0xB3), which Windows reads as digits.
  if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT"))) {
    const unsigned char d = static_cast<unsigned char>(up[3]);
    return (d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

bool WindowsNameSafe(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return !IsDeviceStem(stem);
}

uint32_t HostHash(std::string_view hostname) {
  uint32_t h = 2166136261u;
  for (char c : hostname) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::string TempPrefix(const RunTag& tag) {
  char buf[64];
  std::snprintf(buf, sizeof buf, ".zelk-%08x-%llu-%llu-", static_cast<unsigned>(tag.host),
                static_cast<unsigned long long>(tag.pid), static_cast<unsigned long long>(tag.start));
  return buf;
}

// Reads a decimal number that ends at sep; false for none or one past 64 bits.
static bool TakeNumber(std::string_view& s, char sep, uint64_t& v) {
  size_t i = 0;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++i;
  }
  if (i == 0 || i > 20 || i == s.size() || s[i] != sep) return false;
  s.remove_prefix(i + 1);
  return true;
}

bool ParseTempName(std::string_view name, RunTag& tag) {
  constexpr std::string_view kFront = ".zelk-";
  if (!name.starts_with(kFront)) return false;
  name.remove_prefix(kFront.size());
  if (name.size() < 9 || name[8] != '-') return false;
  uint32_t host = 0;
  for (size_t i = 0; i < 8; ++i) {
    const char c = name[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    host = host << 4 | static_cast<uint32_t>(d);
  }
  name.remove_prefix(9);
  uint64_t pid, start;
  if (!TakeNumber(name, '-', pid) || !TakeNumber(name, '-', start) || name.size() != 12) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  tag = RunTag{host, pid, start};
  return true;
}

bool CloseStaged(StagedFile& f) {
  internal::StagedState& s = internal::StateOf(f);
  if (!s.file) return true;
  const bool ok = std::fclose(s.file) == 0;
  s.file = nullptr;
  return ok;
}

}  // namespace sys

namespace sys::internal {

bool NamedTempsFromEnvironment() {
#ifndef NDEBUG
  const char* v = std::getenv("ZELK_TEST_NAMED_TEMPS");
  return v && *v;
#else
  return false;
#endif
}

std::vector<std::string> TempNamesFromEnvironment() {
  std::vector<std::string> names;
#ifndef NDEBUG
  const char* v = std::getenv("ZELK_TEST_TEMP_NAMES");
  for (const char* p = v; p && *p;) {
    const char* end = p;
    while (*end && *end != ':') ++end;
    if (end != p) names.emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
#endif
  return names;
}

}  // namespace sys::internal
