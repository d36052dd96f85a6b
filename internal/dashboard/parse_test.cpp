/*
 * Runs whole notes, written as strings, through Parse and compares the resulting Dashboard or
 * error with what is expected. The tests follow the order of parsing: front matter, line endings,
 * settings, fences with widgets and loose text, then one fully decoded source. Most are tables
 * whose rows carry a note fragment and a check, with the row's name traced on failure. The
 * fragments are joined to a front matter, and several checks count lines or bytes from its start,
 * so changing that prefix shifts their numbers.
 */
#include "internal/dashboard/parse.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zz::dashboard {
namespace {

const std::string kFront = "---\ntype: dashboard\n---\n";

// Gives a valid text widget of five lines when extra is empty. Text in extra must end with a line
// break, or the closing fence would not stand on a line of its own.
std::string block(const std::string& id, const std::string& extra = "") {
  return "```widget\nid: " + id + "\ntype: text\nmarkdown: hi\n" + extra + "```\n";
}

// A failed Parse is recorded without stopping the test, and an empty Dashboard stands in, so
// callers can dereference the result.
std::shared_ptr<Dashboard> parsed(const std::string& note) {
  auto d = Parse(note);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? *d : std::make_shared<Dashboard>();
}

TEST(DashboardParse, Splitting) {
  struct Case {
    const char* name;
    std::string note;
    std::string error;  // empty when it parses
  };
  // Nine levels of lists, each naming the one before it nine times: a0 holds 9 scalars, a1 stands
  // for 81 and a8 for 9^9, or 387,420,489. The text stays tiny, so only a guard on alias expansion
  // can refuse it; the "aliases resolved" row shows that ordinary aliases still work.
  std::string bomb = "---\ntype: dashboard\na0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string p = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + p + ", " + p + ", " + p + ", " + p + ", " +
            p + ", " + p + ", " + p + ", " + p + ", " + p + "]\n";
  }
  bomb += "---\n";
  // Blank lines and a byte-order mark may come before the opening line, and blanks may follow the
  // closing hyphens but not precede them. An empty front matter counts as one without a type and
  // gets the short message, whereas a list or a repeated key gets the YAML one.
  const std::vector<Case> cases = {
      {"plain", kFront + "body\n", ""},
      {"leading blank lines", " \n\t\r\n---\ntype: dashboard\n---\n", ""},
      {"a byte-order mark", "\xEF\xBB\xBF" + kFront, ""},
      {"a byte-order mark and blank lines", "\xEF\xBB\xBF\r\n" + kFront, ""},
      {"unclosed", "---\ntype: dashboard\nbody\n", "note is not a dashboard"},
      {"no line break after the opening", "---", "note is not a dashboard"},
      {"four hyphens", "----\ntype: dashboard\n---\n", "note is not a dashboard"},
      {"closing with blanks after", "---\ntype: dashboard\n---  \n", ""},
      {"closing with a carriage return", "---\ntype: dashboard\n---\r\n", ""},
      {"closing at the end without a line break", "---\ntype: dashboard\n---", ""},
      {"closing with a blank before", "---\ntype: dashboard\n ---\n", "note is not a dashboard"},
      {"type Dashboard", "---\ntype: Dashboard\n---\n", "note is not a dashboard"},
      {"no type", "---\ntitle: x\n---\n", "note is not a dashboard"},
      {"empty front matter", "---\n---\n", "note is not a dashboard"},
      {"a key twice", "---\ntype: dashboard\ntype: dashboard\n---\n",
       "note is not a dashboard: frontmatter is not valid YAML"},
      {"not a mapping", "---\n[1, 2]\n---\n", "note is not a dashboard: frontmatter is not valid YAML"},
      {"an alias bomb", bomb, "note is not a dashboard: frontmatter is not valid YAML"},
      {"aliases resolved", "---\nt: &t dashboard\ntype: *t\n---\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Parse(c.note);
    if (c.error.empty()) {
      EXPECT_TRUE(d) << d.error().Message();
      continue;
    }
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), c.error);
    // The longer YAML message must match the same error value, so that callers can test for
    // ErrNotDashboard without comparing text.
    EXPECT_TRUE(d.error().Is(ErrNotDashboard));
  }
}

