#pragma once
// Checklist notes: the "- [ ] title" lines of a vault note that sync-hub
// results land in. Lines are matched by a normalised title, their check mark
// is flipped in place, missing items are appended at the end, and an empty
// note gets a heading. No line is ever removed or reordered, and a line that
// is not a checkbox line is never touched. Pure text work: no state, no lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::synchub::checklists {

struct Item {
  // 0-based index into the note's line list (CR LF read as LF, trailing
  // line feeds dropped); not read by ApplyDesired.
  std::size_t LineIndex = 0;
  std::string Title;  // trimmed
  bool Completed = false;
  bool operator==(const Item&) const = default;
};
void to_json(Json& j, const Item& it);
void from_json(const Json& j, Item& it);

// The key titles are compared by: trimmed, runs of white space as one
// blank, Unicode lower case. An empty key matches nothing.
std::string NormalizeTitle(std::string_view title);

// Every checkbox line after the front matter, in line order.
std::vector<Item> Parse(std::string_view content);

// Whether an open checkbox line has the title's key (false for an empty key).
bool HasOpenItem(std::string_view content, std::string_view title);

struct Applied {
  std::string content;  // ends with exactly one line feed
  int added = 0;
  int updated = 0;
};
// Merges the desired items into the note: a line with the same key (the
// topmost one) takes the item's check state and wording; a new key becomes
// a line at the end. An empty note starts with "# " and the heading (or
// "Synced Tasks") and an empty line. Items with an empty title are skipped.
Applied ApplyDesired(std::string_view content, const std::vector<Item>& desired, std::string_view heading);

// The keys (NormalizeTitle) of many titles, kept back to back in blocks of
// their own: a key's view stays valid while the store lives, so a pass
// over thousands of items indexes them without a string apiece.
class KeyStore {
 public:
  // The title's key; empty for an empty key.
  std::string_view Add(std::string_view title);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t room_ = 0;
  std::string scratch_;
};

// Keys (views that outlive the index) to small numbers, in one flat table:
// a pass over thousands of items looks each key up without a node apiece.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t expected = 0) { Reserve(expected); }
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;
  // Room for n keys without growing.
  void Reserve(std::size_t n);
  // Adds key → value unless the key is there; the entry's value (which
  // the caller may change) and whether it was added.
  std::pair<std::uint32_t&, bool> TryEmplace(std::string_view key, std::uint32_t value);
  // The key's value; null when absent.
  const std::uint32_t* Find(std::string_view key) const;
  std::size_t Size() const { return size_; }

 private:
  // Left uninitialised until used; a slot is used when its tag is set.
  struct Slot {
    const char* data;
    std::uint32_t size;
    std::uint32_t value;
  };
  // The slot of key: its own, or the empty one where it would go.
  std::size_t slotOf(std::string_view key, std::size_t hash) const;
  static std::uint8_t tagOf(std::size_t hash) { return static_cast<std::uint8_t>(0x80 | (hash >> 57)); }
  // A power of two in number, at most three quarters used; tags_[i] is 0
  // for an empty slot, else a mark with seven bits of the key's hash.
  std::unique_ptr<std::uint8_t[]> tags_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Values by key in the order their keys were first set; setting a key
// again replaces its value in place. Keys are views that outlive the table.
template <class T>
class KeyedTable {
 public:
  using Entry = std::pair<std::string_view, T>;
  void Reserve(std::size_t n) {
    index_.Reserve(n);
    entries_.reserve(n);
  }
  void Set(std::string_view key, const T& value) {
    auto [at, added] = index_.TryEmplace(key, static_cast<std::uint32_t>(entries_.size()));
    if (added) {
      entries_.emplace_back(key, value);
    } else {
      entries_[at].second = value;
    }
  }
  const T* Find(std::string_view key) const {
    const std::uint32_t* at = index_.Find(key);
    return at ? &entries_[*at].second : nullptr;
  }
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  KeyIndex index_;
  std::vector<Entry> entries_;
};

// A note's checklist read once, for a pass that reads its lines and then
// merges into them: Parse's lines with their keys, and ApplyDesired over
// the same split of the note. Views point into the checklist's own copy of
// the text, so it may outlive the text it was read from.
class Checklist {
 public:
  explicit Checklist(std::string_view content);
  Checklist(const Checklist&) = delete;
  Checklist& operator=(const Checklist&) = delete;

  struct Line {
    std::size_t index;       // as Item::LineIndex
    std::string_view title;  // trimmed; never empty
    std::string_view key;    // NormalizeTitle(title); may be empty
    bool completed;
  };
  // Every checkbox line after the front matter, in line order (Parse's).
  const std::vector<Line>& Lines() const { return items_; }
  // The topmost line of a key; null for none and for the empty key.
  const Line* Find(std::string_view key) const;
  // The bottommost line of a key, the same way.
  const Line* FindLast(std::string_view key) const;

  // An item for Apply: its wording and check state.
  struct Want {
    std::string_view title;
    bool completed;
  };
  // ApplyDesired of the note read.
  Applied Apply(const std::vector<Want>& desired, std::string_view heading) const;

 private:
  std::string normalized_;             // CR LF read as LF, trailing LFs dropped
  std::vector<std::string_view> text_;  // the note's lines, into normalized_
  std::vector<Line> items_;
  KeyStore keys_;
  KeyIndex topmost_;                // key → position in items_
  std::vector<std::uint32_t> last_;  // position of the topmost line → position of the bottommost
};

// Writes value as JSON (two-space indent, no final line break) to target:
// the folder is made (0755), a temporary file named by `pattern` (its one
// '*' replaced by random digits) is created beside the target, written,
// flushed, closed, given mode 0600 and renamed over the target, and the
// folder is flushed. On failure the temporary file is removed and the
// failing step's error returned; the target is then unchanged.
Result<> WriteJSONAtomic(const std::filesystem::path& target, std::string_view pattern, const Json& value);
// The same for bytes already encoded (a large document streamed by a writer
// of its own).
Result<> WriteBytesAtomic(const std::filesystem::path& target, std::string_view pattern, std::string_view bytes);

}  // namespace zz::synchub::checklists
