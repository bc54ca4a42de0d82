// The archive's fixed records: the header, the solid list's file record and
// genius mode's fragment entry, with the limits the format's field widths
// set. Integers are little-endian and unaligned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sys/compiler.h"

// ---- Header ----------------------------------------------------------------
// Signature (no terminating zero), mode flag byte, block size (32 bits).
constexpr char kSignature[5] = {'!', 'z', 'e', 'l', 'k'};
constexpr int kHeaderSize = 10;

// Mode flag bits of the header.
constexpr uint8_t kFlagOrder = 0x01;
constexpr uint8_t kFlagFrag = 0x02;
constexpr uint8_t kFlagSolid = 0x04;
constexpr uint8_t kFlagGenius = 0x08;

// The archive's header: the signature, then the mode flags and the block
// size. Values are taken as stored; the reader judges them.
struct ArchiveHeader {
  static constexpr size_t kSize = kHeaderSize;
  static constexpr size_t kSignatureSize = sizeof kSignature;
  uint8_t flags = 0;
  uint32_t block = 0;

  // True when the first kSignatureSize bytes at p are the signature.
  static bool HasSignature(const void* p) { return std::memcmp(p, kSignature, kSignatureSize) == 0; }
  // Writes kSize bytes: the signature, flags, block.
  void EncodeTo(uint8_t* p) const {
    std::memcpy(p, kSignature, kSignatureSize);
    p[5] = flags;
    StoreLE32(p + 6, block);
  }
  // Reads the kSize - kSignatureSize bytes that follow the signature.
  static ArchiveHeader DecodeAfterSignature(const uint8_t* p) { return {p[0], LoadLE32(p + 1)}; }
};

// ---- Limits of the field widths ---------------------------------------------
// Entry counts are stored in 16 bits.
constexpr int32_t kMaxEntries = 65535;
// The solid list and the fragment entries store 32-bit sizes and offsets.
constexpr int64_t kMaxSolidFile = 0xFFFFFFFFll;

// ---- The solid list's file record -------------------------------------------
// Stored in front of each full path of the solid list: the attribute byte,
// the pipeline's flag byte, the length of the path's mask part and the
// file's size.
struct FileRecord {
  static constexpr size_t kSize = 7;
  uint8_t attr = 0;
  uint8_t flags = 0;
  uint8_t plen = 0;
  uint32_t size = 0;

  void EncodeTo(uint8_t* p) const {
    p[0] = attr;
    p[1] = flags;
    p[2] = plen;
    StoreLE32(p + 3, size);
  }
  static FileRecord DecodeFrom(const uint8_t* p) { return {p[0], p[1], p[2], LoadLE32(p + 3)}; }
};

// ---- Genius mode's fragment entry -------------------------------------------
// One fragment of a group: the index of its file in the directory's sorted
// list, its length and its offset in that file.
struct FragmentEntry {
  static constexpr size_t kSize = 12;
  uint32_t fid = 0;
  uint32_t len = 0;
  uint32_t off = 0;

  void EncodeTo(uint8_t* p) const {
    StoreLE32(p, fid);
    StoreLE32(p + 4, len);
    StoreLE32(p + 8, off);
  }
  static FragmentEntry DecodeFrom(const uint8_t* p) { return {LoadLE32(p), LoadLE32(p + 4), LoadLE32(p + 8)}; }
};
