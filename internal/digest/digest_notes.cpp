// The vault's part of a digest: one walk of the vault (NoteWalker's) serves
// both the follow-ups and the changed notes, each note read once, the reads
// spread over a few threads; the cached Google Docs are added after it.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/fs.h"
#include "base/text.h"
#include "internal/digest/digest.h"
#include "internal/embeddings/chunker.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"

namespace zz::digest {

namespace {

constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----";
constexpr int kReaders = 8;
// The batch size asked of the walk. The texts of a batch are held in memory together, so a larger
// value costs memory.
constexpr std::size_t kBatch = 512;

SysTime modTime(const struct stat& st) {
  using namespace std::chrono;
  // Keeps the nanoseconds as far as SysTime can hold them, since the result is compared with the
  // time of the last run.
  return SysTime(duration_cast<SysTime::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// Checks the shape first and then the calendar: 2024-02-30 has the right digits but fails ok().
// Callers compare dates as text, which needs this fixed width; 2024-5-1 would sort after
// 2024-10-01.
bool validDate(std::string_view s) {
  // The length is tested first, which keeps the fixed indexes here and below within the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  using namespace std::chrono;
  return year_month_day(year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))), day(static_cast<unsigned>(num(8, 2))))
      .ok();
}

// The order of the keys is their rank. A key that is missing, not a string or blank gives way to
// the next one, and an empty result means that none had text.
std::string firstText(const vault::FrontMatter& fm, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    auto it = fm.find(k);
    if (it == fm.end() || !it->second.is_string()) continue;
    std::string v(base::TrimSpace(it->second.get<std::string>()));
    if (!v.empty()) return v;
  }
  return {};
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

std::string lastSegment(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool looksEncrypted(std::string_view text) { return base::HasPrefix(base::TrimSpace(text), kArmor); }

int countOpenMarkdownTasks(std::string_view body) {
  int n = 0;
  std::size_t start = 0;
  // The bound includes body.size() so that an empty last line gets its turn too; start then moves
  // past the end and the loop stops.
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = base::TrimSpace(body.substr(start, end - start));
    // Trimming lets indented tasks count, but it also cuts "- [ ] " without a text to "- [ ]",
    // hence the two exact comparisons. A ticked "- [x] " line matches none of the four.
    if (base::HasPrefix(line, "- [ ] ") || base::HasPrefix(line, "* [ ] ") || line == "- [ ]" || line == "* [ ]") ++n;
    start = end + 1;
  }
  return n;
}

std::optional<DigestFollowUp> parseNoteFollowUp(const std::string& path, const std::string& name,
                                                std::string_view content, const std::string& today) {
  if (looksEncrypted(content)) return std::nullopt;
  vault::ParsedNote note = vault::ParseFrontMatter(content);
  if (note.frontMatter.empty()) return std::nullopt;
  // follow_up_date wins whenever it has text. If that text is not a valid date the note has no
  // follow-up, even if follow_up holds a good one.
  const std::string due = firstText(note.frontMatter, {"follow_up_date", "follow_up"});
  // The form is checked before the comparison, because text order equals date order just for valid
  // YYYY-MM-DD values.
  if (due.empty() || !validDate(due) || due > today) return std::nullopt;
  auto list = [&](std::string_view key) {
    auto it = note.frontMatter.find(key);
    return embeddings::frontMatterStringSlice(it == note.frontMatter.end() ? nullptr : &it->second);
  };
  std::string student = joined(list("student"));
  // A fallback, not a merge: "students" is read when "student" gives no text.
  if (student.empty()) student = joined(list("students"));
  return DigestFollowUp{path, name, student, due, due < today, countOpenMarkdownTasks(note.body)};
}

void collectVaultNotes(const Context& ctx, const DigestSources& sources, const std::string& today,
                       std::optional<SysTime> since, std::vector<DigestFollowUp>& followUps,
                       std::vector<DigestNote>* changed) {
  // The vault's notes as NoteWalker hands them out, a batch at a time,
  // each read once. A note that cannot be read is judged on empty bytes; one
  // past the size cap is passed over. A walk that ends early (the vault
  // gone, the context ended) keeps what it found.
  auto walk = sources.vaultPath.empty() ? Result<vault::NoteWalker>(vault::ErrNoVaultOpen)
                                        : vault::NoteWalker::Open(sources.vaultPath);
  if (walk) {
    (void)walk->Each(ctx, kBatch, [&](std::vector<vault::WalkedNote>& batch) -> Result<> {
      // One slot per note, sized before the reads start, keeps the results in batch order however
      // the reads finish. A slot left empty marks a failed read.
      std::vector<std::optional<vault::NoteText>> read(batch.size());
      TRY(vault::readWalkedNotes(ctx, batch, sources.vaultPath, kMaxNoteBytes, kReaders,
                                 [&](std::size_t i, Result<vault::NoteText> text) {
                                   if (text) read[i] = std::move(*text);
                                 }));
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const vault::WalkedNote& n = batch[i];
        struct stat st {};
        // A note that could not be read but is still a regular file goes on with its stat alone.
        // It can then be listed as changed but cannot give a follow-up.
        if (read[i]) {
          st = read[i]->st;
        } else if (auto s = vault::statWalkedNote(n); s && S_ISREG(s->st_mode)) {
          st = *s;
        } else {
          continue;
        }
        // Also needed after a failed read: an oversized note that has just its stat would
        // otherwise be listed as changed. A note of exactly the cap still passes.
        if (static_cast<std::size_t>(st.st_size) > kMaxNoteBytes) continue;
        const fs::path path = sources.vaultPath / n.rel;
        const std::string_view text = read[i] ? std::string_view(read[i]->text) : std::string_view();
        // Comes before both uses of the note, so a skipped one appears neither as a follow-up nor
        // as changed. The first test is needed because calling an empty std::function throws.
        if (sources.skip && sources.skip(path, text)) continue;
        if (read[i]) {
          if (auto f = parseNoteFollowUp(path.string(), n.name, text, today)) followUps.push_back(std::move(*f));
        }
        const SysTime modified = modTime(st);
        // Strictly later: a note modified at the very moment of the last run is not listed again.
        if (changed && since && modified > *since) {
          changed->push_back({path.string(), n.name, FormatRFC3339(modified, true)});
        }
      }
      return {};
    });
  }
  // Outside the walk's branch, so cached Docs are still added when the vault could not be opened.
  if (sources.noteCache) {
    for (const std::string& path : sources.noteCache->Paths()) {
      auto content = sources.noteCache->Content(path);
      if (!content) continue;
      if (auto f = parseNoteFollowUp(path, lastSegment(path), *content, today)) followUps.push_back(std::move(*f));
    }
    if (changed && since) {
      for (const auto& doc : sources.noteCache->ModifiedSince(*since)) {
        // Encrypted Docs are kept out of the changes here, since sources.skip is not asked about
        // cached Docs; parseNoteFollowUp makes the same test for follow-ups.
        if (looksEncrypted(doc.Content)) continue;
        std::string path = notecache::docPath(doc.FileID, doc.Title);
        changed->push_back({path, lastSegment(path), doc.ModifiedTime});
      }
    }
  }
  // Sorted after both sources have added to the list, so vault notes and cached Docs mix: overdue
  // first, then by date, then by path.
  std::stable_sort(followUps.begin(), followUps.end(), [](const DigestFollowUp& a, const DigestFollowUp& b) {
    if (a.Overdue != b.Overdue) return a.Overdue;
    if (a.Due != b.Due) return a.Due < b.Due;
    return a.Path < b.Path;
  });
  if (changed) {
    std::stable_sort(changed->begin(), changed->end(),
                     [](const DigestNote& a, const DigestNote& b) { return a.Path < b.Path; });
  }
}

}  // namespace zz::digest
