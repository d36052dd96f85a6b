/*
 * Builds Docs body JSON with running indexes, turns a body back into a short string, and gives
 * tests a fixture that joins a running fake server to a Docs client. BodyBuilder moves one index
 * through what it appends, so the order of calls fixes the positions. A test seeds the fake with a
 * built document, drives svc_, then compares what body, batches, permissionsOf or logText return.
 * Those helpers ask the fake or the log file again on each call, so they show the state at that
 * moment.
 */
#pragma once
// Test helpers for Docs writes against the fake's body simulator: bodies
// built with Docs' indexes, and a compact rendering of a body to compare.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "internal/googledocs/service.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace zz::googledocs::testing {

// The index is passed on unchecked. It counts on the scale BodyBuilder uses, where the first
// paragraph starts at 1.
inline Json insertText(int index, const std::string& text) {
  return {{"insertText", {{"location", {{"index", index}}}, {"text", text}}}};
}

// A body content list with Docs' indexes: a section break, then what is added.
class BodyBuilder {
 public:
  // text ends with its line break.
  BodyBuilder& para(const std::string& text, const std::string& style = "NORMAL_TEXT", bool bullet = false) {
    // The text goes in as one run, line break included. On a new builder para("ab\n") covers
    // indexes 1 to 4.
    return paraOf({run(text)}, style, bullet);
  }
  // before, a footnote reference, after and the line break.
  BodyBuilder& footnote(const std::string& before, const std::string& after) {
    // The id is formed before paraOf moves at_, so it carries the paragraph's start and differs
    // between footnotes of one body. On a new builder footnote("a", "b") gets "fn1"; "a" takes 1
    // to 2, the reference 2 to 3 and "b\n" 3 to 5.
    return paraOf({run(before),
                   {{"footnoteReference", {{"footnoteId", "fn" + std::to_string(at_)}}}, {"len", 1}},
                   run(after + "\n")},
                  "NORMAL_TEXT", false);
  }
  BodyBuilder& image(const std::string& objectId) {
    return paraOf({{{"inlineObjectElement", {{"inlineObjectId", objectId}}}, {"len", 1}}, run("\n")}, "NORMAL_TEXT",
                  false);
  }
  // Rows of cell texts, each cell one paragraph.
  BodyBuilder& table(const std::vector<std::vector<std::string>>& cells) {
    // The table, each row and each cell take one index for their start before any text, and the
    // table takes one more at its end. On a new builder table({{"a"}}) starts at 1, its row at 2,
    // its cell at 3, the text runs from 4 to 6, and the table ends at 7.
    const int start = at_++;
    Json rows = Json::array();
    for (const auto& r : cells) {
      Json row = {{"startIndex", at_++}, {"tableCells", Json::array()}};
      for (const auto& c : r) {
        Json cell = {{"startIndex", at_++}};
        Json content = Json::array();
        // A cell text starting with "#" holds an image first.
        if (!c.empty() && c[0] == '#') {
          // The marker itself is cut off: "#x" becomes an image of one index and then "x\n", while
          // "#" alone leaves the image and the line break.
          content.push_back(paragraphOf(
              {{{"inlineObjectElement", {{"inlineObjectId", "kix.cell"}}}, {"len", 1}}, run(c.substr(1) + "\n")},
              "NORMAL_TEXT", false));
        } else {
          // paragraphAt moves at_ but hands the paragraph back instead of appending it, so it
          // lands in the cell and not in the body's own list.
          content.push_back(paragraphAt(c + "\n", "NORMAL_TEXT", false));
        }
        cell["content"] = content;
        cell["endIndex"] = at_;
        row["tableCells"].push_back(cell);
      }
      row["endIndex"] = at_;
      rows.push_back(row);
    }
    ++at_;
    // The column count comes from the first row, so rows should have equal length. At least one
    // row is required: at(0) throws on an empty table.
    content_.push_back({{"startIndex", start},
                        {"endIndex", at_},
                        {"table", {{"rows", cells.size()}, {"columns", cells.at(0).size()}, {"tableRows", rows}}}});
    return *this;
  }
  Json content() const { return content_; }
  // A Docs resource with this body (and a list for the bullets).
  Json document(const std::string& id, const std::string& revision) const {
    return {{"documentId", id}, {"revisionId", revision}, {"body", {{"content", content_}}}, {"lists", lists()}};
  }
  // The key "L" must match the listId that paragraphOf gives a bullet paragraph.
  static Json lists() {
    return {{"L", {{"listProperties", {{"nestingLevels", Json::array({{{"glyphSymbol", "\u25cf"}}})}}}}}};
  }
  // The index at which the next element would start; it is 1 while nothing has been added.
  int end() const { return at_; }

 private:
  // As the simulator writes runs back, so that paragraphs compare equal.
  static Json run(const std::string& text) { return {{"textRun", {{"content", text}, {"textStyle", Json::object()}}}}; }

