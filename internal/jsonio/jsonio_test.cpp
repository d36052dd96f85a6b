/*
 * Holds the two reader backings to the same decoded values and the same fault texts, then checks
 * single-record faults, leftover members and the parser's limits. One template, readReply, does
 * the reading for both; viaSimdjson and viaJson each parse the text first and then run it inside
 * Decode, which turns a reader's thrown fault into an Error. Fault texts are compared whole, path
 * included, so a change of wording in a reader fails here.
 */
#include "internal/jsonio/jsonio.h"

#include <gtest/gtest.h>

#include <string>

namespace zz::jsonio {
namespace {

// A reply read by both backings: what it decodes to, or the fault's text.
struct Reply {
  // The defaults matter: a member absent or null leaves its field untouched, so they are what such
  // a reply decodes to.
  std::string title;
  long long count = 0;
  bool done = false;
  std::vector<std::string> tags;
  std::vector<std::string> itemNames;
  // One field for all items: a later item whose meta has a note overwrites an earlier one's.
  std::string nestedNote;
};

// R is the reader type itself, so each item's node is read by a reader of the same backing as the
// top.
template <class R>
void readReply(R& top, Reply& out) {
  top.Str("title", out.title);
  top.Int64("count", out.count);
  top.Bool("done", out.done);
  top.StrList("tags", out.tags);
  top.Each("items", [&](auto item, const std::string& at) {
    // The path becomes the reader's name in faults, which is how a bad name in the second item
    // gives "items[1].name: ...". With true, a null item reads as an empty object instead of being
    // a fault.
    R r(item, at, true);
    std::string name;
    r.Str("name", name);
    // Pushed even when the item has no name, so the list keeps one entry for each item read.
    out.itemNames.push_back(name);
    if (auto meta = r.Obj("meta")) meta->Str("note", out.nestedNote);
  });
}

// The parser must live until the reading ends, since root points into its document; the Reply owns
// its strings and can outlast both. A parse error returns at TRY, before Decode runs.
Result<Reply> viaSimdjson(const std::string& text) {
  Parser p;
  Value root = TRY(p.Parse(text));
  return Decode([&] {
    Reply out;
    Reader r(root, "");
    readReply(r, out);
    return out;
  });
}

// The reader keeps a pointer to root, so root is a named local that outlives it.
Result<Reply> viaJson(const std::string& text) {
  Json root = TRY(ParseJson(text));
  return Decode([&] {
    Reply out;
    JsonReader r(root);
    readReply(r, out);
    return out;
  });
}

TEST(StrictReader, BothBackingsReadAndRefuseAlike) {
  struct Case {
    const char* name;
    std::string text;
    std::string fault;  // empty: reads
  } cases[] = {
      {"every kind", R"({"title":"t","count":3,"done":true,"tags":["a"],"items":[{"name":"x","meta":{"note":"n"}}]})",
       ""},
      {"absent and null members", R"({"title":null,"items":[null]})", ""},
      {"a later member wins", R"({"title":"a","title":"b"})", ""},
      {"no object", R"([1])", "expected an object"},
      {"wrong scalar", R"({"title":5})", "title: expected a string"},
      {"wrong boolean", R"({"done":"yes"})", "done: expected a boolean"},
      {"fraction for an integer", R"({"count":1.5})", "count: expected an integer"},
      {"integer beyond 64 bits", R"({"count":18446744073709551615})", "count: expected an integer of 64 bits"},
      {"list with a number", R"({"tags":["a",1]})", "tags: expected a list of strings"},
      {"list that is no list", R"({"items":{}})", "items: expected a list"},
      {"item that is no object", R"({"items":[{},7]})", "items[1]: expected an object"},
      {"member of an item", R"({"items":[{},{"name":false}]})", "items[1].name: expected a string"},
      {"nested object", R"({"items":[{"meta":{"note":[]}}]})", "items[0].meta.note: expected a string"},
      {"nested that is no object", R"({"items":[{"meta":"m"}]})", "items[0].meta: expected an object"},
  };
  for (const auto& c : cases) {
    for (auto read : {viaSimdjson, viaJson}) {
      auto r = read(c.text);
      if (c.fault.empty()) {
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a good result.
        ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      } else {
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Message(), c.fault) << c.name;
      }
    }
  }
  // Taken by position: the case holding every kind of member must stay first.
  auto both = viaSimdjson(cases[0].text);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->title, "t");
  EXPECT_EQ(both->count, 3);
  EXPECT_TRUE(both->done);
  EXPECT_EQ(both->tags, std::vector<std::string>{"a"});
  EXPECT_EQ(both->itemNames, std::vector<std::string>{"x"});
  EXPECT_EQ(both->nestedNote, "n");
  auto later = viaJson(R"({"title":"a","title":"b"})");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->title, "b");
  auto nulls = viaSimdjson(R"({"title":null,"items":[null]})");
  ASSERT_TRUE(nulls);
  // The null item still counts, as one item with an empty name.
  EXPECT_EQ(nulls->itemNames, std::vector<std::string>{""});
}

