#include "internal/applog/applog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/userdirs.h"

namespace zz::applog {

namespace {

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7f) return true;
      ++i;
      continue;
    }
    std::size_t len;
    auto r = base::DecodeRune(s, i, len);
    if (r < 0 || base::IsSpace(r) || !base::IsPrint(r)) return true;
    i += len;
  }
  return false;
}

void appendText(std::string& out, std::string_view s) {
  if (needsQuoting(s)) {
    out += base::Quote(s);
  } else {
    out += s;
  }
}

const char* levelName(Level l) {
  switch (l) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}

void appendValue(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          appendText(out, x);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, zz::Error>) {
          appendText(out, x.Message());
        } else if constexpr (std::is_same_v<T, SysTime>) {
          out += FormatRFC3339(x, true, base::Fraction::kMillis);
        } else {
          out += fmt::format("{}", x);
        }
      },
      v);
}

// Chooses the destination once; every failure falls back to standard error.
std::vector<int> destination() {
  auto dir = base::AppConfigDir();
  if (!dir) return {STDERR_FILENO};
  auto file = (*dir / "app.log").string();
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {STDERR_FILENO};
  return {STDERR_FILENO, fd};
}

}  // namespace

std::string FormatLine(SysTime t, Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  std::string out;
  out.reserve(64 + msg.size() + attrs.size() * 24);
  out += "time=";
  out += FormatRFC3339(t, true, base::Fraction::kMillis);
  out += " level=";
  out += levelName(level);
  out += " msg=";
  appendText(out, msg);
  for (const auto& a : attrs) {
    out.push_back(' ');
    appendText(out, a.key);
    out.push_back('=');
    appendValue(out, a.value);
  }
  return out;
}

Logger::Logger(std::vector<int> fds, Level threshold) : fds_(std::move(fds)), threshold_(threshold) {}

void Logger::write(Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  if (level < threshold_) return;
  std::string line = FormatLine(std::chrono::system_clock::now(), level, msg, attrs);
  line.push_back('\n');
  std::lock_guard<std::mutex> lk(mu_);
  for (int fd : fds_) {
    if (!base::writeAll(fd, line)) break;
  }
}

std::unique_ptr<Logger> New() { return std::make_unique<Logger>(destination()); }

Logger& Process() {
  static Logger* processLogger = New().release();  // lives until exit
  return *processLogger;
}

namespace {

// The redaction rule's patterns: OpenAI and Groq key prefixes, the
// gateway's key prefix, a bearer credential and "api key" lead-ins, each
// followed by at least eight token characters (the whole match goes); a
// basic credential; Google OAuth access and refresh tokens.
const RE2& keyLikePattern() {
  static const RE2 p(R"((?i)(?:sk-|gsk_|zrv_|bearer\s+|api[_-]?key\W{0,3})[A-Za-z0-9_-]{8,})");
  return p;
}
const RE2& basicAuthPattern() {
  static const RE2 p(R"((?i)\bbasic\s+[A-Za-z0-9+/]{8,}={0,2})");
  return p;
}
const RE2& oauthPattern() {
  static const RE2 p(R"(\bya29\.[A-Za-z0-9._-]{8,}|\b1//[A-Za-z0-9_-]{8,})");
  return p;
}
// Credentials in query strings and forms keep their name, lose their value.
const RE2& paramPattern() {
  static const RE2 p(R"((?i)((?:key|token|secret)=)[^&\s"']+)");
  return p;
}
// CloudKit's tokens as members of a JSON answer keep their name.
const RE2& ckMemberPattern() {
  static const RE2 p(R"((?i)("ck(?:api|webauth)token"\s*:\s*")(?:[^"\\]|\\.)*)");
  return p;
}

}  // namespace

std::string redactKeyLike(std::string_view text) {
  std::string s = base::ToValidUTF8(text);
  RE2::GlobalReplace(&s, keyLikePattern(), "[redacted]");
  RE2::GlobalReplace(&s, basicAuthPattern(), "[redacted]");
  RE2::GlobalReplace(&s, oauthPattern(), "[redacted]");
  RE2::GlobalReplace(&s, paramPattern(), "\\1[redacted]");
  RE2::GlobalReplace(&s, ckMemberPattern(), "\\1[redacted]");
  return s;
}

bool hasKeyLike(std::string_view text) {
  const std::string s = base::ToValidUTF8(text);
  for (const RE2* p : {&keyLikePattern(), &basicAuthPattern(), &oauthPattern(), &paramPattern(), &ckMemberPattern()}) {
    if (RE2::PartialMatch(s, *p)) return true;
  }
  return false;
}

std::string sanitizeForLog(std::string_view text) {
  std::string s = redactKeyLike(text);
  for (auto& c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) c = ' ';
  }
  if (base::RuneCount(s) > 200) {
    std::string cut(base::TruncateRunes(s, 200));
    cut += "\xE2\x80\xA6";
    return cut;
  }
  return s;
}

}  // namespace zz::applog
