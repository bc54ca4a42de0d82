// Crafted archives for the hostile-input tests. The writer lays out an
// archive field by field: the container's raw fields exactly as the test
// gives them (hostile names, counts that promise more than is there), and
// the coded streams through the program's own encoder (the transform and the
// coder), so every stream decodes and only what the test chooses is wrong.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "format/archive_stream.h"

namespace craft {

// Mode flag bytes of the header (sorting order bit set: the normal order).
constexpr uint8_t kPlain = 0x01;   // no solid mode
constexpr uint8_t kSmart = 0x05;   // smart and direct archives read alike
constexpr uint8_t kGenius = 0x0D;

// Attribute bytes.
constexpr uint8_t kAttrFile = 0x20;
constexpr uint8_t kAttrDir = 0x10;

// One entry of a genius group header.
struct Fragment {
  uint32_t fid;  // index of the file in its directory's list
  uint32_t len;
  uint32_t off;  // offset of the fragment in its file
};

// Writes one archive with a coder and a transform of its own; the header's
// flags set the sorting order the streams are coded in.
class Writer {
 public:
  explicit Writer(uint8_t flags, int32_t block = 4096);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Raw fields, little-endian; Str writes the terminating zero.
  Writer& U8(uint8_t v);
  Writer& U16(uint16_t v);
  Writer& U32(uint32_t v);
  Writer& Str(std::string_view s);

  // A self-terminated coded stream: data in blocks of at most the block
  // size, then the end block.
  Writer& Stream(std::string_view data);
  // A coded stream of exactly one block holding data, without the end block.
  Writer& Coded(std::string_view data);
  // A genius group: k, the k entries, then data coded as one block (no end
  // block follows).
  Writer& Group(const std::vector<Fragment>& entries, std::string_view data);

  // Non-solid records: a file with its stream; a directory whose count
  // promises children records (the caller writes them).
  Writer& PlainFile(std::string_view name, std::string_view data, uint8_t attr = kAttrFile);
  Writer& PlainDir(std::string_view name, uint16_t children);

  // The archive so far.
  std::string Bytes();

 private:
  void Block(std::string_view data);

  int savedStdout_ = -1;  // the encoder's progress letters go to /dev/null meanwhile
  FILE* f_ = nullptr;
  ArchiveStream stream_;  // the coder writes through it into f_
  CoderPtr coder_ = NewCoder();
  dravik3::EnginePtr engine_ = dravik3::NewEngine();
  char* buf_ = nullptr;
  size_t len_ = 0;
  int32_t block_;
  std::vector<uint8_t> area_;  // the block area, with the zeros in front
};

// One record of the smart and direct file list: attribute, flags, plen, size
// and the stored path.
std::string ListRecord(std::string_view path, uint8_t plen, uint32_t size, uint8_t attr = kAttrFile);

}  // namespace craft
