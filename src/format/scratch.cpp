// The run's temporary storage. It is an unnamed temporary file (or memory,
// for a run that writes nothing): nothing of a fixed name is created in,
// followed through or removed from the user's directories, and the system
// reclaims it even when the run ends abruptly.
// Where the storage lives is decided here and nowhere else.
#include "format/scratch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "sys/sys.h"

FILE* ScratchFile::Open() {
  Close();
  f_ = sys::OpenSystemTemp();
  if (!f_) FatalWrite();
  return f_;
}

FILE* ScratchFile::OpenInMemory() {
  Close();
  f_ = sys::OpenMemoryTemp();
  if (!f_) FatalWrite();
  return f_;
}

void ScratchFile::Rewind() {
  if (std::fflush(f_) != 0) FatalWrite();
  std::rewind(f_);
}

void ScratchFile::Close() {
  if (!f_) return;
  std::fclose(f_);  // an unnamed file goes with its last handle
  f_ = nullptr;
}
