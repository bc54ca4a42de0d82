// Checked input and output of the archive's raw (uncoded) fields and of the
// temporary files: little-endian integers and zero-terminated strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes; a failed write ends the run with "\nWrite error!".
void WriteBytes(FILE* f, const void* p, size_t n);
void WriteU8(FILE* f, uint8_t v);
void WriteU16(FILE* f, uint16_t v);
void WriteU32(FILE* f, uint32_t v);
// Writes s and its terminating zero.
void WriteString(FILE* f, const char* s);

// Reads of an archive's raw fields: a field cut short by the end of the
// file is a damaged archive.
uint8_t ReadU8(FILE* f);
uint16_t ReadU16(FILE* f);
uint32_t ReadU32(FILE* f);

// Reads bytes up to and including the first zero byte into buf (room for
// cap bytes), or until the end of f. Returns the length, or -1 when the
// string does not fit in cap - 1 bytes (the rest of it is consumed, buf
// holds its first cap - 1 bytes).
int ReadString(FILE* f, char* buf, int cap);
