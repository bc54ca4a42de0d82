// The entropy coder: one carry-less binary range coder bound to the archive
// stream, the adaptive integer code on top of it, and the distance coder that
// turns a transformed block into integers. All state is module-wide: one
// coder and one adaptive model per run.
#pragma once
#include <cstdint>

class ArchiveStream;

// ---- Range coder ---------------------------------------------------------

// Binds the coder to the archive stream (borrowed: bound by its owner, the
// container, for the direction the run goes). mode 2 decodes (reads); any
// other value encodes (writes). Called once per run.
void CoderBind(uint8_t mode, ArchiveStream& stream);
// Resets the interval at the start of every coded stream (both directions).
void CoderStart();
// Decoder only, right after CoderStart: reads the stream's first 4 bytes.
void CoderLoad();
// Encoder only, at the end of a stream: writes the 4 bytes of low.
void CoderFlush();

// ---- Distance coder ------------------------------------------------------

// Initialises the whole adaptive model. Once per run, before any stream.
void InitModel();

// Codes a non-negative integer v in the context of symbol s (0..255).
void DcEncodeInt(int32_t v, int s);
// Decodes an integer coded by DcEncodeInt in the context of symbol s.
int32_t DcDecodeInt(int s);

// Codes a transformed block: values[0..n-1] hold its symbols (0..255),
// values[n] receives a sentinel, runs has room for n bytes; both are
// overwritten. REQUIRES: n >= 1.
void DcEncode(int32_t* values, uint8_t* runs, int32_t n);

// Decodes a block length and, when it is not 0, the transformed block into
// buf[0..n-1]; buf[n] may be written too, so buf has room for limit + 1
// bytes. A length above limit, or any value no valid stream can hold, ends
// the run through FatalDamaged. Returns n (0 for the end block).
int32_t DcDecode(uint8_t* buf, int32_t limit);