  BodyBuilder& paraOf(const std::vector<Json>& elements, const std::string& style, bool bullet) {
    content_.push_back(paragraphOf(elements, style, bullet));
    return *this;
  }
  Json paragraphAt(const std::string& text, const std::string& style, bool bullet) {
    return paragraphOf({run(text)}, style, bullet);
  }
  // Places the elements one after another from at_ and leaves at_ at the paragraph's end. Calling
  // it therefore uses up indexes, and its result must be put into the body at that point of the
  // order.
  Json paragraphOf(const std::vector<Json>& elements, const std::string& style, bool bullet) {
    const int start = at_;
    Json els = Json::array();
    for (Json e : elements) {
      int len = 1;
      if (e.contains("textRun")) {
        // Docs counts UTF-16 code units, not bytes: an emoji outside the basic plane is four bytes
        // in UTF-8 but moves the index by 2.
        len = static_cast<int>(base::UTF16Length(e["textRun"]["content"].get<std::string>()));
        // An empty run would start and end at the same index, so it is left out, as with
        // footnote("", "x").
        if (len == 0) continue;
      }
      // The helper key must not show up in the finished body. The width does not come from it:
      // whatever is not a text run counts as 1.
      e.erase("len");
      Json placed = {{"startIndex", at_}, {"endIndex", at_ + len}};
      for (auto it = e.begin(); it != e.end(); ++it) placed[it.key()] = *it;
      els.push_back(placed);
      at_ += len;
    }
    Json p = {{"elements", els}, {"paragraphStyle", {{"namedStyleType", style}}}};
    if (bullet) p["bullet"] = {{"listId", "L"}};
    return {{"startIndex", start}, {"endIndex", at_}, {"paragraph", p}};
  }

  // The section break ends at 1 and at_ starts at 1; the two values have to agree.
  Json content_ = Json::array({{{"endIndex", 1}, {"sectionBreak", Json::object()}}});
  int at_ = 1;
};

// Declared ahead because render calls it before its definition.
inline void renderContent(const Json& content, std::string& out);

// Paragraph texts as they stand ("^" a footnote, "#" an image), a table as
// "[a|b/c|d]" with each cell's final line break left out.
inline std::string render(const Json& content) {
  std::string out;
  renderContent(content, out);
  return out;
}

inline void renderContent(const Json& content, std::string& out) {
  // Elements that are neither paragraph nor table, such as the leading section break, add nothing
  // to the text.
  for (const auto& el : content) {
    if (el.contains("paragraph")) {
      for (const auto& e : el["paragraph"].value("elements", Json::array())) {
        if (e.contains("textRun")) out += e["textRun"].value("content", "");
        if (e.contains("footnoteReference")) out += "^";
        if (e.contains("inlineObjectElement")) out += "#";
      }
    } else if (el.contains("table")) {
      out += "[";
      bool firstRow = true;
      for (const auto& r : el["table"].value("tableRows", Json::array())) {
        if (!firstRow) out += "/";
        firstRow = false;
        bool firstCell = true;
        for (const auto& c : r.value("tableCells", Json::array())) {
          if (!firstCell) out += "|";
          firstCell = false;
          std::string cell;
          renderContent(c.value("content", Json::array()), cell);
          // Just one break goes, so a cell with the paragraphs "a" and "b" still shows the break
          // between them.
          if (!cell.empty() && cell.back() == '\n') cell.pop_back();
          out += cell;
        }
      }
      out += "]";
    }
  }
}

// A Docs client against a running fake.
class DocsFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to run first, since the token and both base URLs below are taken from it.
    ASSERT_TRUE(fake_.Start());
    logFile_ = std::tmpfile();
    svc_ = std::make_shared<Service>(std::make_shared<googlehttp::testing::BearerProvider>(fake_.GrantToken()),
                                     fake_.BaseURL() + "/v1", fake_.BaseURL() + "/drive/v3",
                                     std::make_shared<applog::Logger>(std::vector<int>{fileno(logFile_)}));
  }
  void TearDown() override { std::fclose(logFile_); }
  // A failed assertion returns from this helper only; the calling test is marked as failed but
  // goes on.
  void seed(const Json& state) { ASSERT_TRUE(fake_.Seed(state)); }
  Json document(const std::string& id) const {
    const Json state = fake_.State();
    for (const auto& d : state["documents"]) {
      if (d["documentId"] == id) return d;
    }
    return nullptr;
  }
  // The rendered body of the document, or of one of its tabs.
  std::string body(const std::string& id, const std::string& tabId = "") const {
    Json d = document(id);
    if (tabId.empty()) return render(d["body"]["content"]);
    for (const auto& t : d["tabs"]) {
      if (t["tabProperties"]["tabId"] == tabId) return render(t["documentTab"]["body"]["content"]);
    }
    // This text matches no real body, so a comparison fails and names the tab.
    return "<no tab " + tabId + ">";
  }
  Json batches() const { return fake_.State().value("batchUpdates", Json::array()); }
  // Drive files: the uploads folder and "pic", a picture in it readable by anyone.
  static Json anyoneReader() { return {{"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "reader"}}; }
  // The folder has the name, type and parent that rootFolderQuery asks for, so the service finds
  // it, and "pic" names its id as parent.
  static Json uploadedPicture() {
    return Json::array({{{"id", "up"},
                         {"name", "Zarovarazuvu Uploads"},
                         {"mimeType", "application/vnd.google-apps.folder"},
                         {"parents", {"root"}}},
                        {{"id", "pic"}, {"name", "p.png"}, {"parents", {"up"}}, {"permissions", {anyoneReader()}}}});
  }
  // Null means there is no such file, an empty array that the file has no permissions left.
  Json permissionsOf(const std::string& id) const {
    const Json state = fake_.State();
    for (const auto& f : state["files"]) {
      if (f["id"] == id) return f.value("permissions", Json::array());
    }
    return nullptr;
  }
  std::string logText() const {
    std::string out;
    char buf[4096];
    // pread takes its own offset and leaves the file position alone, so reading the log midway
    // does not disturb later writes.
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fileno(logFile_), buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }

  Context ctx_ = Context::Background();
  fake_google::FakeGoogle fake_;
  std::FILE* logFile_ = nullptr;
  // Declared after fake_, so this reference is released before the fake is destroyed.
  std::shared_ptr<Service> svc_;
};

}  // namespace zz::googledocs::testing
