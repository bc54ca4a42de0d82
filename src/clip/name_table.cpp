// The solid name table: rows and names of the files gathered in smart,
// direct and genius modes, in storage the pipeline lends, and the order in
// which their names are stored.
#include <cstring>
#include <utility>

#include "clip/clip.h"
#include "driver/driver.h"
#include "sys/compiler.h"

int ByExtension(const NameEntry& a, const NameEntry& b) {
  const char* x = a.base;
  const char* y = b.base;
  const char* dx = std::strrchr(x, '.');
  const char* dy = std::strrchr(y, '.');
  if (dx && dy) {
    x = dx + 1;
    y = dy + 1;
  }
  return std::strcmp(x, y);  // strcmp compares bytes as unsigned characters
}

void SortRows(NameEntry* rows, int32_t n) {
  // Heap sort: every index it touches is bounded by n, whatever the
  // comparison answers.
  auto sift = [rows](int32_t i, int32_t end) {
    for (;;) {
      int32_t c = 2 * i + 1;
      if (c >= end) return;
      if (c + 1 < end && ByExtension(rows[c], rows[c + 1]) < 0) ++c;
      if (ByExtension(rows[i], rows[c]) >= 0) return;
      std::swap(rows[i], rows[c]);
      i = c;
    }
  };
  for (int32_t i = n / 2 - 1; i >= 0; --i) sift(i, n);
  for (int32_t end = n - 1; end > 0; --end) {
    std::swap(rows[0], rows[end]);
    sift(0, end);
  }
}

void Clip::LendNames() {
  nameArea = LendNameArea();
  ntab = StartLifetimeAsArray<NameEntry>(nameArea).data();
  ntop = reinterpret_cast<uint8_t*>(nameArea.data() + nameArea.size());
  nnames = 0;
}

void Clip::ReturnNames() {
  ReturnNameArea();
  nameArea = {};
  ntab = nullptr;
  ntop = nullptr;
}

void Clip::PushName(const char* s) {
  const size_t len = std::strlen(s) + 1;
  uint8_t* const area = reinterpret_cast<uint8_t*>(nameArea.data());
  // Byte offsets within the area, so nothing points outside it even when it
  // is full; room is kept for the fixed part below the name.
  const int64_t top = (ntop - area) - static_cast<int64_t>(len);
  const int64_t rowsEnd = static_cast<int64_t>(sizeof(NameEntry)) * (nnames + 1);
  if (top - static_cast<int64_t>(FileRecord::kSize) < rowsEnd) {
    Fatal("\nBlock too small for solid mode!", kExitSolidFull);
  }
  ntop = area + top;
  std::memcpy(ntop, s, len);
}

void Clip::AddRow(const char* full, const char* base) {
  NameEntry& row = ntab[nnames++];
  row.full = const_cast<char*>(full);
  row.base = const_cast<char*>(base);
}
