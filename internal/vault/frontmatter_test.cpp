/*
 * Exercises the front matter code from text to map and back. Tables of small notes pin how the
 * block is cut out, which map it reads as, and the exact bytes or refusal message a splice gives.
 * Expected maps and updates are written as JSON objects and turned into key maps by one helper, so
 * text and number are told apart by their JSON type. A seeded random run then feeds mutated notes
 * through parse, splice and parse again, and compares the result with the map that went in.
 */
#include "internal/vault/frontmatter.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zz::vault {
namespace {

// Turns a JSON object into a key map, keeping each value's JSON type. The type matters to the
// comparisons: {"n":"5"} gives the text 5, which is what a top-level `n: 5` reads as, while
// {"n":5} would give a number and not match.
FrontMatter fm(const char* json) {
  FrontMatter out;
  const Json j = Json::parse(json);
  for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = it.value();
  return out;
}

// The block starts right after the third hyphen, so it keeps the opening line's own break:
// "---\na: 1\n---\n" yields "\na: 1\n". For the same reason a fourth hyphen and whatever follows
// it land in the block, as "-x\na: 1\n".
TEST(FrontMatterSplit, FindsTheBlock) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    std::string block, body;
  };
  const Case cases[] = {
      {"plain", "---\na: 1\n---\nbody\n", true, "\na: 1\n", "body\n"},
      {"blank lines first", "\n \r\n---\na: 1\n---\nb", true, "\na: 1\n", "b"},
      {"closing is last line", "---\na: 1\n---", true, "\na: 1\n", ""},
      {"closing with trailing blanks", "---\na: 1\n---  \t\r\nb", true, "\na: 1\n", "b"},
      {"four hyphens open", "----x\na: 1\n---\n", true, "-x\na: 1\n", ""},
      {"indented closing does not close", "---\na: 1\n ---\n", false, "", ""},
      {"no closing", "---\na: 1\n", false, "", ""},
      {"byte-order mark", "\xEF\xBB\xBF---\na: 1\n---\n", true, "\na: 1\n", ""},
      {"byte-order mark and blank lines", "\xEF\xBB\xBF\r\n---\r\na: 1\r\n---\r\nb", true, "\r\na: 1\r\n", "b"},
      {"adjacent hyphen lines", "---\n---\nbody", true, "\n", "body"},
      {"text first", "hello\n---\na: 1\n---\n", false, "", ""},
  };
  for (const Case& c : cases) {
    FrontMatterSplit s = splitFrontMatter(c.text);
    EXPECT_EQ(s.found, c.found) << c.name;
    // The empty block and body in the not-found rows are only fillers, so they are not compared.
    if (!c.found) continue;
    EXPECT_EQ(s.block, c.block) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    // Opening, block and closing must join up to the input with no gap or overlap, since a rewrite
    // puts new entries between untouched pieces. The body is left out of the sum because it is
    // already the tail of the closing part.
    EXPECT_EQ(std::string(s.opening) + std::string(s.block) + std::string(s.closing), c.text) << c.name;
  }
}

