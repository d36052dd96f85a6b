#pragma once
// Fixtures of the resolver's tests: dashboards written as widget blocks,
// notes, fake ports, and a clock at a given local time.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <date/tz.h>

#include "base/text.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/resolver.h"
#include "internal/vault/frontmatter.h"

namespace zz::dashboard::testing {

// A dashboard note of these widget blocks (YAML bodies) after the front
// matter lines given.
inline std::string noteText(const std::vector<std::string>& blocks, const std::string& front = "") {
  std::string note = "---\ntype: dashboard\ntitle: Test\n" + front + "---\n";
  for (const std::string& b : blocks)
    note += "\n```widget\n" + b + (b.empty() || b.back() == '\n' ? "" : "\n") + "```\n";
  return note;
}

inline std::shared_ptr<const Dashboard> board(const std::vector<std::string>& blocks, const std::string& front = "") {
  auto d = Parse(noteText(blocks, front));
  EXPECT_TRUE(d) << (d ? "" : d.error().Message());
  return d ? *d : std::make_shared<Dashboard>();
}

inline ZonedTime utc(date::sys_seconds t) { return ZonedTime{t, std::chrono::seconds(0)}; }

// A moment at a local wall-clock time in the named zone.
inline Now localNow(const char* zone, date::local_seconds wall) {
  const date::time_zone* tz = date::locate_zone(zone);
  return Now{tz->to_sys(wall, date::choose::earliest), tz};
}

inline Note makeNote(std::string path, std::string body = "", Json fields = Json::object()) {
  Note n;
  n.Path = std::move(path);
  n.Body = std::move(body);
  if (fields.contains("title") && fields["title"].is_string()) n.Title = fields["title"].get<std::string>();
  if (fields.contains("tags") && fields["tags"].is_array()) {
    for (const Json& t : fields["tags"]) n.Tags.push_back(t.get<std::string>());
  }
  n.Fields = std::move(fields);
  n.Hash = std::string(64, 'a');
  return n;
}

// A note as the application's vault port reads it from its text.
inline Note noteFromText(std::string path, std::string_view text) {
  vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  Json fields = Json::object();
  for (auto& [k, v] : parsed.frontMatter) fields[k] = v;
  Note n = makeNote(std::move(path), parsed.body, fields);
  if (auto it = fields.find("sensitivity"); it != fields.end() && it->is_string()) {
    n.Sensitive = base::EqualFold(base::TrimSpace(it->get_ref<const std::string&>()), "health");
  }
  return n;
}

// A vault port over a fixed list, handed out as a new list on each call;
// counts its calls; `hook` runs first and may answer instead.
class FakeVault : public VaultReader {
 public:
  std::vector<Note> notes;
  std::atomic<int> calls{0};
  std::function<Result<std::vector<Note>>(const Context&)> hook;

  Result<NoteSnapshot> Notes(const Context& ctx) override {
    ++calls;
    if (hook) return std::make_shared<const std::vector<Note>>(TRY(hook(ctx)));
    return std::make_shared<const std::vector<Note>>(notes);
  }
};

class FakeReminders : public ReminderReader {
 public:
  std::vector<Reminder> list;
  Result<std::vector<Reminder>> Reminders(const Context&) override { return list; }
};

// An image port whose answer a function gives.
class FakeImages : public ImageReader {
 public:
  std::function<Result<dashboard::Image>(const Context&, const std::string& path)> answer;
  Result<dashboard::Image> Image(const Context& ctx, const std::string&, const std::string& path) override {
    return answer(ctx, path);
  }
};

}  // namespace zz::dashboard::testing
