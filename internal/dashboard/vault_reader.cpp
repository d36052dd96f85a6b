#include "internal/dashboard/vault_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/pool.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/dashboard/tick.h"
#include "internal/vault/file_service.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/permissions.h"

namespace zz::dashboard {

namespace {

constexpr int kReadWorkers = 4;
constexpr std::size_t kBatch = 256;

struct candidate {
  std::shared_ptr<const base::Dir> dir;
  std::string name;
  std::string rel;  // "/"-separated
  SysTime modified;
};

bool markdownName(std::string_view name) {
  return name.size() >= 3 && base::EqualFold(name.substr(name.size() - 3), ".md");
}

SysTime mtimeOf(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Lexical order of one folder's entries, folders entered where they sort.
Result<> walk(const Context& ctx, std::shared_ptr<const base::Dir> dir, const std::string& prefix,
              std::vector<candidate>& out) {
  auto entries = dir->list();
  if (!entries) return {};  // an unreadable folder is skipped
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  for (const base::DirEntry& e : *entries) {
    if (ctx.Done()) return *ctx.Err();
    const std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
    if (S_ISDIR(e.st.st_mode)) {
      if (e.name.front() == '.') continue;
      auto sub = dir->openDir(e.name);
      if (!sub) continue;
      TRY(walk(ctx, std::make_shared<const base::Dir>(std::move(*sub)), rel, out));
      continue;
    }
    // Links, devices and pipes are no notes.
    if (!S_ISREG(e.st.st_mode) || !markdownName(e.name)) continue;
    if (static_cast<std::size_t>(e.st.st_size) > kMaxNoteFileBytes) continue;
    out.push_back(candidate{dir, e.name, rel, mtimeOf(e.st)});
  }
  return {};
}

// The note of one candidate, or none when it is left out.
std::optional<Note> readOne(const candidate& c, const vault::FileService& files, const VaultReadOptions& o,
                            applog::Logger& log) {
  auto fd = c.dir->open(c.name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (!fd) {
    log.Debug("dashboard: skipping unreadable note", "err", fd.error());
    return std::nullopt;
  }
  auto raw = base::readWholeFd(fd->get(), c.dir->shown() / c.name, kMaxNoteFileBytes);
  if (!raw) {
    log.Debug("dashboard: skipping unreadable note", "err", raw.error());
    return std::nullopt;
  }
  const bool encrypted = base::HasPrefix(*raw, vault::kArmorHeader);
  if (encrypted && !o.includeEncrypted) return std::nullopt;
  std::string text;
  if (encrypted) {
    auto plain = files.decryptContent(std::move(*raw));
    if (!plain) {
      if (!plain.error().Is(vault::ErrVaultLocked))
        log.Debug("dashboard: skipping unreadable note", "err", plain.error());
      return std::nullopt;
    }
    text = std::move(*plain);
  } else {
    text = std::move(*raw);
  }
  if (o.exclude && o.exclude(text)) return std::nullopt;
  Note n = noteOfText(c.rel, text, c.modified, encrypted);
  if (n.Sensitive && !o.includeEncrypted) return std::nullopt;
  return n;
}

}  // namespace

Note noteOfText(std::string path, std::string_view text, SysTime modified, bool encrypted) {
  vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  Note n;
  n.Path = std::move(path);
  if (auto it = parsed.frontMatter.find("title"); it != parsed.frontMatter.end() && it->second.is_string()) {
    n.Title = it->second.get<std::string>();
  }
  n.Modified = ZonedTime{modified, std::chrono::seconds(base::LocalOffsetSeconds(modified))};
  n.Tags = vault::frontMatterTags(parsed.frontMatter);
  n.Sensitive = vault::frontMatterHealthSensitive(parsed.frontMatter);
  for (auto& [k, v] : parsed.frontMatter) n.Fields[k] = std::move(v);
  n.Body = std::move(parsed.body);
  n.Hash = ContentHash(text);
  n.Encrypted = encrypted;
  return n;
}

Result<std::vector<Note>> readVaultNotes(const Context& ctx, const vault::FileService& files,
                                         const VaultReadOptions& o) {
  if (files.VaultPath().empty()) return Error("no vault is open");
  auto root = files.vaultRoot();
  if (!root) return Error("no vault is open");
  applog::Logger& log = o.log ? *o.log : applog::Process();

  auto rootDir = (*root)->dir().openDir("");
  if (!rootDir) return rootDir.error();
  std::vector<candidate> found;
  TRY(walk(ctx, std::make_shared<const base::Dir>(std::move(*rootDir)), "", found));

  std::vector<Note> notes;
  notes.reserve(std::min(found.size(), o.maxNotes));
  std::size_t next = 0;
  bool stopped = false;
  while (next < found.size() && notes.size() < o.maxNotes) {
    if (ctx.Done()) return *ctx.Err();
    const std::size_t want = o.maxNotes - notes.size();
    const std::size_t count = std::min(found.size() - next, std::max(want + want / 8, kBatch));
    std::vector<std::optional<Note>> batch(count);
    std::atomic<std::size_t> cursor{0};
    auto work = [&] {
      for (std::size_t i; (i = cursor.fetch_add(1)) < count && !ctx.Done();) {
        batch[i] = readOne(found[next + i], files, o, log);
      }
    };
    const int helpers = count > 32 ? kReadWorkers - 1 : 0;
    std::latch done(helpers);
    for (int h = 0; h < helpers; ++h) {
      try {
        base::spawn([&] {
          work();
          done.count_down();
        });
      } catch (...) {
        done.count_down();
      }
    }
    work();
    done.wait();
    if (ctx.Done()) return *ctx.Err();
    for (std::optional<Note>& n : batch) {
      if (!n) continue;
      if (notes.size() == o.maxNotes) {
        stopped = true;
        break;
      }
      notes.push_back(std::move(*n));
    }
    next += count;
  }
  if (stopped || (notes.size() == o.maxNotes && next < found.size())) {
    log.Info(fmt::format("dashboard: vault walk stopped at {} notes", o.maxNotes));
  }
  return notes;
}

}  // namespace zz::dashboard
