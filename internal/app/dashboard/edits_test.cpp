// The in-place edit operations, the checklist tick and the assistant's
// proposals.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "internal/app/dashboard/dashboards_test_support.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/tick.h"

namespace zz::app {
namespace {

using namespace dashtest;

// Builds the YAML of a small valid stat widget; the tests vary nothing but its id.
std::string stat(const std::string& id) {
  return "id: " + id + "\ntype: stat\nsource:\n  kind: vault.notes\n  aggregate: count";
}

// Uses one board for the id check, the edit that changes nothing, the block size limit and one
// real layout change, in that order, so the event count is still zero until the last step.
TEST(DashboardEdits, ChecksAndNoOpEdits) {
  Fixture f;
  const std::string note = board({stat("a"), stat("b")});
  f.write("d.md", note);
  const std::string idError = "widget ids must match ^[a-z0-9-]{1,40}$";
  EXPECT_EQ(f.api.DashboardRemoveWidget("d.md", "Bad_ID").error().Message(), idError);
  // 41 characters, one more than the pattern allows.
  EXPECT_EQ(f.api.DashboardSetWidgetLayout("d.md", std::string(41, 'a'), 4, 1).error().Message(), idError);
  // One bad id is enough to refuse the whole list, even after a good one.
  EXPECT_EQ(f.api.DashboardReorderWidgets("d.md", {"a", ""}).error().Message(), idError);
  // An empty list passes the check and reaches the edit.
  if (auto empty = f.api.DashboardReorderWidgets("d.md", {}); !empty) {
    EXPECT_NE(empty.error().Message(), idError);
  }
  // Same order again: nothing written, nothing sent.
  ASSERT_TRUE(f.api.DashboardReorderWidgets("d.md", {"a", "b"}));
  // The note must match byte for byte, which also shows that reordering to the present order does
  // not reformat it.
  EXPECT_EQ(f.read("d.md"), note);
  EXPECT_EQ(f.updates(), 0u);

  const std::string head = "id: big\ntype: text\nmarkdown: \"";
  // Gives a block of exactly the asked size: the head, then size minus head minus one filler
  // characters, then the closing quote. The size must be larger than the head, or the unsigned
  // subtraction wraps.
  auto block = [&](std::size_t size) { return head + std::string(size - head.size() - 1, 'x') + "\""; };
  // The note does not exist, so getting the size error here proves that the limit is tested before
  // any read.
  auto over = f.api.DashboardUpsertWidget("missing.md", block(65537));
  EXPECT_EQ(over.error().Message(), "invalid widget: widget block is too large");
  // The longer message must not hide the error's identity; callers can still match it with Is.
  EXPECT_TRUE(over.error().Is(dashboard::ErrInvalidWidget));
  // At the limit the edit runs (and the note is read: this one is missing).
  EXPECT_NE(f.api.DashboardUpsertWidget("missing.md", block(65536)).error().Message(),
            "invalid widget: widget block is too large");

  ASSERT_TRUE(f.api.DashboardSetWidgetLayout("d.md", "b", 6, 2));
  auto d = dashboard::Parse(f.read("d.md"));
  // Index 1 is widget b, which the layout call named.
  EXPECT_EQ((*d)->Widgets[1].Span, 6);
  EXPECT_EQ((*d)->Widgets[1].Rows, 2);
  // The caller passed a relative path, but the event carries the absolute one.
  EXPECT_EQ(f.events->named("dashboard-updated").at(0).second, f.abs("d.md").string());
}

// The cases run from refusals to a real tick. The same hash serves all of them, which works
// because nothing before the last call changes the note.
TEST(DashboardEdits, TickTable) {
  Fixture f;
  const std::string text = "---\ntitle: T\n---\n- [ ] one\n- [x] two\n";
  f.write("n.md", text);
  f.write("n.txt", "- [ ] one\n");
  const std::string hash = dashboard::ContentHash(text);
  EXPECT_EQ(f.api.DashboardSetChecklistItem("n.txt", hash, 1, "- [ ] one", true).error().Message(),
            "checklist items can only be ticked in a Markdown note");
  // A hash that does not match is refused even though the line number and the expected text are
  // right.
  auto stale = f.api.DashboardSetChecklistItem("n.md", std::string(64, '0'), 1, "- [ ] one", true);
  EXPECT_TRUE(stale.error().Is(dashboard::ErrNoteChanged));
  EXPECT_EQ(f.read("n.md"), text);
  // Already ticked: nothing written.
  ASSERT_TRUE(f.api.DashboardSetChecklistItem("n.md", hash, 2, "- [x] two", true));
  EXPECT_EQ(f.updates(), 0u);
  ASSERT_TRUE(f.api.DashboardSetChecklistItem("n.md", hash, 1, "- [ ] one", true));
  // The front matter and the second task must come through untouched, since the tick replaces the
  // body alone.
  EXPECT_EQ(f.read("n.md"), "---\ntitle: T\n---\n- [x] one\n- [x] two\n");
  EXPECT_EQ(f.events->lines(), std::vector<std::string>{"dashboard-updated [\"\"]"});
}

// The fixture is built with its runtime not ready, so the tick has to succeed on disk while its
// event is dropped.
TEST(DashboardEdits, TickBeforeTheRuntimeIsReadySendsNothingAndKeepsArmor) {
  Fixture f(false);
  const std::string text = "- [ ] secret\n";
  f.write("e.md", FakeCrypto::seal(text));
  f.files.SetPassphrase("pw");
  // The hash is taken from the plain text, not from the sealed bytes on disk, because the
  // operation hashes what ReadFile returns after decryption.
  ASSERT_TRUE(f.api.DashboardSetChecklistItem("e.md", dashboard::ContentHash(text), 1, "- [ ] secret", true));
  // The ticked note must be sealed again; a plain write here would leave the secret readable.
  EXPECT_EQ(f.read("e.md"), FakeCrypto::seal("- [x] secret\n"));
  EXPECT_EQ(f.updates(), 0u);
}

// Eight threads each change their own widget 50 times in one shared note. If two edits overlapped,
// one would write back an old copy of the other's widget, and a final value would be off.
TEST(DashboardEdits, ConcurrentEditsOfOneNoteKeepEveryChange) {
  Fixture f;
  std::vector<std::string> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(stat("w" + std::to_string(i)));
  f.write("d.md", board(blocks));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&f, t] {
      for (int k = 1; k <= 50; ++k) {
        // Spans stay within 1 to 12 and rows within 1 to 3. The thread number shifts the span, so
        // neighbouring widgets end with different values.
        ASSERT_TRUE(f.api.DashboardSetWidgetLayout("d.md", "w" + std::to_string(t), 1 + (k + t) % 12, 1 + k % 3));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto d = dashboard::Parse(f.read("d.md"));
  ASSERT_TRUE(d);
  for (int t = 0; t < 8; ++t) {
    // The last pass has k = 50: thread 0 ends at 1 + 50 % 12 = 3 and thread 7 at 1 + 57 % 12 = 10.
    // Rows end at 1 + 50 % 3 = 3 for all of them.
    EXPECT_EQ((*d)->Widgets[static_cast<std::size_t>(t)].Span, 1 + (50 + t) % 12) << t;
    EXPECT_EQ((*d)->Widgets[static_cast<std::size_t>(t)].Rows, 1 + 50 % 3) << t;
  }
}

// Either order is legal. If the tick goes first, the layout edit reads the ticked text and keeps
// it; if the layout goes first, the tick's hash is stale and it must be refused. The new span has
// to be there in both cases.
TEST(DashboardEdits, TickRacingALayoutEditLosesNothing) {
  int ticked = 0;
  for (int round = 0; round < 20; ++round) {
    Fixture f;
    const std::string text = board({stat("a"), "id: notes\ntype: text\nmarkdown: |\n  - [ ] task"});
    f.write("d.md", text);
    // The search starts at offset 4 to pass over the opening fence, finds the closing one and
    // steps past it, which leaves the body.
    const std::string body = text.substr(text.find("---\n", 4) + 4);
    int line = 1;
    // The line number is one plus the newlines that come before the task in the body.
    for (std::size_t i = 0; i < body.find("  - [ ] task"); ++i) line += body[i] == '\n';
    std::thread layout([&] { ASSERT_TRUE(f.api.DashboardSetWidgetLayout("d.md", "a", 5, 2)); });
    auto tick = f.api.DashboardSetChecklistItem("d.md", dashboard::ContentHash(text), line, "  - [ ] task", true);
    layout.join();
    const std::string after = f.read("d.md");
    EXPECT_EQ((*dashboard::Parse(after))->Widgets[0].Span, 5);
    if (tick) {
      ++ticked;
      EXPECT_NE(after.find("  - [x] task"), std::string::npos);
    } else {
      EXPECT_TRUE(tick.error().Is(dashboard::ErrNoteChanged)) << tick.error().Message();
    }
  }
  // Records how many rounds the tick won without asserting on it, because thread scheduling
  // decides that.
  RecordProperty("ticked", ticked);
}

// Walks through the size limit, the content checks, edits against an anchor and the creation of
// new boards. The files left by one step are the starting point of the next, so the order matters.
TEST(DashboardProposals, Table) {
  Fixture f;
  const std::string current = board({stat("a")});
  f.write("Boards/d.md", current);
  const std::string proposed = board({stat("a"), stat("b")});

  // Padded with more newlines than needed and then cut to exactly 1048576 bytes, the largest size
  // allowed. The error there may be any other one, but not the size.
  std::string big = board({}) + std::string(1 << 20, '\n');
  big.resize(1 << 20);
  EXPECT_EQ(f.api.validateDashboardProposalMarkdown(big).error().Message().find("too large"), std::string::npos);
  big += "\n";
  EXPECT_EQ(f.api.validateDashboardProposalMarkdown(big).error().Message(),
            "proposed dashboard is too large (1048577 bytes, limit 1048576)");
  EXPECT_EQ(f.api.DashboardApplyProposal("", "# plain", "").error().Message(), "note is not a dashboard");
  // Only the start of the message is compared, which pins the widget's id and leaves the parser's
  // wording free.
  EXPECT_EQ(f.api.DashboardApplyProposal("", board({"id: x\ntype: nope"}), "")
                .error()
                .Message()
                .rfind("proposed widget \"x\": ", 0),
            0u);

  // A change against a different anchor writes nothing.
  auto changed = f.api.DashboardApplyProposal("Boards/d.md", proposed, current + "\n");
  EXPECT_EQ(changed.error().Message(),
            "this dashboard has changed since the edit was proposed -- ask the assistant to propose it again against "
            "the current content");
  EXPECT_EQ(f.read("Boards/d.md"), current);
  // Anchor, proposal and note all equal: success without a write or event.
  EXPECT_EQ(*f.api.DashboardApplyProposal("Boards/d.md", current, current), f.abs("Boards/d.md").string());
  EXPECT_EQ(f.updates(), 0u);
  // A blank path is no error for a new board, but an edit with an anchor has to name its note.
  EXPECT_EQ(f.api.DashboardApplyProposal(" ", proposed, current).error().Message(),
            "an edit needs the path of the dashboard it changes");
  f.write("Boards/enc.md", FakeCrypto::seal(current));
  // The sealed content equals the anchor, yet the note is still refused, so this is not the check
  // for changed content.
  EXPECT_TRUE(f.api.DashboardApplyProposal("Boards/enc.md", proposed, current).error().Is(ErrEncryptedNoteRefused));
  ASSERT_TRUE(f.api.DashboardApplyProposal("Boards/d.md", proposed, current));
  EXPECT_EQ(f.read("Boards/d.md"), proposed);

  // New dashboards.
  EXPECT_EQ(f.api.DashboardApplyProposal("Boards/d.md", proposed, "").error().Message().find("already exists") !=
                std::string::npos,
            true);
  EXPECT_EQ(*f.api.DashboardApplyProposal("", proposed, ""), f.abs("Dashboards/Board.md").string());
  // The same proposal again gets the next free number instead of overwriting the first board.
  EXPECT_EQ(*f.api.DashboardApplyProposal("", proposed, ""), f.abs("Dashboards/Board 2.md").string());
  // After C++ and YAML unescaping the title is a/b:c\d. The slash, the colon and the backslash
  // each become a dash in the file name.
  const std::string odd = "---\ntype: dashboard\ntitle: \"a/b:c\\\\d\"\n---\n";
  EXPECT_EQ(*f.api.DashboardApplyProposal("", odd, ""), f.abs("Dashboards/a-b-c-d.md").string());
  // A title of spaces gives no usable name, so the fallback name is used, with the same numbering
  // on a clash.
  const std::string blank = "---\ntype: dashboard\ntitle: \"  \"\n---\n";
  EXPECT_EQ(*f.api.DashboardApplyProposal("", blank, ""), f.abs("Dashboards/Dashboard.md").string());
  EXPECT_EQ(*f.api.DashboardApplyProposal("", blank, ""), f.abs("Dashboards/Dashboard 2.md").string());
  // A path given by the caller is kept as written: the missing folder is created, and the
  // extension is matched without regard to case.
  EXPECT_EQ(*f.api.DashboardApplyProposal("New/X.MD", blank, ""), f.abs("New/X.MD").string());
  EXPECT_EQ(f.api.DashboardApplyProposal("New/x.txt", blank, "").error().Message(), "a dashboard note must end in .md");
  EXPECT_EQ(f.api.DashboardApplyProposal(".zedizedu/x.md", blank, "").error().Message(),
            "path is inside a protected vault directory (.keys or .zedizedu)");
  // The last event is still the one for X.MD, so the two refused paths after it sent nothing.
  EXPECT_EQ(f.events->named("dashboard-updated").back().second, f.abs("New/X.MD").string());
}

// The write fails after a name has been picked; the caller must see the write's own error and find
// no empty file that would block the name next time.
TEST(DashboardProposals, AHalfCreatedFileIsRemoved) {
  Fixture f;
  f.failWrites();
  EXPECT_EQ(f.api.DashboardApplyProposal("", board({}), "").error().Message(), "disk full");
  EXPECT_FALSE(fs::exists(f.abs("Dashboards/Board.md")));
  EXPECT_EQ(f.updates(), 0u);
}

// The limit is inclusive: 1 << 20 bytes are returned whole, and one byte more is an error rather
// than a shortened text.
TEST(ReadDashboardNoteCapped, WholeTextOrAnError) {
  Fixture f;
  f.write("fits.md", std::string(1 << 20, 'a'));
  f.write("over.md", std::string((1 << 20) + 1, 'a'));
  f.write("enc.md", FakeCrypto::seal("plain text"));
  EXPECT_EQ(f.api.readDashboardNoteCapped(f.abs("fits.md"))->size(), std::size_t{1} << 20);
  EXPECT_EQ(f.api.readDashboardNoteCapped(f.abs("over.md")).error().Message(),
            "note is too large to patch (1048577 bytes, limit 1048576)");
  // Without the passphrase the sealed note gives the locked error instead of its armored bytes.
  EXPECT_TRUE(f.api.readDashboardNoteCapped(f.abs("enc.md")).error().Is(vault::ErrVaultLocked));
  f.files.SetPassphrase("pw");
  EXPECT_EQ(*f.api.readDashboardNoteCapped(f.abs("enc.md")), "plain text");
  // Opening a pipe for reading normally waits for a writer, and there is none here. The call has
  // to return an error instead of hanging.
  ASSERT_EQ(::mkfifo(f.abs("fifo.md").c_str(), 0600), 0);
  EXPECT_FALSE(f.api.readDashboardNoteCapped(f.abs("fifo.md")));
}

}  // namespace
}  // namespace zz::app
