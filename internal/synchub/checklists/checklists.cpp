#include "internal/synchub/checklists/checklists.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

#include "base/fs.h"
#include "base/fs_sync.h"
#include "base/text.h"

namespace zz::synchub::checklists {

namespace {

// The ASCII white space of the checkbox pattern (RE2's \s).
bool patternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The groups of "^(\s*[-*]\s+\[)([ xX])(\]\s+)(.*)$", matched by hand (a
// line at a time, so ApplyDesired stays linear in the note's size).
struct CheckboxLine {
  std::string_view lead;  // indentation, bullet, blanks and '['
  char mark;
  std::string_view tail;  // ']' and the blanks after it
  std::string_view text;
};

std::optional<CheckboxLine> matchCheckbox(std::string_view line) {
  std::size_t i = 0, n = line.size();
  while (i < n && patternSpace(line[i])) ++i;
  if (i >= n || (line[i] != '-' && line[i] != '*')) return std::nullopt;
  ++i;
  std::size_t blanks = i;
  while (i < n && patternSpace(line[i])) ++i;
  if (i == blanks || i >= n || line[i] != '[') return std::nullopt;
  ++i;
  if (i >= n || (line[i] != ' ' && line[i] != 'x' && line[i] != 'X')) return std::nullopt;
  CheckboxLine m{line.substr(0, i), line[i], {}, {}};
  std::size_t tailStart = ++i;
  if (i >= n || line[i] != ']') return std::nullopt;
  ++i;
  blanks = i;
  while (i < n && patternSpace(line[i])) ++i;
  if (i == blanks) return std::nullopt;
  m.tail = line.substr(tailStart, i - tailStart);
  m.text = line.substr(i);
  return m;
}

// The note's line list: CR LF read as LF, trailing LFs dropped, split at LF;
// never empty. The views point into `normalized`.
std::vector<std::string_view> splitLines(std::string_view content, std::string& normalized) {
  normalized.clear();
  normalized.reserve(content.size());
  // Whole runs up to each CR LF, so a note without CRs is one copy.
  for (std::size_t at = 0; at < content.size();) {
    std::size_t cr = content.find("\r\n", at);
    if (cr == std::string_view::npos) cr = content.size();
    normalized.append(content.data() + at, cr - at);
    at = cr == content.size() ? cr : cr + 1;
  }
  while (!normalized.empty() && normalized.back() == '\n') normalized.pop_back();
  std::vector<std::string_view> lines;
  lines.reserve(normalized.size() / 32 + 1);
  std::string_view rest = normalized;
  for (;;) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// The index of the first line after the front matter, or 0 when there is none.
template <typename Lines>
std::size_t frontmatterEndLine(const Lines& lines) {
  if (lines.size() < 2 || base::TrimSpace(lines[0]) != "---") return 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto t = base::TrimSpace(lines[i]);
    if (t == "---" || t == "...") return i + 1;
  }
  return 0;
}

// Calls fn(line index, trimmed title, completed) for every checkbox line
// with a title after the front matter, in line order.
template <typename Lines, typename Fn>
void eachCheckbox(const Lines& lines, Fn&& fn) {
  for (std::size_t i = frontmatterEndLine(lines); i < lines.size(); ++i) {
    auto m = matchCheckbox(lines[i]);
    if (!m) continue;
    auto title = base::TrimSpace(m->text);
    if (title.empty()) continue;
    fn(i, title, m->mark != ' ');
  }
}

template <typename Lines>
std::vector<Item> parseLines(const Lines& lines) {
  std::vector<Item> items;
  eachCheckbox(lines, [&](std::size_t i, std::string_view title, bool completed) {
    items.push_back(Item{i, std::string(title), completed});
  });
  return items;
}

// The title as one line, trimmed, into `out` (its buffer reused).
void sanitizeLineTextInto(std::string& out, std::string_view title) {
  out.assign(title);
  for (auto& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  const std::string_view t = base::TrimSpace(out);
  if (t.size() != out.size()) out = std::string(t);
}

// NormalizeTitle into `out`, its buffer reused.
void normalizeTitleInto(std::string& out, std::string_view title) {
  // Most titles are ASCII: one pass, without decoding or a second copy.
  out.clear();
  bool pendingBlank = false;
  for (const char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out = base::ToLower(base::CollapseSpace(title));
      return;
    }
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : ch;
  }
}

// The line rewritten to the desired state and wording; nothing when it
// already agrees (or is no longer a checkbox line).
std::optional<std::string> checkedLine(std::string_view line, bool completed, std::string_view text) {
  auto m = matchCheckbox(line);
  if (!m) return std::nullopt;
  if ((m->mark != ' ') == completed && base::TrimSpace(m->text) == text) return std::nullopt;
  std::string out;
  out.reserve(m->lead.size() + 1 + m->tail.size() + text.size());
  out.append(m->lead).push_back(completed ? 'x' : ' ');
  out.append(m->tail).append(text);
  return out;
}

std::string randomDigits(std::size_t n) {
  std::string raw(n, '\0');
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) return {};
  for (auto& c : raw) c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
  return raw;
}

}  // namespace

void to_json(Json& j, const Item& it) {
  j = Json{{"lineIndex", it.LineIndex}, {"title", it.Title}, {"completed", it.Completed}};
}

void from_json(const Json& j, Item& it) {
  it.LineIndex = j.value("lineIndex", std::size_t{0});
  it.Title = j.value("title", std::string());
  it.Completed = j.value("completed", false);
}

std::string NormalizeTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  normalizeTitleInto(out, title);
  return out;
}

