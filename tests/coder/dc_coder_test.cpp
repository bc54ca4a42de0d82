// The distance coder: the worked example, blocks at the edges of the symbol
// table and the move-to-front groups checked against the plain reference,
// round trips of blocks and streams through real files with the model carried
// across them, and every guard against damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <string>

#include "coder/coder_internal.h"
#include "coder_test_util.h"
#include "run_error.h"
#include "dc_reference.h"

using namespace coder_test;

namespace {

using Pairs = std::vector<std::pair<int32_t, int>>;

// Codes one block the way the transform does: its length, the block, its
// primary index.
void CodeBlock(const Bytes& block, int32_t primary) {
  int32_t n = static_cast<int32_t>(block.size());
  DcEncodeInt(Tc(), n, 0);
  if (n == 0) return;
  std::vector<int32_t> values(block.begin(), block.end());
  values.push_back(-7);  // overwritten by the sentinel
  std::vector<uint8_t> runs(block.size());
  DcEncode(Tc(), values.data(), runs.data(), n);
  DcEncodeInt(Tc(), primary, 0);
}

void CodePairs(const Pairs& pairs) {
  for (const auto& [v, s] : pairs) DcEncodeInt(Tc(), v, s);
}

// Stream of one block from a fresh model: length, then either the module's
// DcEncode or the reference pairs.
Bytes FreshBlockStream(const Bytes& block, bool reference) {
  InitModel(Tc());
  return EncodeStream([&] {
    DcEncodeInt(Tc(), static_cast<int32_t>(block.size()), 0);
    if (reference) {
      coder_ref::DcEncode(Tc(), block.data(), static_cast<int32_t>(block.size()));
    } else {
      std::vector<int32_t> values(block.begin(), block.end());
      values.push_back(0);
      std::vector<uint8_t> runs(block.size());
      DcEncode(Tc(), values.data(), runs.data(), static_cast<int32_t>(block.size()));
    }
  });
}

constexpr uint8_t kCanary = 0xA5;

// Decodes a one-block stream from a fresh model into a buffer of room
// limit + 1 filled with kCanary; checks the whole stream was consumed.
Bytes DecodeFreshBlock(const Bytes& stream, int32_t limit, bool reference = false) {
  InitModel(Tc());
  FILE* f = OpenForDecoding(stream);
  CoderStart(Tc());
  CoderLoad(Tc());
  Bytes buf(static_cast<size_t>(limit) + 1, kCanary);
  int32_t n = reference ? coder_ref::DcDecode(Tc(), buf.data()) : DcDecode(Tc(), buf.data(), limit);
  EXPECT_EQ(testsupport::TestStream().Taken(), stream.size()) << "stream not consumed exactly";
  std::fclose(f);
  buf.resize(static_cast<size_t>(n) + 1);
  return buf;
}

TEST(DistanceCoder, WorkedExample) {
  const Bytes block = {2, 2, 1, 0, 2, 0, 1, 0, 0};
  const Pairs expected = {{4, 0}, {3, 1}, {1, 2}, {0, 3}, {252, 0},  // symbol table
                          {1, 2}, {2, 1}, {1, 0}, {0, 2}, {1, 0}, {0, 1}, {0, 0}};
  EXPECT_EQ(coder_ref::DcPairs(block.data(), 9), expected);

  Bytes coded = FreshBlockStream(block, false);
  InitModel(Tc());
  EXPECT_EQ(coded, EncodeStream([&] {
              DcEncodeInt(Tc(), 9, 0);
              CodePairs(expected);
            }));

  Bytes out = DecodeFreshBlock(coded, 16);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), block);
  EXPECT_EQ(out[9], 0);  // the last run runs one byte past the block
}

// Blocks whose coding the reference must reproduce, and which must decode
// back; `tableEnd` is the expected tail of the symbol table, when it matters.
struct BlockCase {
  std::string name;
  Bytes block;
  Pairs tableEnd;
};

