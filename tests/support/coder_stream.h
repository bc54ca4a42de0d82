// The coder bound to a plain file through an archive stream, for tests that
// drive the coder without the container.
#pragma once
#include <cstdint>
#include <cstdio>

#include "coder/coder.h"
#include "format/archive_stream.h"

namespace testsupport {

// The one stream the tests bind the coder through.
inline ArchiveStream& TestStream() {
  static ArchiveStream stream;
  return stream;
}

// Binds the coder to f through TestStream(): mode 1 encodes (the coder's
// bytes go straight to f), 2 decodes from f's position on. Returns the
// stream, through which a test reads what follows a coded stream; binding
// again forgets what it had read ahead.
inline ArchiveStream& BindCoder(uint8_t mode, FILE* f) {
  ArchiveStream& stream = TestStream();
  if (mode == 2) {
    stream.BindRead(f);
  } else {
    stream.BindWrite(f);
  }
  CoderBind(mode, stream);
  return stream;
}

}  // namespace testsupport