std::vector<Item> Parse(std::string_view content) {
  std::string normalized;
  return parseLines(splitLines(content, normalized));
}

bool HasOpenItem(std::string_view content, std::string_view title) {
  const std::string key = NormalizeTitle(title);
  if (key.empty()) return false;
  for (const auto& it : Parse(content)) {
    if (!it.Completed && NormalizeTitle(it.Title) == key) return true;
  }
  return false;
}

Applied ApplyDesired(std::string_view content, const std::vector<Item>& desired, std::string_view heading) {
  std::vector<Checklist::Want> wants;
  wants.reserve(desired.size());
  for (const auto& d : desired) wants.push_back({d.Title, d.Completed});
  return Checklist(content).Apply(wants, heading);
}

std::string_view KeyStore::Add(std::string_view title) {
  normalizeTitleInto(scratch_, title);
  const std::size_t n = scratch_.size();
  if (n == 0) return {};
  if (room_ < n) {
    const std::size_t size = std::max<std::size_t>(n, 16 * 1024);
    blocks_.emplace_back(new char[size]);
    at_ = blocks_.back().get();
    room_ = size;
  }
  std::memcpy(at_, scratch_.data(), n);
  const std::string_view key(at_, n);
  at_ += n;
  room_ -= n;
  return key;
}

void KeyIndex::Reserve(std::size_t n) {
  std::size_t want = 16;
  while (want * 3 < n * 4) want *= 2;
  if (want <= capacity_) return;
  auto oldTags = std::move(tags_);
  auto oldSlots = std::move(slots_);
  const std::size_t oldCapacity = capacity_;
  tags_.reset(new std::uint8_t[want]());
  slots_.reset(new Slot[want]);
  capacity_ = want;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    if (!oldTags[i]) continue;
    const std::string_view key(oldSlots[i].data, oldSlots[i].size);
    const std::size_t hash = std::hash<std::string_view>{}(key);
    const std::size_t at = slotOf(key, hash);
    tags_[at] = tagOf(hash);
    slots_[at] = oldSlots[i];
  }
}

std::size_t KeyIndex::slotOf(std::string_view key, std::size_t hash) const {
  const std::size_t mask = capacity_ - 1;
  const std::uint8_t tag = tagOf(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (!tags_[i]) return i;
    const Slot& s = slots_[i];
    if (tags_[i] == tag && s.size == key.size() && std::string_view(s.data, s.size) == key) return i;
  }
}

std::pair<std::uint32_t&, bool> KeyIndex::TryEmplace(std::string_view key, std::uint32_t value) {
  if ((size_ + 1) * 4 > capacity_ * 3) Reserve(2 * (size_ + 1));
  const std::size_t hash = std::hash<std::string_view>{}(key);
  const std::size_t at = slotOf(key, hash);
  Slot& s = slots_[at];
  if (tags_[at]) return {s.value, false};
  tags_[at] = tagOf(hash);
  s = Slot{key.data(), static_cast<std::uint32_t>(key.size()), value};
  ++size_;
  return {s.value, true};
}

const std::uint32_t* KeyIndex::Find(std::string_view key) const {
  if (size_ == 0) return nullptr;
  const std::size_t at = slotOf(key, std::hash<std::string_view>{}(key));
  return tags_[at] ? &slots_[at].value : nullptr;
}

Checklist::Checklist(std::string_view content) : text_(splitLines(content, normalized_)) {
  eachCheckbox(text_, [&](std::size_t i, std::string_view title, bool completed) {
    items_.push_back(Line{i, title, keys_.Add(title), completed});
  });
  topmost_.Reserve(items_.size());
  last_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].key.empty()) continue;
    auto [first, added] = topmost_.TryEmplace(items_[i].key, static_cast<std::uint32_t>(i));
    last_[first] = static_cast<std::uint32_t>(i);
  }
}

const Checklist::Line* Checklist::Find(std::string_view key) const {
  if (key.empty()) return nullptr;
  const std::uint32_t* at = topmost_.Find(key);
  return at ? &items_[*at] : nullptr;
}

const Checklist::Line* Checklist::FindLast(std::string_view key) const {
  if (key.empty()) return nullptr;
  const std::uint32_t* at = topmost_.Find(key);
  return at ? &items_[last_[*at]] : nullptr;
}

