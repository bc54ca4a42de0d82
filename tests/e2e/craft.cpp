/*
 * Builds test archives in memory: the constructor silences stdout, opens a memory stream, writes
 * the ten-byte header and prepares the encoder. Chained calls then append raw little-endian fields
 * or coded streams. Coded data passes through Block into the shared area, then the engine and
 * coder, which write via stream_ into the same memory stream as the raw fields, so both appear in
 * call order. Bytes reads the result, and the destructor releases everything and restores stdout.
 */
#include "craft.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"

namespace craft {

Writer::Writer(uint8_t flags, int32_t block) : block_(block) {
  // Flushing first keeps output that is already buffered from being lost into /dev/null.
  std::fflush(stdout);
  savedStdout_ = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ResetSettings();
  // Only the low flag bit sets the order, and kPlain, kSmart and kGenius all have it set.
  st.order = flags & 1;
  st.block = block;
  f_ = open_memstream(&buf_, &len_);
  EXPECT_NE(f_, nullptr);
  // The block size follows the flags, low byte first: 4096 gives 00 10 00 00.
  const uint8_t head[10] = {'!', 'z', 'e', 'l', 'k', flags, static_cast<uint8_t>(block),
                            static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block >> 16),
                            static_cast<uint8_t>(block >> 24)};
  std::fwrite(head, 1, sizeof head, f_);
  uint64_t total = 0;
  // The model starts fresh, as in the program's run set-up.
  InitModel(*coder_);
  TransformSettings set;
  set.block = block;
  set.order = st.order;
  set.kernelSeeds = KernelSortsSeeds(st);
  EXPECT_EQ(PrepareEngine(*engine_, set, nullptr, total), 0);
  stream_.BindWrite(f_);
  CoderBind(*coder_, CoderMode::kEncode, stream_);
  // Room for kMaxDepth leading zeros, a full block and one more byte.
  area_.resize(static_cast<size_t>(kMaxDepth) + static_cast<size_t>(block) + 1);
}

Writer::~Writer() {
  ReleaseEngine(*engine_);
  std::fclose(f_);
  // open_memstream allocates buf_, and it stays in use until fclose, so it is freed only
  // afterwards.
  std::free(buf_);
  std::fflush(stdout);
  if (savedStdout_ >= 0) {
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
  }
}

Writer& Writer::U8(uint8_t v) {
  std::fputc(v, f_);
  return *this;
}
Writer& Writer::U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
Writer& Writer::U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
}
Writer& Writer::Str(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), f_);
  return U8(0);
}

void Writer::Block(std::string_view data) {
  // EncodeBlock wants zeros in front of the block and rearranges it.
  std::memset(area_.data(), 0, area_.size());
  uint8_t* p = area_.data() + kMaxDepth;
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  EncodeBlock(*engine_, *coder_, p, static_cast<int32_t>(data.size()));
}

Writer& Writer::Stream(std::string_view data) {
  CoderStart(*coder_);
  // With block 4096, 10000 bytes go out as blocks of 4096, 4096 and 1808, then the empty end
  // block.
  for (size_t at = 0; at < data.size(); at += static_cast<size_t>(block_)) {
    Block(data.substr(at, static_cast<size_t>(block_)));
  }
  Block({});
  CoderFlush(*coder_);
  return *this;
}

Writer& Writer::Group(const std::vector<Fragment>& entries, std::string_view data) {
  U32(static_cast<uint32_t>(entries.size()));
  for (const Fragment& e : entries) U32(e.fid).U32(e.len).U32(e.off);
  return Coded(data);
}

Writer& Writer::Coded(std::string_view data) {
  CoderStart(*coder_);
  Block(data);
  CoderFlush(*coder_);
  return *this;
}

Writer& Writer::PlainFile(std::string_view name, std::string_view data, uint8_t attr) {
  return U8(attr).U8(0).Str(name).Stream(data);
}

Writer& Writer::PlainDir(std::string_view name, uint16_t children) {
  return U8(kAttrDir).U8('/').Str(name).U16(children);
}

std::string Writer::Bytes() {
  // The memory stream updates buf_ and len_ only on flush, so without it recent writes would be
  // missing.
  std::fflush(f_);
  return std::string(buf_, len_);
}

std::string ListRecord(std::string_view path, uint8_t plen, uint32_t size, uint8_t attr) {
  std::string r;
  r += static_cast<char>(attr);
  r += '\0';  // flags: not needed for decoding
  r += static_cast<char>(plen);
  // The size is written low byte first.
  for (int k = 0; k < 4; ++k) r += static_cast<char>(size >> (8 * k));
  r += path;
  r += '\0';
  return r;
}

}  // namespace craft