TEST(DashboardParse, CRLFNoteLikeItsLFCopy) {
  const std::string lf = "---\ntype: dashboard\ntitle: Board\n---\n# Head\n\n" + block("a") + "tail\n" + block("b");
  // Puts a carriage return before each line feed, so both copies have the same lines but different
  // byte offsets.
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto a = parsed(lf);
  auto b = parsed(crlf);
  // Equal only as long as the JSON form leaves out the byte offsets, which differ between the
  // copies.
  EXPECT_EQ(Json(*a), Json(*b));
  ASSERT_EQ(b->Widgets.size(), 2u);
  EXPECT_TRUE(b->Widgets[0].Valid()) << b->Widgets[0].Error;
  for (const Widget& w : b->Widgets) {
    // The offsets must count bytes of the CRLF text itself, not of a normalised copy, or an
    // in-place edit would cut at the wrong spot. The 11 bytes are three backticks, "widget" and
    // the two-byte line break.
    EXPECT_EQ(crlf.substr(w.Start, 11), "```widget\r\n");
    EXPECT_EQ(crlf.substr(w.bodyEnd, w.End - w.bodyEnd), "```\r\n");
    // Six bytes fit only because both ids are a single letter: "id: a" and the carriage return.
    EXPECT_EQ(crlf.substr(w.bodyStart, 6), "id: " + w.ID + "\r");
  }
  EXPECT_EQ(b->Loose[0].Text, "# Head");
}