std::vector<BlockCase> MakeBlockCases() {
  std::vector<BlockCase> cases;
  cases.push_back({"one byte", {77}, {{0, 78}, {177, 0}}});
  cases.push_back({"single symbol", Bytes(1000, 'x'), {}});
  cases.push_back({"254 occurs, 255 does not", {254, 3, 254, 254}, {{1, 254}, {0, 255}, {0, 0}}});
  cases.push_back({"gap of absent symbols up to 255", {0, 5, 9, 9, 5, 0}, {{0, 10}, {245, 0}}});
  cases.push_back({"only 255", Bytes(5, 255), {{1, 255}}});
  cases.push_back({"0 and 255", {255, 0, 0, 255, 255, 0}, {{0, 1}, {253, 0}, {1, 255}}});

  Rng rng(3);
  Bytes uniform(20000);
  for (uint8_t& b : uniform) b = static_cast<uint8_t>(rng.Next());
  cases.push_back({"uniform random", uniform, {}});

  // Runs of a few symbols, geometric lengths: what a transform emits.
  Bytes skewed;
  while (skewed.size() < 50000) {
    uint32_t r = rng.Next();
    int sym = std::countr_zero(r | 0x100) * 13 % 256;
    size_t len = 1 + std::countr_zero(rng.Next() | 0x80000);
    skewed.insert(skewed.end(), len, static_cast<uint8_t>(sym));
  }
  cases.push_back({"skewed runs", skewed, {}});

  // Runs of every length from 1 to 80 (the encoder steps over runs eight
  // values at a time, four without vectors, and past the first nine 32 at a
  // time), then a last run up to the block's last byte, which the steps
  // must not pass.
  for (size_t tail : {1, 2, 3, 4, 5, 8, 9, 40, 41, 42, 72, 73, 74, 75}) {
    Bytes lengths;
    for (size_t len = 1; len <= 80; ++len) lengths.insert(lengths.end(), len, static_cast<uint8_t>('a' + len % 3));
    lengths.insert(lengths.end(), {'x', 'y'});
    lengths.insert(lengths.end(), tail, 'z');
    cases.push_back({"runs of 1 to 80, last run " + std::to_string(tail), lengths, {}});
  }

  // Every symbol, revisited in shuffled rounds: runs are found anywhere up
  // to 255 places back in the move-to-front list, across many groups.
  Bytes all;
  std::vector<uint8_t> perm(256);
  for (int k = 0; k < 256; ++k) perm[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
  for (int round = 0; round < 40; ++round) {
    for (size_t k = 255; k > 0; --k) std::swap(perm[k], perm[rng.Below(static_cast<uint32_t>(k + 1))]);
    for (uint8_t s : perm) all.insert(all.end(), 1 + rng.Below(3), s);
  }
  cases.push_back({"all 256 symbols, far back in the list", all, {}});

  // A real file as a block (no transform): long and varied.
  std::ifstream in(ZELK_CORPUS_DIR "/alice29.txt", std::ios::binary);
  Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!text.empty()) cases.push_back({"alice29.txt", text, {}});
  return cases;
}

TEST(DistanceCoder, BlocksMatchReferenceAndRoundTrip) {
  for (const BlockCase& c : MakeBlockCases()) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.block.size());
    const bool oneSymbol = std::count(c.block.begin(), c.block.end(), c.block[0]) == n;
    if (!c.tableEnd.empty()) {
      // The symbol table ends where the run distances (one per run) begin.
      Pairs pairs = coder_ref::DcPairs(c.block.data(), n);
      size_t runs = 0;
      for (int32_t i = 0; i < n; ++i) runs += i == 0 || c.block[i] != c.block[i - 1];
      size_t tableSize = pairs.size() - (oneSymbol ? 0 : runs);
      ASSERT_GE(tableSize, c.tableEnd.size());
      EXPECT_EQ(Pairs(pairs.begin() + static_cast<long>(tableSize - c.tableEnd.size()),
                      pairs.begin() + static_cast<long>(tableSize)),
                c.tableEnd);
    }
    Bytes coded = FreshBlockStream(c.block, false);
    EXPECT_EQ(coded, FreshBlockStream(c.block, true)) << "differs from the reference";

    // Room for exactly n + 1 bytes: buf[n] may be written, nothing beyond.
    for (bool reference : {false, true}) {
      Bytes out = DecodeFreshBlock(coded, n, reference);
      ASSERT_EQ(out.size(), c.block.size() + 1);
      EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), out.begin()));
      EXPECT_EQ(out[static_cast<size_t>(n)], oneSymbol ? kCanary : c.block.back());
    }
  }
}

TEST(DistanceCoder, SingleSymbolBlockCodesOnlyTheTable) {
  // Position 1, then one gap either side: the whole block is its table.
  Pairs pairs = coder_ref::DcPairs(Bytes(300, 40).data(), 300);
  EXPECT_EQ(pairs, (Pairs{{0, 0}, {39, 0}, {1, 40}, {0, 41}, {214, 0}}));
}

TEST(DistanceCoder, EndBlockIsOneInteger) {
  InitModel(Tc());
  Bytes coded = EncodeStream([] { CodeBlock({}, 0); });
  InitModel(Tc());
  EXPECT_EQ(coded, EncodeStream([] { DcEncodeInt(Tc(), 0, 0); }));
  Bytes out = DecodeFreshBlock(coded, 8);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], kCanary);
}

