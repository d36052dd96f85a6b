#pragma once
// The ingest ledger, .zedizedu/ingest-ledger.json: which note each clipped
// page (per destination folder) became, so a later clip updates it.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace zz::ingest {

struct LedgerEntry {
  std::string noteRelPath;        // vault-relative, "/"
  std::string clippedAt;          // RFC 3339, of the latest clip
  std::string source;             // the page address; never for an encrypted note
  std::vector<std::string> tags;  // merged over the page's clips; never for an encrypted note
  bool encrypted = false;
};

// Ledger key (64 lowercase hex digits) to entry, in key order.
using Ledger = std::map<std::string, LedgerEntry, std::less<>>;

inline constexpr std::string_view kLedgerFile = "ingest-ledger.json";

// {"entries": {...}}, two-space indented with a final line feed, "<", ">"
// and "&" escaped, empty members left out.
std::string encodeLedger(const Ledger& ledger);
// That layout, or the earlier bare object of entries; "read ingest ledger:
// ..." when it is neither.
Result<Ledger> decodeLedger(std::string_view data);

// The ledger in the vault's .zedizedu folder; a missing file is an empty
// ledger.
Result<Ledger> readLedger(const base::Dir& meta);

// What one clip does to the ledger file: read it, look up an entry or two,
// and write it again with one entry set. A file byte for byte as
// encodeLedger writes it is checked as it is read and then kept as bytes:
// a look-up decodes one entry, and the rewrite copies the other entries'
// bytes unchanged; any other file is decoded whole. Either way the bytes
// written are those encodeLedger gives for the ledger read with that one
// entry set.
class LedgerFile {
 public:
  // The file in the folder (a missing one is empty), failing as readLedger
  // does on a file that is not a ledger.
  static Result<LedgerFile> Read(const base::Dir& meta);
  LedgerFile(LedgerFile&&) noexcept;
  LedgerFile& operator=(LedgerFile&&) noexcept;
  ~LedgerFile();

  std::optional<LedgerEntry> find(std::string_view key) const;

  // Every entry but the one under key, ready to be written: all that is
  // left to write is that entry. Its pieces may be bytes of the file read,
  // so it must not outlive this LedgerFile.
  struct Rewrite {
    std::string key;
    std::size_t before = 0;  // entries ahead of it
    // The file before and after the entry: text of its own, then bytes of
    // the file read.
    std::string headText, tailText;
    std::string_view headFile, tailFile;
    // The entry as it is written at its place.
    std::string member(const LedgerEntry& entry) const;
    // The whole file, in order, around that member.
    std::array<std::string_view, 5> pieces(const std::string& member) const {
      return {headText, headFile, member, tailText, tailFile};
    }
    // The pieces joined.
    std::string encode(const LedgerEntry& entry) const;
  };
  Result<Rewrite> rewriteWithout(std::string_view key) const;

  struct Doc;

 private:
  explicit LedgerFile(std::unique_ptr<Doc> doc);
  std::unique_ptr<Doc> doc_;
};

}  // namespace zz::ingest
