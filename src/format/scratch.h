// The run's temporary storage: the solid list, the genius group file and the
// genius name slots. One object owns it; it creates the storage, knows that
// this run made it and removes only that. No user file can collide with it.
#pragma once
#include <cstdio>

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile() { Close(); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // A fresh, empty file for writing and reading from its start, private to
  // this run; the one opened before is closed and removed first. A failure
  // ends the run with "\nWrite error!".
  FILE* Open();
  // The same, held in the process's memory where the C library can make a
  // stream of it, so that a run that must write nothing (testing, listing)
  // writes nothing, not even unnamed storage; elsewhere it is Open's file.
  // Past 64 MiB its content moves to Open's kind of file.
  FILE* OpenInMemory();
  // The open file, or nullptr.
  FILE* get() const { return f_; }
  // Writes out what is buffered and goes back to the start (to read what was
  // written); a failed write ends the run with "\nWrite error!".
  void Rewind();
  // Closes the file and removes it; nothing when none is open.
  void Close();

 private:
  FILE* f_ = nullptr;
};
