// The entropy coder: one carry-less binary range coder bound to the archive
// stream, the adaptive integer code on top of it, and the distance coder that
// turns a transformed block into integers. All of it lives in a coder
// object, owned by whoever codes one run's streams and passed to every call;
// two coder objects never share anything.
#pragma once
#include <cstdint>
#include <memory>

class ArchiveStream;

// The range coder and the distance coder's model of one run (about 100 KB).
struct Coder;
struct CoderDelete {
  void operator()(Coder* c) const noexcept;
};
using CoderPtr = std::unique_ptr<Coder, CoderDelete>;

// A new coder, unbound, its model not yet initialised (InitModel). nullptr
// when the memory is not there.
CoderPtr NewCoder();

// The direction a coder goes: it writes coded bytes or reads them.
enum class CoderMode : uint8_t { kEncode, kDecode };

// ---- Range coder ---------------------------------------------------------

// Binds the coder to the archive stream (borrowed: bound by its owner, the
// container, for the direction the run goes). Called once per run, before
// the first stream.
void CoderBind(Coder& c, CoderMode mode, ArchiveStream& stream);
// Resets the interval at the start of every coded stream (both directions).
void CoderStart(Coder& c);
// Decoder only, right after CoderStart: reads the stream's first 4 bytes.
void CoderLoad(Coder& c);
// Encoder only, at the end of a stream: writes the 4 bytes of low.
void CoderFlush(Coder& c);

// ---- Distance coder ------------------------------------------------------

// Initialises the whole adaptive model. Once per run, before any stream.
void InitModel(Coder& c);

// Codes a non-negative integer v in the context of symbol s (0..255).
void DcEncodeInt(Coder& c, int32_t v, int s);
// Decodes an integer coded by DcEncodeInt in the context of symbol s.
int32_t DcDecodeInt(Coder& c, int s);

// Codes a transformed block: values[0..n-1] hold its symbols (0..255),
// values[n] receives a sentinel, runs has room for n bytes; both are
// overwritten. REQUIRES: n >= 1.
void DcEncode(Coder& c, int32_t* values, uint8_t* runs, int32_t n);

// Decodes a block length and, when it is not 0, the transformed block into
// buf[0..n-1]; buf[n] may be written too, so buf has room for limit + 1
// bytes. A length above limit, or any value no valid stream can hold, ends
// the run through FatalDamaged. Returns n (0 for the end block).
int32_t DcDecode(Coder& c, uint8_t* buf, int32_t limit);
