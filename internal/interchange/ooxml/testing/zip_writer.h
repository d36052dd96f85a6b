#pragma once
// A small ZIP record writer for tests: it builds archives whose headers may
// lie (declared sizes, checksums, modes), with names as raw bytes, so the
// package layer can be fed what no well-behaved archiver would write.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::interchange::ooxml::testing {

struct ZipRecord {
  ZipRecord(std::string n, std::string d = "") : name(std::move(n)), data(std::move(d)) {}
  ZipRecord& Stored() {
    deflate = false;
    return *this;
  }
  ZipRecord& Declares(std::uint64_t size) {
    declaredSize = size;
    return *this;
  }
  ZipRecord& Crc(std::uint32_t c) {
    crc = c;
    return *this;
  }
  ZipRecord& Directory() {
    directory = true;
    return *this;
  }
  ZipRecord& Compressed(std::string bytes) {
    compressed = std::move(bytes);
    return *this;
  }

  std::string name;  // raw bytes
  std::string data;  // uncompressed content
  bool deflate = true;
  // Replaces the compressed bytes (data then only feeds the real size and CRC).
  std::optional<std::string> compressed;
  std::optional<std::uint64_t> declaredSize;  // uncompressed size the headers state
  std::optional<std::uint32_t> crc;
  bool directory = false;  // marks a directory in the external attributes
};

std::string BuildZip(const std::vector<ZipRecord>& records);

// Raw Deflate of `zeros` zero bytes, made in chunks without holding them.
std::string DeflatedZeros(std::uint64_t zeros);
// Raw Deflate of data.
std::string Deflate(const std::string& data);

// A minimal package: a content-types part plus the given parts.
std::string MinimalPackage(const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace zz::interchange::ooxml::testing
