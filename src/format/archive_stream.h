// The archive as the run reads and writes it. Every reader of an archive
// (the container's records, the coder's streams) takes its bytes from one
// buffer here, in order: bytes read ahead by one reader stay in the buffer
// for the next, so the archive is read once, front to back, and never
// sought. Writing passes straight through to the file (the coder gathers
// its own bytes), so the container's writes and the coder's keep their
// order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "sys/compiler.h"

class ArchiveStream {
 public:
  // Zero bytes that stand behind the last byte of the file once it has
  // ended, so a reader that checks its position only now and then may
  // run into them (and must then treat what it took as damage).
  static constexpr size_t kZeroPad = 64;

  ArchiveStream() = default;
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  // Reads f (borrowed; its owner closes it) from its current position on;
  // forgets whatever was buffered before.
  void BindRead(FILE* f);
  // Writes go to f (borrowed).
  void BindWrite(FILE* f);
  // Forgets the file; nothing buffered is kept.
  void Unbind();
  FILE* file() const { return f_; }

  // ---- Writing ----
  // Writes n bytes at p; a failed write ends the run ("\nWrite error!").
  void Write(const void* p, size_t n);

  // ---- Reading ----
  // The next byte, or -1 at the end of the file.
  int Get() {
    if (LIKELY(at_ < end_)) return *at_++;
    return Underflow();
  }
  // Up to n bytes into p; fewer only at the end of the file. Returns how
  // many.
  size_t Read(void* p, size_t n);
  // True once a read has asked for bytes past the end of the file.
  bool Ended() const { return ended_; }
  // Bytes handed out since BindRead.
  uint64_t Taken() const { return taken_ + static_cast<uint64_t>(at_ - buf_.get()); }

  // ---- Reading ahead ----
  // A reader that takes bytes straight from the buffer: it starts at
  // Next(), may take bytes below Limit() without a check, and hands back
  // its position with Take. Bytes at or past Valid() are the zero pad:
  // the file has ended there. Base() is the buffer's first byte; the
  // others lie at or after it, and it stays put while the stream is bound.
  const uint8_t* Base() const { return buf_.get(); }
  const uint8_t* Next() const { return at_; }
  const uint8_t* Valid() const { return end_; }
  const uint8_t* Limit() const { return eof_ ? end_ + kZeroPad : end_; }
  // Keeps the bytes from in on (in lies between Next() and Valid()) and
  // reads more behind them, unless the file has ended. Returns where in's
  // byte lies now; Next(), Valid() and Limit() move with it.
  const uint8_t* Refill(const uint8_t* in);
  // The reader has taken every byte below in (in <= Valid()).
  void Take(const uint8_t* in) { at_ = const_cast<uint8_t*>(in); }

 private:
  int Underflow();

  FILE* f_ = nullptr;
  std::unique_ptr<uint8_t[]> buf_;  // kBytes + kZeroPad, while bound for reading
  uint8_t* at_ = nullptr;   // the next byte to hand out
  uint8_t* end_ = nullptr;  // behind the last byte read from the file
  uint64_t taken_ = 0;      // bytes moved out of the buffer's front before
  bool eof_ = false;        // the file has delivered its last byte
  bool ended_ = false;      // a read asked past it
};
