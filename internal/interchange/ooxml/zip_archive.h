#pragma once
// The one wrapper over libzip: reading entries of an archive held in memory,
// and writing a new archive into memory. Only the package layer uses it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::interchange::ooxml::zipfile {

struct Entry {
  std::string rawName;             // as stored, undecoded
  std::uint64_t declaredSize = 0;  // uncompressed size the headers state
  bool isDir = false;
};

struct ReadOutcome {
  enum Kind { Ok, OpenFailed, ReadFailed };
  Kind kind = Ok;
  std::string bytes;           // at most limit + 1 bytes
  std::string message;         // the archive reader's message on failure
  std::size_t peakBuffer = 0;  // the most bytes held while reading
};

class Reader {
 public:
  // Reads the central directory; the error text is the reader's message.
  static Result<Reader> Open(std::string_view data);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::size_t Count() const;
  Result<Entry> Stat(std::size_t index) const;
  // Decompresses at most limit + 1 bytes of the entry; declared is the size
  // its header states (checked against the limit by the caller).
  ReadOutcome Read(std::size_t index, std::uint64_t limit, std::uint64_t declared) const;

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

}  // namespace zz::interchange::ooxml::zipfile
