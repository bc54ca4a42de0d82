// Console reporting: the status line with file name and percentage.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "sys/sys.h"

void Console::VPrint(const char* fmt, va_list ap) {
  if (quiet_ || !out_) return;
  std::vfprintf(out_, fmt, ap);
}

void Console::Print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  VPrint(fmt, ap);
  va_end(ap);
}

void Console::List(const char* fmt, ...) {
  if (!out_) return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out_, fmt, ap);
  va_end(ap);
}

std::string ReasonText(const char* name, const char* why) {
  return name ? ShownName(name) + ": " + why : std::string(why);
}

void Console::WriteReason(const std::string& reason) {
  if (!out_) return;
  // Where both reach one terminal or one file, the console's line is open
  // (a status word, a message, the question): the reason takes a line of
  // its own. One write, so that the line never interleaves with the console
  // text.
  const bool shared = out_ == stderr || sys::StdoutIsTerminal() || sys::IdOf(stdout) == sys::IdOf(stderr);
  const std::string line = (shared ? "\nzelk: " : "zelk: ") + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Console::ShowReason(const char* name, const char* why) { WriteReason(ReasonText(name, why)); }

// Standard output is unbuffered: every call is a system call, so each piece
// of the status line is composed first and written at once.
void Console::PutChars(int count, char c) {
  if (quiet_ || !out_) return;
  char run[64];
  std::memset(run, c, sizeof run);
  for (; count > 0; count -= static_cast<int>(sizeof run)) {
    std::fwrite(run, 1, count < static_cast<int>(sizeof run) ? static_cast<size_t>(count) : sizeof run, out_);
  }
}

void Console::ShowPercent(const Progress& progress) {
  if (quiet_ || !out_) return;
  // With nothing expected yet (total 0) the quotient is not a number; show
  // 100 when something was handled anyway, 0 otherwise.
  double p;
  if (progress.total != 0) {
    p = progress.done * 100.0 / progress.total;
  } else {
    p = progress.done != 0 ? 100.0 : 0.0;
  }
  // On a terminal the cursor is saved before and put back after, so what
  // comes next continues where the line was.
  FILE* const con = out_;
  const bool tty = con == stdout ? sys::StdoutIsTerminal() : sys::StderrIsTerminal();
  if (tty) sys::SaveCursor(con);
  std::fprintf(con, "\r%3.0f%%", p);
  if (tty) sys::RestoreCursor(con);
}

// True for a byte that would act on the terminal instead of being shown.
static bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True for a byte that may need escaping where it stands: a control byte,
// or one of 0x80-0x9F, which are C1 controls on an 8-bit terminal (0x9B
// opens a control sequence) unless they continue a UTF-8 sequence.
static bool MayAct(unsigned char c) { return IsControl(c) || (c >= 0x80 && c <= 0x9F); }

// Length of the well-formed UTF-8 sequence that starts at p (Unicode's
// table of well-formed byte sequences: no overlong forms, no surrogates,
// nothing past U+10FFFF), 0 when none does. p is zero-terminated: the
// terminator ends any sequence.
static size_t Utf8Length(const unsigned char* p) {
  unsigned char lo = 0x80, hi = 0xBF;
  size_t n;
  if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    n = 2;
  } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
    n = 3;
    if (p[0] == 0xE0) lo = 0xA0;
    if (p[0] == 0xED) hi = 0x9F;
  } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    n = 4;
    if (p[0] == 0xF0) lo = 0x90;
    if (p[0] == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

std::string ShownName(const char* name, bool upperHex) {
  const char* const digits = upperHex ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  while (*p) {
    const size_t n = *p >= 0x80 ? Utf8Length(p) : 0;
    // A well-formed sequence is shown as it is, unless it is the UTF-8
    // form of a C1 control (U+0080-U+009F: 0xC2 0x80-0x9F), which a UTF-8
    // terminal acts on just the same.
    const bool c1 = n == 2 && p[0] == 0xC2 && p[1] <= 0x9F;
    if (n > 0 && !c1) {
      s.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    const size_t run = c1 ? 2 : 1;
    for (size_t i = 0; i < run; ++i, ++p) {
      if (MayAct(*p) || c1) {
        s += "\\x";
        s += digits[*p >> 4];
        s += digits[*p & 15];
      } else {
        s += static_cast<char>(*p);
      }
    }
  }
  return s;
}

void Console::ShowFileName(const char* path, bool genius, const Progress& progress) {
  if (quiet_ || !out_) return;
  const char* base = std::strrchr(path, '\\');
  base = base ? base + 1 : path;
  // Names hold no control byte as a rule: escape only when one may be there.
  std::string shown;
  for (const char* p = base; *p; ++p) {
    if (MayAct(static_cast<unsigned char>(*p))) {
      shown = ShownName(base);
      base = shown.c_str();
      break;
    }
  }
  const int len = static_cast<int>(std::strlen(base));
  // "\r     ", one more "\r" in genius mode, the name and two spaces, then
  // spaces and as many backspaces to wipe what a longer name left.
  char line[128];
  const int pad = len < 30 ? 30 - len : 0;
  if (len + 2 * pad + 10 <= static_cast<int>(sizeof line)) {
    int at = std::snprintf(line, sizeof line, genius ? "\r     \r%s  " : "\r     %s  ", base);
    std::memset(line + at, ' ', static_cast<size_t>(pad));
    std::memset(line + at + pad, '\b', static_cast<size_t>(pad));
    std::fwrite(line, 1, static_cast<size_t>(at + 2 * pad), out_);
  } else {
    std::fprintf(out_, genius ? "\r     \r%s  " : "\r     %s  ", base);
  }
  if (!genius) ShowPercent(progress);
}

// ---- The transform's bridge ----

Settings st;

void ResetSettings() { st = Settings{}; }

// The console the pipeline named for the transform; standard output while
// none is (the transform's own tests read it there).
static Console* g_transformConsole = nullptr;

void SetTransformConsole(Console* c) { g_transformConsole = c; }

void ConPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (g_transformConsole) {
    g_transformConsole->VPrint(fmt, ap);
  } else {
    std::vfprintf(stdout, fmt, ap);
  }
  va_end(ap);
}