// Several streams of several blocks with raw bytes between them, as an
// archive holds them: the model is never reset, so the decoder must see
// them in order, and after each stream the archive stream is right behind
// it (a block of random bytes codes to more than the stream reads at once,
// so its read-ahead refills while a block's runs are decoded).
TEST(DistanceCoder, StreamsOfBlocksWithModelCarriedAcross) {
  Rng rng(5);
  auto randomBlock = [&](size_t n, uint32_t alphabet) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng.Below(alphabet) * 7);
    return b;
  };
  const Bytes a = randomBlock(3000, 20);
  const std::vector<std::vector<Bytes>> streams = {
      {a, a, randomBlock(1, 256), a},  // the repeated block is coded with the tables a left
      {Bytes(64, 9), randomBlock(5000, 256)},
      {},                               // a stream holding only its end block
      {randomBlock(700, 3)},
      {randomBlock(150000, 256), randomBlock(9, 2)},
  };
  const char* raw = "raw container bytes";
  constexpr int32_t kLimit = 150000;

  InitModel(Tc());
  FILE* f = std::tmpfile();
  testsupport::BindCoder(1, f);
  for (const auto& blocks : streams) {
    CoderStart(Tc());
    for (size_t k = 0; k < blocks.size(); ++k) CodeBlock(blocks[k], static_cast<int32_t>(k * 31));
    CodeBlock({}, 0);
    CoderFlush(Tc());
    std::fputs(raw, f);
  }

  std::fseek(f, 0, SEEK_SET);
  InitModel(Tc());
  ArchiveStream& in = testsupport::BindCoder(2, f);
  Bytes buf(kLimit + 1);
  for (size_t s = 0; s < streams.size(); ++s) {
    SCOPED_TRACE("stream " + std::to_string(s));
    CoderStart(Tc());
    CoderLoad(Tc());
    for (size_t k = 0;; ++k) {
      int32_t n = DcDecode(Tc(), buf.data(), kLimit);
      if (n == 0) break;
      ASSERT_LT(k, streams[s].size());
      const Bytes& want = streams[s][k];
      ASSERT_EQ(static_cast<size_t>(n), want.size());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), buf.begin())) << "block " << k;
      EXPECT_EQ(DcDecodeInt(Tc(), 0), static_cast<int32_t>(k * 31));
    }
    char back[32] = {};
    ASSERT_EQ(in.Read(back, std::strlen(raw)), std::strlen(raw));
    EXPECT_STREQ(back, raw);
  }
  EXPECT_EQ(in.Get(), -1);
  std::fclose(f);
}

// Streams that no encoder writes, crafted integer by integer after some
// valid blocks: each must end the run as damaged. Every crafted block is
// completed (distances, primary index, end block) so that a decoder without
// the guard in question would go on and finish normally instead: the test
// then sees the guard, not a later failure or the end of the stream.
struct DamagedCase {
  const char* name;
  std::vector<Bytes> before;  // valid blocks coded first
  Pairs pairs;                // from the crafted block's length on
  int32_t limit;
};

