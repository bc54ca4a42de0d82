// Console reporting: the status line with file name and percentage.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "sys/sys.h"

// The percentage's denominator and numerator; see driver.h.
Progress g_progress = {0, 0};

void ConPrint(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
}

void PutChars(int count, char c) {
  for (int i = 0; i < count; ++i) std::putchar(c);
}

void ShowProgress(uint32_t n) {
  g_progress.done += n;
  // With nothing expected yet (total 0) the quotient is not a number; show
  // 100 when something was handled anyway, 0 otherwise.
  double p;
  if (g_progress.total != 0) {
    p = g_progress.done * 100.0 / g_progress.total;
  } else {
    p = g_progress.done != 0 ? 100.0 : 0.0;
  }
  const bool tty = sys::StdoutIsTerminal();
  if (tty) std::fputs("\0337", stdout);  // save the cursor
  std::printf("\r%3.0f%%", p);
  if (tty) std::fputs("\0338", stdout);  // and put it back
}

void ShowFileName(const char* path) {
  const char* base = std::strrchr(path, '\\');
  base = base ? base + 1 : path;
  const int len = static_cast<int>(std::strlen(base));
  std::fputs("\r     ", stdout);
  if (st.solid == 3) std::putchar('\r');
  std::printf("%s  ", base);
  PutChars(30 - len, ' ');
  PutChars(30 - len, '\b');
  if (st.solid != 3) ShowProgress(0);
}