// Covers both ways of reading: through the YAML parser, and line by line when the parser rejects
// the block. In the second way, `title: Re: x` splits at its first colon, quotes around a key
// remain part of the key, and lines with an empty key or no colon are dropped.
TEST(FrontMatterRead, KeyMaps) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // JSON object
  };
  // Two groups of rows need care. YAML takes `- #b` as an empty item plus a comment, yet the
  // hashed text is recovered: tags drop the blank and give ["#b"], while sensitivity keeps it and
  // gives ["","#health"]. In the alias bomb, a holds 10 texts, b 100 and c 1,000, so the 11
  // aliases in d expand to 11,000, over the 10,000 node cap, and the block is read line by line
  // with the aliases left as text.
  const Case cases[] = {
      {"scalars stay texts", "---\nn: 5\nb: true\nd: 2024-01-02\ne:\nq: 'x'\n---\n",
       R"({"n":"5","b":"true","d":"2024-01-02","e":"","q":"x"})"},
      {"tags as comma text", "---\ntags: a, 'b' ,, c\n---\n", R"({"tags":["a","b","c"]})"},
      {"tags as flow list", "---\ntags: [a, \"b\", c]\n---\n", R"({"tags":["a","b","c"]})"},
      {"tags block list drops blanks", "---\ntags:\n  - a\n  - ' '\n  - b\n---\n", R"({"tags":["a","b"]})"},
      {"tags empty", "---\ntags:\n---\n", R"({"tags":[]})"},
      {"after a byte-order mark", "\xEF\xBB\xBF---\ntitle: x\nsensitivity: health\n---\n",
       R"({"title":"x","sensitivity":"health"})"},
      {"hashed tags read as written", "---\ntags:\n  - a\n  - #b # c\n  # - d\n---\n", R"({"tags":["a","#b"]})"},
      {"a hashed tag after the key", "---\ntags: #b\n---\n", R"({"tags":["#b"]})"},
      {"a hashed sensitivity item", "---\nsensitivity:\n  - #health\n---\n", R"({"sensitivity":["","#health"]})"},
      {"Tags is not tags", "---\nTags: a, b\n---\n", R"({"Tags":"a, b"})"},
      {"nested values are generic", "---\nm:\n  a: 1\n  b: [x, {c: true}]\nl: [1, [2]]\n---\n",
       R"({"m":{"a":1,"b":["x",{"c":true}]},"l":[1,[2]]})"},
      {"alias expands", "---\nbase: &b {x: 1}\ncopy: *b\n---\n", R"({"base":{"x":1},"copy":{"x":1}})"},
      {"duplicate key keeps last", "---\na: 1\na: 2\n---\n", R"({"a":"2"})"},
      {"flow mapping", "---\n{a: 1, tags: [x]}\n---\n", R"({"a":"1","tags":["x"]})"},
      {"invalid YAML falls back line-wise", "---\ntitle: Re: x\ntags: [a, 'b']\n\"q\": \"v\"\n: skip\nnocolon\n---\n",
       R"({"title":"Re: x","tags":["a","b"],"\"q\"":"v"})"},
      {"a list reads as nothing", "---\n- a\n- b\n---\n", R"({})"},
      {"empty block", "---\n\n---\n", R"({})"},
      {"only a comment", "---\n# note\n---\n", R"({})"},
      {"alias bomb falls back",
       "---\na: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n---\n",
       R"({"a":"&a [x, x, x, x, x, x, x, x, x, x]","b":"&b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]",
           "c":"&c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]","d":"[*c, *c, *c, *c, *c, *c, *c, *c, *c, *c, *c]"})"},
  };
  for (const Case& c : cases) {
    ParsedNote p = ParseFrontMatter(c.text);
    // Compares whole maps, so an unexpected extra key fails just as a missing one does.
    EXPECT_EQ(p.frontMatter, fm(c.want)) << c.name;
  }
  ParsedNote none = ParseFrontMatter("just text\n");
  EXPECT_TRUE(none.frontMatter.empty());
  EXPECT_EQ(none.body, "just text\n");
  EXPECT_EQ(ParseFrontMatter("\xEF\xBB\xBFjust text\n").body, "just text\n");
}

// A boolean or null equals the text it is written as, which lets an update of true over `pinned:
// true` count as unchanged and keep the user's bytes. A number does not equal its text, and the
// order of a list counts.
TEST(FrontMatterRead, ValuesEquality) {
  EXPECT_TRUE(frontMatterValuesEqual(true, "true"));
  EXPECT_TRUE(frontMatterValuesEqual(nullptr, ""));
  EXPECT_TRUE(frontMatterValuesEqual(Json::array(), Json::array()));
  EXPECT_FALSE(frontMatterValuesEqual(5, "5"));
  EXPECT_FALSE(frontMatterValuesEqual(Json::parse(R"(["a","b"])"), Json::parse(R"(["b","a"])")));
}

