// Conflict copies: competing content is kept beside the hub, never
// overwritten, until a resolution names the side to keep.

#include <time.h>

#include "base/text.h"
#include "internal/interchange/engine.h"

namespace zz::interchange {

namespace {

// Attempts run from 0 to 999, and attempt n is written as number n + 1, so the last name tried
// ends in " 1000)".
constexpr int kMaxConflictNames = 1000;
constexpr const char* kTooMany = "too many conflict copies with the same name";

// Local time to the second, with dots in place of colons, since sanitiseStem bars colons from
// names too. Copies made within one second share a stamp, and only the attempt number then tells
// them apart.
std::string stamp(SysTime at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string sanitiseStem(std::string_view stem) {
  std::string out;
  for (char c : base::ToValidUTF8(stem)) {
    // Compared unsigned, because a plain char may be signed and the bytes of a multi-byte
    // character would then fall below 32 and turn into underscores.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      out += '_';
    } else {
      out += c;
    }
  }
  // Trimming comes after the replacements and before the check, so " .. " is caught as ".." and
  // becomes "document".
  std::string trimmed(base::TrimSpace(out));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "document";
  return trimmed;
}

std::string conflictCopyPath(const std::string& hubPath, const std::string& display, SysTime at, int attempt) {
  const auto slash = hubPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : hubPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? hubPath : hubPath.substr(slash + 1);
  // The dot is looked for in the name alone, so one in a folder does not count. For "a/.docx" it
  // is at 0: the stem is empty and becomes "document", and the extension is ".docx".
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string stem = sanitiseStem(dot == std::string::npos ? name : name.substr(0, dot));
  const std::string number = attempt > 0 ? " " + std::to_string(attempt + 1) : "";
  return folder + fmt::format("{} (conflict, {}, {}{}){}", stem, display, stamp(at), number, ext);
}

Result<std::string> freeConflictCopyPath(const Context& ctx, VaultFS& vault, const std::string& hubPath,
                                         const std::string& display, SysTime at, int from, int* attempt) {
  // A name is free only as of its Stat, so the caller must still create the file without
  // replacing. A failing Stat ends the search, and attempt is set only when a path is returned.
  for (int n = from; n < kMaxConflictNames; ++n) {
    std::string path = conflictCopyPath(hubPath, display, at, n);
    const Fingerprint fp = TRY(vault.Stat(ctx, path));
    if (fp.Missing) {
      if (attempt) *attempt = n;
      return path;
    }
  }
  return Error(kTooMany);
}

Result<std::string> Engine::writeConflictCopy(const Context& ctx, const std::string& hubPath,
                                              const std::string& display, SysTime at, std::string_view bytes) {
  // The copy is created, never replaced: a name taken after Stat looked
  // moves on to the next number.
  int from = 0;
  while (true) {
    int attempt = 0;
    std::string path = TRY(freeConflictCopyPath(ctx, *vault_, hubPath, display, at, from, &attempt));
    auto created = vault_->CreateFile(ctx, path, bytes);
    if (created) return path;
    if (!created.error().Is(ErrFileExists)) return created.error();
    // Resuming above the lost attempt keeps a Stat that misses the file from offering the same
    // name again, and lets the loop end at the limit.
    from = attempt + 1;
  }
}

Result<> Engine::conflict(const Context& ctx, Document& doc, const std::vector<Side>& sides, SysTime now) {
  for (const auto& side : sides) {
    // Each side given must have a mirror in doc, as the pointer is not checked.
    Mirror& m = *doc.mirror(side);
    const std::string display = SideDisplayName(side);
    auto bytes = adapter(side)->Pull(ctx, doc, &m);
    // A side that cannot be pulled or opened only marks its own mirror, and the other sides go on.
    // A copy that cannot be written ends the whole step.
    if (!bytes) {
      m.state = kStateUnavailable;
      m.Reason = bytes.error().Message();
      continue;
    }
    auto pkg = ooxml::Open(*bytes, caps_);
    if (!pkg) {
      m.state = kStateUnavailable;
      m.Reason = "the copy on " + display + " cannot be read: " + pkg.error().Message();
      continue;
    }
    const std::string path = TRY(writeConflictCopy(ctx, doc.Path, display, now, *bytes));
    doc.Conflicts.push_back(Conflict{side, path, Time::Local(now)});
    m.LastSeen = m.Observed;
    m.state = kStateConflict;
    m.Reason = "edited in " + display + " and elsewhere; choose which to keep";
  }
  // A winner named for an earlier conflict must not stand for this one.
  doc.Winner.clear();
  return {};
}

Result<> Engine::Resolve(const Context& ctx, const std::string& id, const Side& winner) {
  auto lock = LockDocument(*store_, id);
  Document doc = TRY(loadDoc(ctx, id));
  if (doc.OverallState() != kStateConflict) return Error("the document is not in conflict");
  if (winner != kSideHub) {
    const Conflict* kept = nullptr;
    // There is no break: conflict() appends, so the last match is the side's newest copy.
    for (const auto& c : doc.Conflicts) {
      if (c.side == winner) kept = &c;
    }
    if (!kept || kept->Path.empty()) return Errorf("no kept copy from {}", winner);
    // The kept copy must still be a package of the document's kind before
    // anything is written: a copy changed into something else must not
    // replace the hub.
    const std::string keptBytes = TRY(vault_->ReadFile(ctx, kept->Path));
    auto pkg = ooxml::Open(keptBytes, caps_);
    if (!pkg) return pkg.error().Wrap(fmt::format("the kept copy {} cannot be read", kept->Path));
    if (!pkg->Has(mainPartOf(doc.kind))) {
      return Errorf("the kept copy {} is not a {} file", kept->Path, KindExtension(doc.kind));
    }
    // The hub's present bytes are copied aside before the hub is replaced, so a failure up to
    // there leaves the hub as it was.
    const std::string hubBytes = TRY(vault_->ReadFile(ctx, doc.Path));
    const SysTime at = clock_->Now();
    const std::string copy = TRY(writeConflictCopy(ctx, doc.Path, SideDisplayName(kSideHub), at, hubBytes));
    doc.Conflicts.push_back(Conflict{kSideHub, copy, Time::Local(clock_->Now())});
    TRY(vault_->WriteFileAtomic(ctx, doc.Path, keptBytes));
  }
  const HubInspection insp = TRY(inspectHub(ctx, doc.Path));
  doc.Hub = insp.fp;
  doc.Inventory = insp.inventory;
  // This must run before the winner's mirror is set below, which lifts that one from pending to in
  // sync. Mirrors in other states, such as unavailable, stay as they are.
  for (auto& [side, m] : doc.Mirrors) {
    if (m.state == kStateConflict) {
      m.state = kStatePending;
      m.Reason.clear();
    }
  }
  if (Mirror* w = doc.mirror(winner)) {
    w->Base = doc.Hub.Hash;
    w->LastSeen = w->Observed;
    w->Inventory = doc.Inventory;
    w->state = kStateInSync;
    w->Reason.clear();
  }
  doc.Winner = winner;
  return save(ctx, id, doc);
}

}  // namespace zz::interchange