TEST(DashboardParse, Settings) {
  struct Case {
    const char* name;
    std::string settings;
    std::function<void(const Dashboard&)> check;
  };
  using P = std::vector<std::string>;
  // Each settings text is a piece of front matter and ends with a line break, since the closing
  // line follows directly. A null `dashboard` value counts as no settings, while a list there is a
  // problem.
  const std::vector<Case> cases = {
      {"none", "",
       [](const Dashboard& d) {
         EXPECT_EQ(d.Columns, 12);
         EXPECT_EQ(d.RefreshSeconds, 0);
         EXPECT_TRUE(d.Problems.empty());
       }},
      {"null", "dashboard:\n", [](const Dashboard& d) { EXPECT_TRUE(d.Problems.empty()); }},
      {"columns 30", "dashboard:\n  columns: 30\n",
       [](const Dashboard& d) {
         // A refused value leaves the default in place instead of being clamped to 24.
         EXPECT_EQ(d.Columns, 12);
         EXPECT_EQ(d.Problems, P{"columns must be a whole number from 1 to 24"});
       }},
      {"columns quoted", "dashboard:\n  columns: \"12\"\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"columns must be a whole number from 1 to 24"}); }},
      {"columns 6", "dashboard:\n  columns: 6\n", [](const Dashboard& d) { EXPECT_EQ(d.Columns, 6); }},
      {"refresh 30s", "dashboard:\n  refresh: 30s\n",
       [](const Dashboard& d) {
         // 30s is below the minimum of 60s, so refresh stays at 0. In the rows that follow, 1.5h
         // gives 5400 seconds and 60.9s drops its fraction to give 60; a bare 300 is refused for
         // want of a unit.
         EXPECT_EQ(d.RefreshSeconds, 0);
         EXPECT_EQ(d.Problems, P{"refresh must be a duration of at least 60s, such as 5m"});
       }},
      {"refresh 90s", "dashboard:\n  refresh: 90s\n", [](const Dashboard& d) { EXPECT_EQ(d.RefreshSeconds, 90); }},
      {"refresh 1.5h", "dashboard:\n  refresh: 1.5h\n", [](const Dashboard& d) { EXPECT_EQ(d.RefreshSeconds, 5400); }},
      {"refresh with a fraction of a second", "dashboard:\n  refresh: 60.9s\n",
       [](const Dashboard& d) { EXPECT_EQ(d.RefreshSeconds, 60); }},
      {"refresh as a number", "dashboard:\n  refresh: 300\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"refresh must be a duration of at least 60s, such as 5m"}); }},
      {"refresh overflowing", "dashboard:\n  refresh: 9999999999999h\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"refresh must be a duration of at least 60s, such as 5m"}); }},
      {"scope", "dashboard:\n  scope: day\n", [](const Dashboard& d) { EXPECT_EQ(d.Scope, "day"); }},
      {"scope week", "dashboard:\n  scope: week\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"scope must be \"day\""}); }},
      {"allowHosts", "dashboard:\n  allowHosts: [' Feeds.Example.COM ', 'api.test:8443', feeds.example.com]\n",
       [](const Dashboard& d) {
         // Entries are trimmed and lower-cased but not deduplicated, so the first and third come
         // out alike and both stay.
         EXPECT_EQ(d.AllowHosts, (P{"feeds.example.com", "api.test:8443", "feeds.example.com"}));
         EXPECT_TRUE(d.Problems.empty());
       }},
      {"allowHosts with port 443", "dashboard:\n  allowHosts: [a.test, 'B.test:443']\n",
       [](const Dashboard& d) {
         // One refused entry empties the whole list, so the good a.test goes too. The message
         // quotes the entry after lower-casing: B.test:443 appears as b.test:443.
         EXPECT_TRUE(d.AllowHosts.empty());
         EXPECT_EQ(d.Problems, P{"allowHosts is ignored in full: every entry must be a hostname (host or host:port) "
                                 "without a path; invalid entry \"b.test:443\""});
       }},
      {"allowHosts with a path", "dashboard:\n  allowHosts: [a.test/feed]\n",
       [](const Dashboard& d) {
         EXPECT_EQ(d.Problems, P{"allowHosts is ignored in full: every entry must be a hostname (host or host:port) "
                                 "without a path; invalid entry \"a.test/feed\""});
       }},
      {"allowHosts with a number", "dashboard:\n  allowHosts: [a.test, 42]\n",
       [](const Dashboard& d) {
         EXPECT_EQ(d.Problems, P{"allowHosts is ignored in full: every entry must be a hostname (host or host:port) "
                                 "without a path; invalid entry \"42\""});
       }},
      {"allowHosts not a list", "dashboard:\n  allowHosts: a.test\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"allowHosts must be a list of hostnames"}); }},
      {"an unknown setting", "dashboard:\n  theme: dark\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"unknown dashboard setting \"theme\""}); }},
      {"settings not a mapping", "dashboard: [1]\n",
       [](const Dashboard& d) { EXPECT_EQ(d.Problems, P{"dashboard settings must be a mapping"}); }},
      {"two problems in byte order", "dashboard:\n  zoom: 2\n  columns: 0\n",
       [](const Dashboard& d) {
         EXPECT_EQ(d.Problems,
                   (P{"columns must be a whole number from 1 to 24", "unknown dashboard setting \"zoom\""}));
       }},
      {"two problems the other way round", "dashboard:\n  columns: 0\n  zoom: 2\n",
       [](const Dashboard& d) {
         // Same result as the row above with the settings swapped, which shows that the order
         // comes from sorting the messages and not from the note.
         EXPECT_EQ(d.Problems,
                   (P{"columns must be a whole number from 1 to 24", "unknown dashboard setting \"zoom\""}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(*parsed("---\ntype: dashboard\n" + c.settings + "---\n"));
  }
}

TEST(DashboardParse, FencesWidgetsAndLooseText) {
  struct Case {
    const char* name;
    std::string body;
    std::function<void(const Dashboard&, const std::string& note)> check;
  };
  // Sized so that the YAML body, its last line break included, is exactly 65,536 bytes: 30 bytes
  // of keys and breaks leave 65,506 for the x run.
  const std::string big(65536 - std::string("id: big\ntype: text\nmarkdown: \n").size(), 'x');
  // Despite the name it holds 41 blocks, w0 to w40, one over the limit.
  std::string forty;
  for (int i = 0; i < 41; ++i) forty += block("w" + std::to_string(i));
  const std::vector<Case> cases = {
      {"tildes open; three tildes close, backticks do not", "~~~widget\nid: a\ntype: text\nmarkdown: hi\n```\n~~~\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         EXPECT_TRUE(d.Widgets[0].closed);
         EXPECT_NE(d.Widgets[0].Error, "");  // the ``` line is part of the YAML
       }},
      {"four tildes close too", "~~~ widget \nid: a\ntype: text\nmarkdown: hi\n~~~~\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         EXPECT_TRUE(d.Widgets[0].Valid()) << d.Widgets[0].Error;
       }},
      {"info text other than widget", "```widget extra\nx\n```\n```Widget\ny\n```\n",
       [](const Dashboard& d, const std::string&) {
         // The info text must be exactly "widget" in lower case once trimmed. Both blocks are
         // therefore loose, and as no blank line parts them they give a single entry with the
         // first line's text.
         EXPECT_TRUE(d.Widgets.empty());
         ASSERT_EQ(d.Loose.size(), 1u);
         EXPECT_EQ(d.Loose[0].Text, "```widget extra");
       }},
      {"tab- and four-space-indented fences are loose text", "\t```widget\n\n    ```widget\n\n" + block("a"),
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         EXPECT_TRUE(d.Widgets[0].Valid());
         ASSERT_EQ(d.Loose.size(), 2u);
         EXPECT_EQ(d.Loose[0].Text, "```widget");
         EXPECT_EQ(d.Loose[0].Line, 4);
         EXPECT_EQ(d.Loose[1].Line, 6);
       }},
      {"a widget fence inside a four-backtick block is content", "````yaml\n```widget\nid: x\n```\n````\n" + block("a"),
       [](const Dashboard& d, const std::string&) {
         // The inner fences have three backticks and cannot close a run of four, so the widget
         // inside stays content and only the block after it counts.
         ASSERT_EQ(d.Widgets.size(), 1u);
         EXPECT_EQ(d.Widgets[0].ID, "a");
         ASSERT_EQ(d.Loose.size(), 1u);
         EXPECT_EQ(d.Loose[0].Text, "````yaml");
       }},
      {"a fence line with an info text does not close a widget",
       "```widget\nid: a\ntype: text\nmarkdown: |\n  ```yaml\n```\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         // The yaml line is indented by just two spaces and could be a fence, but a closing fence
         // carries no info text, so it remains part of the markdown value.
         EXPECT_TRUE(d.Widgets[0].closed);
         EXPECT_TRUE(d.Widgets[0].Valid()) << d.Widgets[0].Error;
       }},
      {"an unclosed widget runs to the end", "text\n```widget\nid: a\ntype: text\nmarkdown: hi",
       [](const Dashboard& d, const std::string& note) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         EXPECT_FALSE(d.Widgets[0].closed);
         // With no closing line, bodyEnd and End both fall on the note's size, and the widget is
         // still valid.
         EXPECT_EQ(d.Widgets[0].End, note.size());
         EXPECT_EQ(d.Widgets[0].bodyEnd, note.size());
         EXPECT_TRUE(d.Widgets[0].Valid()) << d.Widgets[0].Error;
       }},
      {"a body of 65,536 bytes is decoded", "```widget\nid: big\ntype: text\nmarkdown: " + big + "\n```\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         EXPECT_EQ(d.Widgets[0].ID, "big");
         // The error concerns the markdown length, and the id was read, which proves that a body
         // right at the size limit reaches the YAML decoder.
         EXPECT_EQ(d.Widgets[0].Error, "widget \"big\": markdown is longer than 8000 characters");
       }},
      {"a body of 65,537 bytes is too large", "```widget\nid: big\ntype: text\nmarkdown: " + big + "x\n```\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         // One byte more and the YAML is not used: the id falls back to the block's position.
         EXPECT_EQ(d.Widgets[0].ID, "block-1");
         EXPECT_EQ(d.Widgets[0].Error, "widget block is too large");
       }},
      {"the 41st block", forty,
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 41u);
         EXPECT_TRUE(d.Widgets[39].Valid());
         // A block over the limit keeps its own id, though its Props stay empty.
         EXPECT_EQ(d.Widgets[40].ID, "w40");
         EXPECT_EQ(d.Widgets[40].Error, "over the limit of 40 widgets per dashboard");
         EXPECT_EQ(d.Widgets[40].Props, Json::object());
       }},
      {"a block at offset 65,536", std::string(65536 - kFront.size() - 1, 'x') + "\n" + block("late"),
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 1u);
         // Front matter, 65,511 x and a line break add up to 65,536. The next row starts its block
         // one byte earlier and is valid although it runs past that offset, so only the start is
         // measured.
         EXPECT_EQ(d.Widgets[0].Start, 65536u);
         EXPECT_EQ(d.Widgets[0].Error, "past the 64 KiB dashboard size limit");
       }},
      {"a block just before offset 65,536", std::string(65535 - kFront.size() - 1, 'x') + "\n" + block("late"),
       [](const Dashboard& d, const std::string&) { EXPECT_TRUE(d.Widgets[0].Valid()); }},
      {"id Sales", block("Sales"),
       [](const Dashboard& d, const std::string&) {
         // The capital letter makes the id invalid, so the positional one replaces it, also inside
         // the message; the type is still filled in.
         EXPECT_EQ(d.Widgets[0].ID, "block-1");
         EXPECT_EQ(d.Widgets[0].Type, "text");
         EXPECT_EQ(d.Widgets[0].Error, "widget \"block-1\": id has an invalid value \"Sales\"");
       }},
      {"duplicates after a valid and after a faulty block",
       block("x") + block("x") + block("y", "span: 0\n") + block("y") + block("block-5") + "```widget\n: :\n```\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Widgets.size(), 6u);
         EXPECT_TRUE(d.Widgets[0].Valid());
         EXPECT_EQ(d.Widgets[1].Error, "duplicate widget id \"x\"");
         // `span: 0` makes the third block faulty, yet it still claims the id y, so the fourth is
         // reported as a duplicate.
         EXPECT_NE(d.Widgets[2].Error, "");
         EXPECT_EQ(d.Widgets[3].Error, "duplicate widget id \"y\"");
         EXPECT_TRUE(d.Widgets[4].Valid());
         EXPECT_EQ(d.Widgets[5].ID, "block-6");
       }},
      {"a faulty block after a valid one with its fallback id", block("block-2") + "```widget\n[1]\n```\n",
       [](const Dashboard& d, const std::string&) {
         // The second block's fallback id equals the first block's written one. It must keep its
         // own YAML error and not be reported as a duplicate.
         EXPECT_EQ(d.Widgets[1].ID, "block-2");
         EXPECT_EQ(d.Widgets[1].Error, "widget \"block-2\": a widget block must be a YAML mapping");
       }},
      {"span 8 on 6 columns; no span takes the columns", block("a", "span: 8\nrows: 3\n") + block("b"),
       [](const Dashboard& d, const std::string&) {
         // A span wider than the board is cut to its 6 columns, and the block without a span gets
         // the full 6.
         EXPECT_EQ(d.Widgets[0].Span, 6);
         EXPECT_EQ(d.Widgets[0].Rows, 3);
         EXPECT_EQ(d.Widgets[1].Span, 6);
         EXPECT_EQ(d.Widgets[1].Rows, 1);
       }},
      {"loose text: cut at 80 bytes, a run gives one entry, Before",
       "# Head\n\n" + std::string(100, 'a') + "\n\n" + std::string(79, 'b') + "\xC3\xA9" + "tail\n\n" + block("a") +
           "one\ntwo\nthree\n" + block("b") + "end\n",
       [](const Dashboard& d, const std::string&) {
         ASSERT_EQ(d.Loose.size(), 5u);
         EXPECT_EQ(d.Loose[0].Text, "# Head");
         EXPECT_EQ(d.Loose[0].Before, 0);
         EXPECT_EQ(d.Loose[1].Text, std::string(80, 'a') + "\xE2\x80\xA6");
         // The two-byte é would take bytes 80 and 81, so the cut falls back to 79 and never leaves
         // half a character.
         EXPECT_EQ(d.Loose[2].Text, std::string(79, 'b') + "\xE2\x80\xA6");
         EXPECT_EQ(d.Loose[3].Text, "one");
         EXPECT_EQ(d.Loose[3].Line, 15);
         EXPECT_EQ(d.Loose[3].Before, 1);
         EXPECT_EQ(d.Loose[4].Text, "end");
         EXPECT_EQ(d.Loose[4].Before, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string note = "---\ntype: dashboard\ndashboard:\n  columns: 6\n---\n" + c.body;
    const std::string plain = kFront + c.body;
    // The row's name picks the front matter: a name containing "6 columns" gets the six-column
    // one. Renaming that row would change its board to 12 columns; the others need kFront for
    // their line and offset counts.
    const bool sixColumns = std::string(c.name).find("6 columns") != std::string::npos;
    const std::string text = sixColumns ? note : plain;
    c.check(*parsed(text), text);
  }
}

TEST(DashboardParse, SourcesAndProps) {
  auto d = parsed(kFront +
                  "```widget\nid: s\ntype: stat\ntitle: Steps\nunit: steps\nicon: footprints\nsource:\n"
                  "  kind: vault.fields\n  field: steps\n  query: 'tag:#health'\n  range: 7d\n"
                  "  filter:\n    - {field: steps, op: \">\", value: 0}\n  groupBy: {field: date, by: week}\n"
                  "  aggregate: sum\n  sort: [{field: key, dir: desc}]\n  limit: 5\n```\n");
  ASSERT_EQ(d->Widgets.size(), 1u);
  const Widget& w = d->Widgets[0];
  ASSERT_TRUE(w.Valid()) << w.Error;
  ASSERT_TRUE(w.Source);
  EXPECT_EQ(w.Source->Kind, "vault.fields");
  EXPECT_EQ(w.Source->Field, "steps");
  EXPECT_EQ(w.Source->Transforms.Filter.size(), 1u);
  EXPECT_EQ(w.Source->Transforms.Filter[0].Value, 0);
  EXPECT_EQ(w.Source->Transforms.GroupBy->By, "week");
  EXPECT_EQ(w.Source->Transforms.Sort[0].Dir, "desc");
  EXPECT_EQ(w.Source->Transforms.Limit, 5);
  // Only keys without a field of their own end up here; id, type, title and source must not be
  // repeated.
  EXPECT_EQ(w.Props, (Json{{"unit", "steps"}, {"icon", "footprints"}}));
}

}  // namespace
}  // namespace zz::dashboard
