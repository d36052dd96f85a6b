#pragma once
// The ingest ledger, .zedizedu/ingest-ledger.json: which note each clipped
// page (per destination folder) became, so a later clip updates it.

#include <map>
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

}  // namespace zz::ingest