Applied Checklist::Apply(const std::vector<Want>& desired, std::string_view heading) const {
  // The note's lines as read; an empty note is a heading and an empty line.
  std::string emptyHeading;
  std::string_view headed[2];
  const std::string_view* base = text_.data();
  std::size_t baseCount = text_.size();
  const bool empty = baseCount == 1 && text_[0].empty();
  if (empty) {
    auto h = base::TrimSpace(heading);
    emptyHeading = "# " + std::string(h.empty() ? "Synced Tasks" : h);
    headed[0] = emptyHeading;
    base = headed;
    baseCount = 2;
  }
  // What the merge changes: lines of the note rewritten (by index) and
  // lines appended (indexed after the note's); their text is kept in
  // `owned`. The rest of the note is written as read.
  std::deque<std::string> owned;
  std::unordered_map<std::size_t, std::string_view> rewritten;
  std::vector<std::string_view> tail;
  // The keys of lines appended by this merge (the note's own are in
  // topmost_, and an empty note has none).
  std::unordered_map<std::string, std::size_t> appended;
  auto current = [&](std::size_t at) {
    if (at >= baseCount) return tail[at - baseCount];
    auto r = rewritten.find(at);
    return r == rewritten.end() ? base[at] : r->second;
  };

  Applied out;
  std::string text, key;
  for (const auto& want : desired) {
    sanitizeLineTextInto(text, want.title);
    normalizeTitleInto(key, text);
    if (key.empty()) continue;
    std::size_t at = 0;
    if (const Line* l = Find(key)) {
      at = l->index;
    } else if (auto a = appended.find(key); a != appended.end()) {
      at = a->second;
    } else {
      tail.push_back(owned.emplace_back((want.completed ? "- [x] " : "- [ ] ") + text));
      appended.emplace(key, baseCount + tail.size() - 1);
      ++out.added;
      continue;
    }
    if (auto line = checkedLine(current(at), want.completed, text)) {
      ++out.updated;
      const std::string_view now = owned.emplace_back(std::move(*line));
      if (at >= baseCount) {
        tail[at - baseCount] = now;
      } else {
        rewritten[at] = now;
      }
    }
  }

  std::size_t total = normalized_.size() + emptyHeading.size() + 2;
  for (const auto& l : owned) total += l.size() + 1;
  out.content.reserve(total);
  if (!empty && rewritten.empty()) {
    // The note's lines joined are its normalised text.
    out.content.append(normalized_);
  } else {
    std::vector<std::pair<std::size_t, std::string_view>> changes(rewritten.begin(), rewritten.end());
    std::sort(changes.begin(), changes.end());
    auto change = changes.begin();
    for (std::size_t i = 0; i < baseCount; ++i) {
      if (i) out.content.push_back('\n');
      if (change != changes.end() && change->first == i) {
        out.content.append((change++)->second);
      } else {
        out.content.append(base[i]);
      }
    }
  }
  for (const auto& l : tail) out.content.append("\n").append(l);
  if (out.content.empty() || out.content.back() != '\n') out.content.push_back('\n');
  return out;
}

Result<> WriteJSONAtomic(const std::filesystem::path& target, std::string_view pattern, const Json& value) {
  return WriteBytesAtomic(target, pattern, DumpJson(value, 2));
}

Result<> WriteBytesAtomic(const std::filesystem::path& target, std::string_view pattern, std::string_view bytes) {
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  TRY(base::mkdirAll(folder, 0755));
  auto dir = TRY(base::Dir::Open(folder));

  const auto star = pattern.find('*');
  const std::string prefix(pattern.substr(0, star));
  const std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  std::string tmp;
  base::UniqueFd fd;
  for (int attempt = 0;; ++attempt) {
    tmp = prefix + randomDigits(10) + suffix;
    auto created = dir.createExclusive(tmp, 0600);
    if (created) {
      fd = std::move(*created);
      break;
    }
    const auto* e = created.error().As<base::SysErrno>();
    if (attempt >= 100 || !e || e->code != EEXIST) return created.error();
  }
  auto failed = [&](Error e) -> Result<> {
    (void)dir.unlink(tmp);
    return e;
  };
  const auto shown = folder / tmp;
  if (!base::writeAll(fd.get(), bytes)) return failed(base::pathError("write", shown, errno));
  if (::fsync(fd.get()) != 0) return failed(base::pathError("sync", shown, errno));
  if (::close(fd.release()) != 0) return failed(base::pathError("close", shown, errno));
  if (::fchmodat(dir.fd(), tmp.c_str(), 0600, 0) != 0) return failed(base::pathError("chmod", shown, errno));
  const std::string name = target.filename().string();
  if (auto ok = dir.rename(tmp, dir, name, 0); !ok) return failed(ok.error());
  // The new content is in place; a failed flush of the folder still fails
  // the write, since a crash could bring the old file back.
  return base::syncFolderAfter(dir, name);
}

}  // namespace zz::synchub::checklists
