#pragma once
// The one wrapper over libzip: reading the entries of an archive held in
// memory or in an open file, and writing a new archive into memory.
// Callers bring their own caps: Count before reading anything, the declared
// size from Stat, and a limit on every Read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::platform::zip {

struct Entry {
  std::string rawName;             // as stored, undecoded
  std::uint64_t declaredSize = 0;  // uncompressed size the headers state
  bool isDir = false;
  bool isSymlink = false;  // by its Unix mode, as an extractor would make it
};

struct ReadOutcome {
  enum Kind { Ok, OpenFailed, ReadFailed };
  Kind kind = Ok;
  std::string bytes;           // at most limit + 1 bytes
  std::string message;         // the archive reader's message on failure
  std::size_t peakBuffer = 0;  // the most bytes held while reading
};

// One entry's decompressed bytes, read piece by piece.
class EntryStream {
 public:
  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();
  // Up to n bytes into buf; 0 at the end.
  Result<std::size_t> Read(char* buf, std::size_t n);

 private:
  friend class Reader;
  struct Impl;
  explicit EntryStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Reader {
 public:
  // Reads the central directory of an archive in memory, which must
  // outlive the reader; the error text is the reader's message.
  static Result<Reader> Open(std::string_view data);
  // The same for an open file, read where it lies (an archive may be far
  // larger than memory); the descriptor stays the caller's.
  static Result<Reader> OpenFile(int fd);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::size_t Count() const;
  Result<Entry> Stat(std::size_t index) const;
  // Decompresses at most limit + 1 bytes of the entry; declared is the size
  // its header states (checked against the limit by the caller).
  ReadOutcome Read(std::size_t index, std::uint64_t limit, std::uint64_t declared) const;
  // The entry as a stream, for an entry too large to hold at once.
  Result<EntryStream> Stream(std::size_t index) const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct WriteEntry {
  std::string_view name;
  std::string_view data;
};

// A new archive: every entry Deflate-compressed, with zero time fields, no
// extra fields and no comments, in the given order.
Result<std::string> Write(const std::vector<WriteEntry>& entries);

}  // namespace zz::platform::zip
