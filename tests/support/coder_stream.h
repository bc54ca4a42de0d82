// The coder bound to a plain file through an archive stream, for tests that
// drive the coder without the container.
#pragma once
#include <cstdint>
#include <cstdio>

#include "coder/coder.h"
#include "format/archive_stream.h"

namespace testsupport {

// The coder the tests drive, one per test program: its model is whatever
// the test before left in it unless a test initialises it (InitModel).
inline Coder& TestCoder() {
  static CoderPtr coder = NewCoder();
  return *coder;
}

// The one stream the tests bind the coder through.
inline ArchiveStream& TestStream() {
  static ArchiveStream stream;
  return stream;
}

// Binds TestCoder() to f through TestStream(): mode 1 encodes (the coder's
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
  CoderBind(TestCoder(), mode == 2 ? CoderMode::kDecode : CoderMode::kEncode, stream);
  return stream;
}

}  // namespace testsupport