struct SpliceCase {
  const char* name;
  std::string text;
  const char* updates;              // JSON object
  std::optional<std::string> body;  // none: the note's own body
  std::string want;                 // expected text; empty when an error is expected
  // A non-empty value selects the error branch of the test, and `want` is then not looked at.
  const char* wantError = "";       // part of the message; such errors are lossy-rewrite refusals
};

// Compares complete output, so a lost comment, carriage return or byte-order mark shows up as a
// failure, as does an entry rewritten without need.
TEST(FrontMatterSplice, ByteExactOutput) {
  const std::string bomNote = "\xEF\xBB\xBF---\na: 1\n---\nbody";
  // Patterns behind the expected texts: new keys come out in map order, so updates d and c are
  // appended as c, then d. A text that would read as another type is quoted, so "2" becomes `b:
  // "2"` while "v" stays plain. With `a: 1`, `b: 2`, `a: 3`, changing a touches only the third
  // line, the one the reader takes its value from.
  const SpliceCase cases[] = {
      {"only the changed entry is rewritten; comments stay",
       "---\ntitle: A  # main\ntags: [x]\n# keep me\nsummary: s\n---\nbody\n",
       R"({"title":"A","tags":["a","b"],"summary":"s"})", std::nullopt,
       "---\ntitle: A  # main\ntags: [a, b]\n# keep me\nsummary: s\n---\nbody\n"},
      {"a comment on the rewritten line goes", "---\na: 1 # gone\nb: 2\n---\n", R"({"a":"x"})", std::nullopt,
       "---\na: x\nb: 2\n---\n"},
      {"CRLF: rewritten and new entries end in CRLF as well",
       "---\r\ntitle: A\r\ntags: [x]\r\n# c\r\nz: 1\r\n---\r\nbody\r\n", R"({"tags":["a"],"new":"v"})", std::nullopt,
       "---\r\ntitle: A\r\ntags: [a]\r\n# c\r\nz: 1\r\nnew: v\r\n---\r\nbody\r\n"},
      {"CRLF: a new block in a note without one", "text\r\nmore\r\n", R"({"tags":["a"],"m":{"k":"v"}})", std::nullopt,
       "---\r\nm:\r\n  k: v\r\ntags: [a]\r\n---\r\ntext\r\nmore\r\n"},
      {"CRLF: closing line keeps its CR when the body changes", "---\r\na: 1\r\n---\r\nold\r\n", R"({})",
       std::string("new"), "---\r\na: 1\r\n---\r\nnew"},
      {"flow mapping unchanged is identical", "---\n{a: 1, tags: [x]}\n---\nb", R"({"a":"1","tags":["x"]})",
       std::nullopt, "---\n{a: 1, tags: [x]}\n---\nb"},
      {"flow mapping changed is refused", "---\n{a: 1, tags: [x]}\n---\nb", R"({"a":"2"})", std::nullopt, "",
       "frontmatter uses a compact layout this rewrite cannot preserve; refusing a lossy rewrite"},
      {"unquoted colon value repaired and kept quoted", "---\ntitle: Re: x\ntags: [a]\n---\n", R"({"tags":["b"]})",
       std::nullopt, "---\ntitle: \"Re: x\"\ntags: [b]\n---\n"},
      {"repair is written back without changes", "---\ntitle: a \"b\": c\\d  \n---\n", R"({})", std::nullopt,
       "---\ntitle: \"a \\\"b\\\": c\\\\d\"\n---\n"},
      {"equal updates give identical bytes", "---\npinned: true\ntags: [a, b]\ne:\n---\nx",
       R"({"pinned":true,"tags":["a","b"],"e":null})", std::nullopt, "---\npinned: true\ntags: [a, b]\ne:\n---\nx"},
      {"comma text tags equal to the list", "---\ntags: a, b\n---\n", R"({"tags":["a","b"]})", std::nullopt,
       "---\ntags: a, b\n---\n"},
      {"duplicate key: only the last occurrence", "---\na: 1\nb: 2\na: 3\n---\n", R"({"a":"four"})", std::nullopt,
       "---\na: 1\nb: 2\na: four\n---\n"},
      {"byte-order mark: its block is edited and the mark stays first", bomNote, R"({"x":"v"})", std::nullopt,
       "\xEF\xBB\xBF---\na: 1\nx: v\n---\nbody"},
      {"byte-order mark: a new block goes after it", "\xEF\xBB\xBFtext", R"({"x":"v"})", std::nullopt,
       "\xEF\xBB\xBF---\nx: v\n---\ntext"},
      {"adjacent hyphen lines: keys after the opening line feed", "---\n---\n", R"({"k":"v"})", std::nullopt,
       "---\nk: v\n---\n"},
      {"no front matter, no updates: the body", "text", R"({})", std::string("text"), "text"},
      {"no front matter: sorted new block", "text", R"({"b":"2","a":["x y","z"]})", std::string("text"),
       "---\na: [x y, z]\nb: \"2\"\n---\ntext"},
      {"indented mapping: new keys indented", "---\n  a: 1\n  b: 2\n---\n", R"({"d":"x","c":true})", std::nullopt,
       "---\n  a: 1\n  b: 2\n  c: true\n  d: x\n---\n"},
      {"nested value rewritten, comment after it kept", "---\nmeta:\n  a: 1\n  # c\n\nnext: x\n---\n",
       R"({"meta":{"a":2,"b":["p"]}})", std::nullopt, "---\nmeta:\n  a: 2\n  b:\n    - p\n  # c\n\nnext: x\n---\n"},
      {"values that need quotes", "---\na: x\n---\n", R"({"a":"Re: y","b":"#c","t":["x, y","ok"]})", std::nullopt,
       "---\na: \"Re: y\"\nb: \"#c\"\nt: [\"x, y\", ok]\n---\n"},
      {"closing line without a line feed and a new body", "---\na: 1\n---", R"({})", std::string("B"),
       "---\na: 1\n---\nB"},
      {"a list block is refused", "---\n- a\n---\n", R"({"a":"1"})", std::nullopt, "",
       "frontmatter is not valid YAML; refusing a lossy rewrite: frontmatter is not a YAML mapping"},
      {"an alias bomb is refused",
       "---\na: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n---\n",
       R"({"e":"1"})", std::nullopt, "", "frontmatter is not valid YAML; refusing a lossy rewrite: yaml: more than"},
      {"rewriting an anchored entry that an alias needs is refused", "---\na: &x [1]\nb: *x\n---\n", R"({"a":["2"]})",
       std::nullopt, "", "frontmatter rewrite did not read back as valid YAML"},
      {"an anchored entry left alone", "---\na: &x [1]\nb: *x\nc: 1\n---\n", R"({"c":"2"})", std::nullopt,
       "---\na: &x [1]\nb: *x\nc: \"2\"\n---\n"},
      {"a second document is refused", "---\na: 1\n...\nb: 2\n---\n", R"({"a":"2"})", std::nullopt, "",
       "frontmatter holds more than one YAML document; refusing a lossy rewrite"},
      {"a second document unchanged", "---\na: 1\n...\nb: 2\n---\n", R"({"a":"1"})", std::nullopt,
       "---\na: 1\n...\nb: 2\n---\n"},
      {"blank tags are written but read as nothing", "---\nm:\n  k: v\ntags: [a]\n---\n", R"({"tags":["b"," "]})",
       std::nullopt, "---\nm:\n  k: v\ntags: [b, \" \"]\n---\n"},
      {"two keys on one line in a nested flow is fine", "---\na: {x: 1, y: 2}\nb: 1\n---\n", R"({"b":"2"})",
       std::nullopt, "---\na: {x: 1, y: 2}\nb: \"2\"\n---\n"},
  };
  for (const SpliceCase& c : cases) {
    ParsedNote p = ParseFrontMatter(c.text);
    // Without a body of its own, a case reuses the parsed one. That body has lost any byte-order
    // mark, so the mark in the expected text has to come from the splice itself.
    std::string body = c.body ? *c.body : p.body;
    auto got = spliceFrontMatter(c.text, fm(c.updates), body);
    if (*c.wantError) {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      // The sentinel must be recognisable beneath the added detail, because callers tell a refusal
      // by it and not by the wording. The message is searched for a part only, since parser detail
      // may follow.
      EXPECT_TRUE(got.error().Is(ErrLossyRewrite)) << c.name;
      EXPECT_NE(got.error().Message().find(c.wantError), std::string::npos) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The same note is first spliced with no updates and succeeds, so the later failure can only come
// from the value.
TEST(FrontMatterSplice, UnwritableValueIsAnError) {
  auto got = spliceFrontMatter("---\na: 1\n---\n", fm(R"({})"), "");
  ASSERT_TRUE(got);
  FrontMatter bad;
  // The byte 0xFF occurs in no valid UTF-8 text. The space after it also ends the hex escape;
  // directly followed by the b of "byte", the escape would run on, as b is a hex digit.
  bad["k"] = std::string("bad \xff byte");
  auto r = spliceFrontMatter("---\na: 1\n---\n", bad, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "cannot serialize frontmatter key \"k\": text is not valid UTF-8");
}

// The update names only tags, but the disk text gained a summary after the caller's read, so the
// splice is refused instead of merged.
TEST(FrontMatterSplice, RefusesWhenTheNoteChangedSinceItWasRead) {
  const std::string read = "---\ntags: [a]\n---\nbody\n";
  const std::string onDisk = "---\ntags: [a]\nsummary: added meanwhile\n---\nbody\n";
  auto stale = spliceAgainstDisk(onDisk, read, fm(R"({"tags":["b"]})"), "body\n");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(ErrNoteChangedOnDisk));
  // Control case: with the caller's text equal to the disk text, the same update goes through and
  // the summary survives.
  auto fresh = spliceAgainstDisk(onDisk, onDisk, fm(R"({"tags":["b"]})"), "body\n");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, "---\ntags: [b]\nsummary: added meanwhile\n---\nbody\n");
}

TEST(FrontMatterRepair, OnlyOldSerializerLines) {
  // The closing quote goes before the carriage return, so the line keeps its CRLF, and the line
  // without a colon in its value is left alone.
  EXPECT_EQ(*repairLossyFrontMatterBlock("a: b: c\r\nok: 1\n"), "a: \"b: c\"\r\nok: 1\n");
  // A value opening with a bracket is taken as YAML syntax, not as plain text, so there is no line
  // to quote.
  EXPECT_EQ(repairLossyFrontMatterBlock("a: [b: c\n").error().Message(), "no repairable old-serializer lines found");
  // The quoted line reads back differently from what was written: refused.
  auto r = repairLossyFrontMatterBlock("a: b: c\na: d\n");
  // Quoting turns the first line into `a: "b: c"`, but the later `a: d` wins when the block is
  // read back, so the value differs from the one repaired.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "field \"a\" changed after repair: got \"d\", want \"b: c\"");
  // Quoting the first line is not enough here: the unclosed bracket below keeps the block invalid.
  EXPECT_FALSE(repairLossyFrontMatterBlock("a: x: y\n  - bad: [\n"));
  // The first seven begin with a quote, a comment sign or a flow or block indicator, so quoting
  // them would change their meaning. The last two are blank or have no colon.
  for (const char* v : {"\"q: x\"", "'q: x'", "#c: d", "[a: b]", "{a: b}", "|x: y", ">x: y", "   ", "plain"}) {
    EXPECT_FALSE(looksLikeUnquotedColonValue(v)) << v;
  }
  // A colon at the very end counts even without a space after it, because YAML would take it as a
  // key's colon.
  EXPECT_TRUE(looksLikeUnquotedColonValue("ends:"));
}

// Random edits of a note's front matter: reading never crashes, and writing
// back the map just read leaves valid blocks byte for byte unchanged.
TEST(FrontMatterSplice, RandomMutationsNeverCrashAndKeepUnchangedText) {
  // One seed in the plain layout that is rewritten without a second
  // reading, one with the constructs that need it.
  const std::string seeds[] = {
      "---\ntitle: \"A: b\"  # t\ntags:\n  - x\n  - 'y z'\n# c\r\nempty:\nsummary: s, t\nn: [1, 2]\n---\nbody\n",
      "---\ntitle: A\nlist:\n  - 1\n  - {a: &n 2, b: *n}\ntext: |\n  line\n  # inner\nq: 'it''s'\n"
      "m:\n  k: v\n---\nbody\n",
  };
  // Mostly characters with a meaning in YAML, plus line breaks and blanks, so that single edits
  // often change the structure and not just a value.
  const std::string alphabet = "-:#'\"[]{},&*!|>?\n\r\t  ab1\\%@`";
  // A fixed seed makes a failure repeatable with the same standard library. The positions may
  // differ between libraries, as the standard does not fix the algorithm of
  // uniform_int_distribution.
  std::mt19937 rng(1234);
  std::string text = seeds[0];
  int unchangedChecks = 0;
  for (int iter = 0; iter < 10000; ++iter) {
    // Starts afresh every eighth round, so at most eight edits pile up before the text is
    // restored. The seeds alternate: rounds 0 to 7 use the first, 8 to 15 the second, 16 to 23 the
    // first again.
    if (iter % 8 == 0) text = seeds[(iter / 8) % 2];
    // The upper bound is inclusive: the end of the text is a valid place to insert, but holds no
    // character to overwrite, hence the checks in the cases below.
    std::uniform_int_distribution<std::size_t> pos(0, text.size());
    std::size_t at = pos(rng);
    switch (rng() % 4) {
      case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2:
        if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
        break;
      default: {
        // Copies up to 11 characters to another place, which creates duplicate keys and repeated
        // hyphen lines. The length is capped by what remains: with 20 characters and a start of
        // 15, at most 5.
        std::size_t len = std::min<std::size_t>(rng() % 12, text.size() - std::min(at, text.size()));
        text.insert(pos(rng), text.substr(at, len));
      }
    }
    ParsedNote p = ParseFrontMatter(text);
    auto same = spliceFrontMatter(text, p.frontMatter, p.body);
    FrontMatterSplit s = splitFrontMatter(text);
    // Only blocks that parse as YAML must come back byte for byte. A block read line by line may
    // instead be repaired, which changes its text, or be refused.
    if (s.found && parseFrontMatterBlock(s.block)) {
      ASSERT_TRUE(same) << text << "\n" << same.error().Message();
      ASSERT_EQ(*same, text);
      ++unchangedChecks;
    }
    // A new key leaves every other entry reading as before.
    FrontMatter more = p.frontMatter;
    more["zz"] = Json::array({"n", "m"});
    auto changed = spliceFrontMatter(text, more, p.body);
    // A refusal is acceptable here; what must not happen is a success that reads back differently.
    // A text without front matter takes part too, and must then read as the new key alone.
    if (changed && (!s.found || parseFrontMatterBlock(s.block))) {
      ASSERT_EQ(ParseFrontMatter(*changed).frontMatter, more) << text << "\n--->\n" << *changed;
    }
    // So does rewriting an existing one.
    auto target =
        std::find_if(p.frontMatter.begin(), p.frontMatter.end(), [](const auto& kv) { return kv.first != "tags"; });
    // Tags are passed over when picking the key because they always read as a list, so a plain
    // text written there would not compare equal. A key having been found implies that there is a
    // block.
    if (target != p.frontMatter.end() && parseFrontMatterBlock(s.block)) {
      FrontMatter edit = p.frontMatter;
      // The colon and space force quoting; written plain, the value would make the line invalid
      // YAML.
      edit[target->first] = "edited: value";
      auto rewritten = spliceFrontMatter(text, edit, p.body);
      if (rewritten) {
        ASSERT_EQ(ParseFrontMatter(*rewritten).frontMatter, edit) << text << "\n--->\n" << *rewritten;
      }
    }
  }
  // Guards against an empty success: if the edits broke nearly all blocks, the byte comparison
  // above would hardly run and the test would still pass.
  EXPECT_GT(unchangedChecks, 1000);
}

}  // namespace
}  // namespace zz::vault