TEST(DistanceCoderErrors, DamagedStreamsEndTheRun) {
  // Symbols 0 at position 0 and 1 at position 1 of a block of 4.
  const Pairs twoSymbols = {{4, 0}, {1, 0}, {2, 1}, {0, 2}, {253, 0}};
  auto then = [](Pairs head, const Pairs& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const DamagedCase cases[] = {
      // A valid one-symbol block of 17 bytes, one more than the limit.
      {"block longer than the limit", {}, {{17, 0}, {1, 0}, {0, 1}, {254, 0}, {0, 0}}, 16},
      // Skipping 255 symbols from symbol 1 wraps the 8-bit counter; the table
      // would then go on from symbol 1 again.
      {"skip count past 255", {},
       {{5, 0}, {1, 0}, {0, 1}, {255, 0}, {0, 1}, {254, 0}, {0, 0}}, 16},
      {"skip count far past 255", {}, {{5, 0}, {0, 0}, {1000000, 0}}, 16},
      // The previous block leaves symbol 2 first in the queue and symbol 1
      // second with its next run at 6: an empty queue would rebuild 2 2 2 2 2
      // from those stale entries.
      {"no symbol occurs", {{1, 2, 2, 2, 2}}, {{5, 0}, {0, 0}, {255, 0}, {0, 2}, {0, 0}}, 16},
      {"first run of a symbol past the block", {},
       {{3, 0}, {1, 0}, {100, 1}, {0, 2}, {253, 0}, {0, 0}, {0, 0}}, 16},
      {"first run of a symbol past buf[n]", {}, then({{4, 0}, {1, 0}, {7, 1}, {0, 2}, {253, 0}}, {{0, 0}, {0, 0}}), 16},
      // Two first runs at position 0: the first would be empty.
      {"two runs start at the same place", {},
       {{3, 0}, {1, 0}, {1, 1}, {0, 2}, {253, 0}, {0, 0}, {0, 1}, {0, 0}}, 16},
      // From position 1, a distance of 4 puts the next run of 0 at 4 == n;
      // the run of 1 would then fill the rest of the block.
      {"distance one past the block", {}, then(twoSymbols, {{4, 0}, {0, 1}, {0, 0}}), 16},
      // Without the guard, positions overflow 32 bits (the sanitizer build
      // catches that).
      {"huge distance", {}, then(twoSymbols, {{INT32_MAX, 0}, {0, 1}, {0, 0}}), 16},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    InitModel(Tc());
    Bytes coded = EncodeStream([&] {
      for (const Bytes& b : c.before) CodeBlock(b, 0);
      CodePairs(c.pairs);
      DcEncodeInt(Tc(), 0, 0);  // end block
    });
    InitModel(Tc());
    FILE* f = OpenForDecoding(coded);
    std::vector<uint8_t> buf(static_cast<size_t>(c.limit) + 1);
    EXPECT_EQ(testsupport::StatusOf([&] {
                CoderStart(Tc());
                CoderLoad(Tc());
                while (DcDecode(Tc(), buf.data(), c.limit) != 0) DcDecodeInt(Tc(), 0);
              }),
              kExitDamaged);
    std::fclose(f);
  }
}

TEST(DistanceCoderErrors, StreamCutShortIsDamaged) {
  // The runs of a block are decoded from bytes read ahead in chunks of 512,
  // with zeros standing in past the end of the file: a stream cut anywhere
  // before the last byte the block needs, at a chunk's edge or just short of
  // that byte, must end the run as damaged however far the read-ahead went.
  Bytes block(8000);
  Rng rng(9);
  for (uint8_t& b : block) b = static_cast<uint8_t>(rng.Below(8));
  InitModel(Tc());
  const Bytes coded = EncodeStream([&] { CodeBlock(block, 0); });
  // Where the block's last byte lies: the stream is left right behind it.
  InitModel(Tc());
  FILE* f = OpenForDecoding(coded);
  CoderStart(Tc());
  CoderLoad(Tc());
  std::vector<uint8_t> buf(block.size() + 1);
  ASSERT_EQ(DcDecode(Tc(), buf.data(), static_cast<int32_t>(block.size())), static_cast<int32_t>(block.size()));
  const size_t needed = static_cast<size_t>(testsupport::TestStream().Taken());
  std::fclose(f);
  ASSERT_GT(needed, 1000u);
  for (size_t keep : {size_t{5}, size_t{100}, size_t{512}, needed / 2, needed - 60, needed - 1}) {
    SCOPED_TRACE("kept " + std::to_string(keep) + " of " + std::to_string(needed) + " bytes");
    const Bytes cut(coded.begin(), coded.begin() + static_cast<long>(keep));
    InitModel(Tc());
    FILE* g = OpenForDecoding(cut);
    EXPECT_EQ(testsupport::StatusOf([&] {
                CoderStart(Tc());
                CoderLoad(Tc());
                DcDecode(Tc(), buf.data(), static_cast<int32_t>(block.size()));
              }),
              kExitDamaged);
    std::fclose(g);
  }
}

// Valid streams with one byte changed decode to something or end as
// damaged, but never crash, hang or touch memory outside the buffer (run
// under the sanitizers).
TEST(DistanceCoderErrors, CorruptedStreamsNeverMisbehave) {
  Rng rng(21);
  std::vector<Bytes> blocks;
  // The last block is long enough to be decoded reading ahead.
  for (size_t n : {size_t{900}, size_t{1}, size_t{2500}, size_t{6000}}) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng.Below(1 + rng.Below(40)) * 5);
    blocks.push_back(b);
  }
  constexpr int32_t kLimit = 6000;
  InitModel(Tc());
  const Bytes coded = EncodeStream([&] {
    for (const Bytes& b : blocks) CodeBlock(b, 1);
    CodeBlock({}, 0);
  });
  for (int trial = 0; trial < 40; ++trial) {
    Bytes bad = coded;
    size_t at = rng.Below(static_cast<uint32_t>(bad.size()));
    bad[at] = static_cast<uint8_t>(bad[at] ^ (1 + rng.Below(255)));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", byte " + std::to_string(at));
    InitModel(Tc());
    FILE* f = OpenForDecoding(bad);
    std::vector<uint8_t> buf(kLimit + 1);
    const int status = testsupport::StatusOf([&] {
      CoderStart(Tc());
      CoderLoad(Tc());
      while (DcDecode(Tc(), buf.data(), kLimit) != 0) DcDecodeInt(Tc(), 0);
    });
    EXPECT_TRUE(status == 0 || status == kExitDamaged) << status;
    std::fclose(f);
  }
}

}  // namespace