TEST(StrictReader, NamedRecordsAndOwnFaults) {
  Parser p;
  // 3000000000 fits 64 bits but is past 2147483647, the largest 32-bit int, which the Int read
  // below relies on.
  Value root = *p.Parse(R"({"when":"soon","n":3000000000,"extra":1})");
  auto r = Decode([&]() -> Result<int> {
    Reader rec(root, "task");
    std::string when;
    rec.Str("when", when);
    // Fail throws, so the return after it is reached only for "now"; here the value is "soon".
    if (when != "now") rec.Fail("when", "not a time");
    return 1;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "task.when: not a time");

  auto narrow = Decode([&] {
    Reader rec(root, "task");
    int n = 0;
    rec.Int("n", n);
  });
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().Message(), "task.n: expected a 32-bit integer");

  // A Result the reading answers itself passes through as it is.
  auto own = Decode([&]() -> Result<int> { return Error("refused"); });
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().Message(), "refused");

  auto rest = Decode([&] {
    Reader rec(root, "task");
    std::string when;
    rec.Str("when", when);
    // Asking for "when" marked it as used, so only the other two members are left, in the order
    // read.
    return rec.Rest();
  });
  ASSERT_TRUE(rest);
  EXPECT_EQ(base::DumpJson(*rest), R"({"n":3000000000,"extra":1})");
}

TEST(StrictReader, ParserRefusesWhatIsNoJsonOrNestsTooDeep) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t depth;
    bool ok;
  } cases[] = {
      {"truncated", R"({"a":)", Parser::kMaxDepth, false},
      {"two values", "1 2", Parser::kMaxDepth, false},
      {"empty", "", Parser::kMaxDepth, false},
      {"within the depth", std::string(8, '[') + std::string(8, ']'), 8, true},
      {"past the depth", std::string(9, '[') + std::string(9, ']'), 8, false},
      {"past the default depth", std::string(1100, '[') + std::string(1100, ']'), Parser::kMaxDepth, false},
  };
  for (const auto& c : cases) {
    Parser p(c.depth);
    auto v = p.Parse(c.text);
    // EXPECT rather than ASSERT, so one failing case does not hide those after it.
    EXPECT_EQ(v.has_value(), c.ok) << c.name;
    if (!v) {
      EXPECT_FALSE(v.error().Message().empty()) << c.name;
    }
  }
  // A padded buffer is read in place.
  std::string buf = R"({"k":"v"})";
  // Taken before the resize, which makes size() count the padding too: 9 bytes of text in a buffer
  // of 73.
  const std::size_t len = buf.size();
  buf.resize(len + kPadding, '\0');
  Parser p;
  auto v = p.ParsePadded(buf.data(), len);
  ASSERT_TRUE(v);
  auto o = v->AsObject();
  ASSERT_TRUE(o);
  ASSERT_TRUE(o->Find("k"));
  EXPECT_EQ(o->Find("k")->String(), "v");
  EXPECT_EQ(v->Compact(), R"({"k":"v"})");
}

}  // namespace
}  // namespace zz::jsonio
