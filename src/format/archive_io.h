// Checked input and output of the archive's raw (uncoded) fields and of the
// temporary files: little-endian integers and zero-terminated strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/archive_stream.h"

// Writes; a failed write ends the run with "\nWrite error!".
void WriteBytes(FILE* f, const void* p, size_t n);
void WriteU8(FILE* f, uint8_t v);
void WriteU16(FILE* f, uint16_t v);
void WriteU32(FILE* f, uint32_t v);
// Writes s and its terminating zero.
void WriteString(FILE* f, const char* s);

// Reads of an archive's raw fields: a field cut short by the end of the
// archive is a damaged archive.
uint8_t ReadU8(ArchiveStream& s);
uint16_t ReadU16(ArchiveStream& s);
uint32_t ReadU32(ArchiveStream& s);
// The same for a temporary file's field.
uint32_t ReadU32(FILE* f);

// Reads bytes up to and including the first zero byte into buf (room for
// cap bytes), or until the end of the input. Returns the length, or -1
// when the string does not fit in cap - 1 bytes (the rest of it is
// consumed, buf holds its first cap - 1 bytes).
int ReadString(ArchiveStream& s, char* buf, int cap);
int ReadString(FILE* f, char* buf, int cap);
