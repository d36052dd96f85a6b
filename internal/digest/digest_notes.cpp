// The vault's part of a digest: one walk of the vault serves both the
// follow-ups and the changed notes, each note read once, the reads spread
// over a few threads; the cached Google Docs are added after it.

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/fs.h"
#include "base/text.h"
#include "internal/digest/digest.h"
#include "internal/embeddings/chunker.h"
#include "internal/vault/frontmatter.h"

namespace zz::digest {

namespace {

constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----";
constexpr int kReaders = 8;

// One Markdown file the walk found.
struct Candidate {
  const base::Dir* dir;
  std::string name;
  fs::path path;  // the vault folder joined with the relative path
  SysTime modified;
};

SysTime modTime(const struct stat& st) {
  using namespace std::chrono;
  return SysTime(duration_cast<SysTime::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

bool isMarkdown(std::string_view name) { return base::HasSuffix(base::AsciiLower(name), ".md"); }

// Folders in lexical order; a folder named .zedizedu is left out with all
// it holds, links are never followed and what cannot be read is passed over.
void walk(const base::Dir& dir, const fs::path& shown, std::vector<std::unique_ptr<base::Dir>>& folders,
          std::vector<Candidate>& out) {
  auto entries = dir.list();
  if (!entries) return;
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  for (const auto& e : *entries) {
    if (S_ISDIR(e.st.st_mode)) {
      if (e.name == ".zedizedu") continue;
      auto sub = dir.openDir(e.name);
      if (!sub) continue;
      folders.push_back(std::make_unique<base::Dir>(std::move(*sub)));
      const base::Dir& child = *folders.back();
      walk(child, shown / e.name, folders, out);
    } else if (S_ISREG(e.st.st_mode) && isMarkdown(e.name) && static_cast<std::size_t>(e.st.st_size) <= kMaxNoteBytes) {
      out.push_back({&dir, e.name, shown / e.name, modTime(e.st)});
    }
  }
}

// The note's bytes, or none when it cannot be read as a regular file.
std::optional<std::string> readNote(const Candidate& c) {
  auto fd = c.dir->open(c.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (!fd) return std::nullopt;
  auto bytes = base::readWholeFd(fd->get(), c.path, kMaxNoteBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool validDate(std::string_view s) {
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
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = base::TrimSpace(body.substr(start, end - start));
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
  const std::string due = firstText(note.frontMatter, {"follow_up_date", "follow_up"});
  if (due.empty() || !validDate(due) || due > today) return std::nullopt;
  auto list = [&](std::string_view key) {
    auto it = note.frontMatter.find(key);
    return embeddings::frontMatterStringSlice(it == note.frontMatter.end() ? nullptr : &it->second);
  };
  std::string student = joined(list("student"));
  if (student.empty()) student = joined(list("students"));
  return DigestFollowUp{path, name, student, due, due < today, countOpenMarkdownTasks(note.body)};
}

void collectVaultNotes(const DigestSources& sources, const std::string& today, std::optional<SysTime> since,
                       std::vector<DigestFollowUp>& followUps, std::vector<DigestNote>* changed) {
  if (!sources.vaultPath.empty()) {
    if (auto root = base::Dir::Open(sources.vaultPath)) {
      std::vector<std::unique_ptr<base::Dir>> folders;
      std::vector<Candidate> notes;
      walk(*root, sources.vaultPath, folders, notes);

      struct Outcome {
        std::optional<DigestFollowUp> followUp;
        bool changed = false;
      };
      std::vector<Outcome> outcomes(notes.size());
      std::atomic<std::size_t> next{0};
      auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < notes.size();) {
          const Candidate& c = notes[i];
          std::optional<std::string> bytes = readNote(c);
          const std::string_view text = bytes ? std::string_view(*bytes) : std::string_view();
          if (sources.skip && sources.skip(c.path, text)) continue;
          outcomes[i].changed = changed && since && c.modified > *since;
          if (bytes) outcomes[i].followUp = parseNoteFollowUp(c.path.string(), c.name, text, today);
        }
      };
      const std::size_t threads = std::min<std::size_t>(kReaders, (notes.size() + 63) / 64);
      std::vector<std::thread> pool;
      for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
      work();
      for (auto& t : pool) t.join();

      for (std::size_t i = 0; i < notes.size(); ++i) {
        if (outcomes[i].followUp) followUps.push_back(std::move(*outcomes[i].followUp));
        if (outcomes[i].changed) {
          changed->push_back({notes[i].path.string(), notes[i].name, FormatRFC3339(notes[i].modified, true)});
        }
      }
    }
  }
  if (sources.noteCache) {
    for (const std::string& path : sources.noteCache->Paths()) {
      auto content = sources.noteCache->Content(path);
      if (!content) continue;
      if (auto f = parseNoteFollowUp(path, lastSegment(path), *content, today)) followUps.push_back(std::move(*f));
    }
    if (changed && since) {
      for (const auto& doc : sources.noteCache->ModifiedSince(*since)) {
        if (looksEncrypted(doc.Content)) continue;
        std::string path = notecache::docPath(doc.FileID, doc.Title);
        changed->push_back({path, lastSegment(path), doc.ModifiedTime});
      }
    }
  }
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
