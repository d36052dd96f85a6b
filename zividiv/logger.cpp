/*
 * Renders log lines and hands them to a writer. Write drops levels below the minimum, then builds
 * one line from the time, level, message and attributes and passes it on whole. The defaults are a
 * writer to standard error and the system clock.
 */
#include "zividiv/logger.h"

#include <cstdio>

#include "base/text.h"
#include "base/timefmt.h"

namespace zz::zividiv {

namespace {

std::string_view levelName(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  return "INFO";
}

void writeStderr(std::string_view line) {
  std::string s(line);
  s.push_back('\n');
  // One call per line so that lines from different threads do not interleave.
  std::fwrite(s.data(), 1, s.size(), stderr);
}

}  // namespace

// Quotes a value that is empty, is not valid UTF-8, or holds a space, an equals sign, a double
// quote or an unprintable character: k=v becomes "k=v", while héllo stays bare.
std::string logText(std::string_view v) {
  bool plain = !v.empty() && base::ValidUTF8(v);
  if (plain) {
    for (std::size_t i = 0; i < v.size();) {
      std::size_t len = 1;
      std::int32_t r = base::DecodeRune(v, i, len);
      if (r == ' ' || r == '=' || r == '"' || !base::IsPrint(r)) {
        plain = false;
        break;
      }
      i += len;
    }
  }
  return plain ? std::string(v) : base::Quote(v);
}

Logger::Logger()
    : writer_(std::make_shared<const Writer>(writeStderr)),
      now_(std::make_shared<const TimeSource>([] { return std::chrono::system_clock::now(); })) {}

// An empty writer or time source is replaced by its default, so Write can call both without a
// test.
Logger::Logger(LogLevel minLevel, Writer writer, TimeSource now)
    : min_(minLevel),
      writer_(std::make_shared<const Writer>(writer ? std::move(writer) : Writer(writeStderr))),
      now_(std::make_shared<const TimeSource>(now ? std::move(now)
                                                  : TimeSource([] { return std::chrono::system_clock::now(); }))) {}

void Logger::Write(LogLevel level, std::string_view msg, const Attrs& attrs) const {
  if (!Enabled(level)) return;
  std::string line = "time=";
  line += base::FormatRFC3339((*now_)(), false, base::Fraction::kMillis);
  line += " level=";
  line += levelName(level);
  line += " msg=";
  line += logText(msg);
  // Keys go out as given and values must already be rendered by logText; neither is quoted here.
  for (const auto& [k, v] : attrs) {
    line.push_back(' ');
    line.append(k).push_back('=');
    line += v;
  }
  (*writer_)(line);
}

}  // namespace zz::zividiv
