/*
 * Checks how the provider table, the connection resolver and the model-list parser behave, using
 * fixed inputs and no network. The table tests pin row order, default models and the effect of the
 * ChatGPT switch, and the resolver tests compare complete connections or parts of error texts.
 * Later checks index rows by position, so the order asserted first is what gives those indexes
 * their meaning. Expected URLs are spelled out rather than computed by the code under test, so a
 * changed endpoint shows up as a failing row.
 */
#include "internal/aiproviders/catalog.h"

#include <gtest/gtest.h>

using namespace zz::aiproviders;

namespace {

// Hosts without a trailing slash, because the expected URLs below append paths that begin with
// one.
const std::string kVertex = "https://aiplatform.googleapis.com";
const std::string kGemini = "https://generativelanguage.googleapis.com";
const std::string kOpenAI = "https://api.openai.com";

}  // namespace

// Covers both settings of the switch and the exact JSON of one row. It takes fresh catalogues
// along the way, to show that neither the switch nor a caller's edits carry over from one call to
// the next.
TEST(Catalogue, RowsAndTheChatGPTSwitch) {
  auto off = Catalogue(false);
  std::vector<std::string> ids;
  for (const auto& p : off) ids.push_back(p.ID);
  // Order is part of the contract here: index 0 is used below as gemini, 1 as chatgpt and 5 as the
  // gateway row. Inserting a row means updating those indexes too.
  EXPECT_EQ(ids, (std::vector<std::string>{"gemini", "chatgpt", "claude", "kimi", "ollama", "rudezovizavuva"}));
  for (const auto& p : off) {
    EXPECT_TRUE(IsNamed(p.ID));
    EXPECT_FALSE(p.SuggestedModels.empty());
    // The first suggestion must equal the default model, so reordering a row's suggestions without
    // changing its default fails here. The streamed ID tells which row broke.
    EXPECT_EQ(p.SuggestedModels.front(), p.DefaultModel) << p.ID;
  }
  // "custom" is accepted by Resolve but has no row, so it does not count as named.
  EXPECT_FALSE(IsNamed("custom"));
  // IDs match by exact case, so "Gemini" is not "gemini". Lookup is held to the same rule below
  // with "CHATGPT".
  EXPECT_FALSE(IsNamed("Gemini"));

  auto on = Catalogue(true);
  // An assertion that stops the test, since the note compared next makes sense just for an
  // available sign-in.
  ASSERT_TRUE(on[1].SignIn.Available);
  EXPECT_EQ(on[1].SignIn.Note, "Uses your own ChatGPT plan. Usage counts against your plan's limits.");
  // The copy handed out may be changed; the next one is as stored.
  on[0].SuggestedModels.clear();
  auto again = Catalogue(false);
  EXPECT_FALSE(again[1].SignIn.Available);
  // rfind with start position 0 can match at the beginning alone, so this is a "starts with"
  // check. The rest of the note may be reworded freely.
  EXPECT_EQ(again[1].SignIn.Note.rfind("OpenAI only lets approved partner apps", 0), 0u);
  // The list cleared through the earlier copy is back with its three models, which shows that the
  // edit did not reach the stored table.
  EXPECT_EQ(again[0].SuggestedModels.size(), 3u);
  EXPECT_EQ(Lookup(true, "chatgpt")->SignIn.Available, true);
  EXPECT_FALSE(Lookup(false, "CHATGPT"));

  // The gateway row is compared as whole text, so key names, key order and the presence of each
  // field count. The help URL and the two notes are spliced in from the row itself, which leaves
  // their wording free to change.
  zz::Json j = off[5];
  EXPECT_EQ(
      j.dump(),
      R"({"id":"rudezovizavuva","label":"Rudezovizavuva","defaultModel":"gemini-2.5-flash",)"
      R"("keyHelpUrl":")" +
          off[5].KeyHelpURL + R"(","keyPlaceholder":"Gateway API key","keyNote":")" + off[5].KeyNote +
          R"(","signIn":{"kind":"google","available":true,"label":"Sign in with Google",)"
          R"("note":")" +
          off[5].SignIn.Note +
          R"(","needsProject":false,"needsGateway":true},"suggestedModels":["gemini-2.5-flash","gemini-2.5-pro","gpt-4o-mini"]})");
}

// Runs Resolve over a table of settings, each giving either an error or a complete connection. For
// example, gemini with signIn and project "  my-project-1 " must trim the project, put it into the
// Vertex path, leave the models URL empty and turn the default model into
// "google/gemini-2.5-flash".
TEST(Resolve, EveryRowAndMethod) {
  // One row of input and outcome. The strings before the flag are provider, method, base URL,
  // model, project and gateway URL; Resolve takes the flag first, so the call below reorders them.
  struct Case {
    std::string provider, method, base, model, project, gateway;
    bool chatGPT;
    // Either an error (a part of its text) or the connection.
    std::string err;
    // Filled by position: base URL, chat URL, models URL, model, wire, sign-in provider, local.
    // Reordering the fields of ResolvedConnection would silently shift these values, as most of
    // them are strings. Rows that expect an error leave it empty.
    ResolvedConnection want;
  };
  // clang-format off
  const Case cases[] = {
      {"custom", "", "http://127.0.0.1:11434", "m", "", "", false, "", {"http://127.0.0.1:11434", "", "", "m", "", "", true}},
      {"", "", " https://api.example.com ", " m ", "", "", false, "", {" https://api.example.com ", "", "", " m ", "", "", false}},
      {"custom", "signIn", "http://[::1]:8080/", "", "", "", false, "", {"http://[::1]:8080/", "", "", "", "", "", true}},
      {"Gemini", "apiKey", "", "", "", "", false, R"(unknown AI provider "Gemini")", {}},
      {"gemini", "apiKey", "", "   ", "", "", false, "",
       {kGemini, kGemini + "/v1beta/openai/chat/completions", kGemini + "/v1beta/openai/models", "gemini-2.5-flash", "", "", false}},
      {"gemini", "", "http://ignored", "gemini-2.5-pro", "", "", false, "",
       {kGemini, kGemini + "/v1beta/openai/chat/completions", kGemini + "/v1beta/openai/models", "gemini-2.5-pro", "", "", false}},
      {"gemini", "signIn", "", "", "  my-project-1 ", "", false, "",
       {kVertex, kVertex + "/v1/projects/my-project-1/locations/global/endpoints/openapi/chat/completions", "",
        "google/gemini-2.5-flash", "", "gemini", false}},
      {"gemini", "signIn", "", "models/gemini-2.5-pro", "my-project-1", "", false, "",
       {kVertex, kVertex + "/v1/projects/my-project-1/locations/global/endpoints/openapi/chat/completions", "",
        "google/gemini-2.5-pro", "", "gemini", false}},
      {"gemini", "signIn", "", "meta/llama-4", "my-project-1", "", false, "",
       {kVertex, kVertex + "/v1/projects/my-project-1/locations/global/endpoints/openapi/chat/completions", "",
        "meta/llama-4", "", "gemini", false}},
      {"gemini", "signIn", "", "", "My-project", "", false, R"("My-project" is not a Google Cloud project ID)", {}},
      {"gemini", "signIn", "", "", "abcde", "", false, R"("abcde" is not a Google Cloud project ID)", {}},
      {"gemini", "signIn", "", "", "abcdef-", "", false, "is not a Google Cloud project ID", {}},
      {"gemini", "signIn", "", "", "caf\xC3\xA9-project", "", false, "is not a Google Cloud project ID", {}},
      {"chatgpt", "apiKey", "", "", "", "", false, "", {kOpenAI, "", kOpenAI + "/v1/models", "gpt-5-mini", "", "", false}},
      {"chatgpt", "signIn", "", "", "", "", false,
       "ChatGPT sign-in is not available: OpenAI only lets approved partner apps offer Sign in with ChatGPT", {}},
      {"chatgpt", "signIn", "", "gpt-5", "", "", true, "",
       {kOpenAI, kOpenAI + "/v1/responses", kOpenAI + "/v1/models", "gpt-5", "responses", "chatgpt", false}},
      {"claude", "apiKey", "", "", "", "", false, "",
       {"https://api.anthropic.com", "", "https://api.anthropic.com/v1/models", "claude-sonnet-5-5", "", "", false}},
      {"claude", "signIn", "", "", "", "", false, "Claude sign-in is not available: Anthropic", {}},
      {"kimi", "", "", "", "", "", false, "",
       {"https://api.moonshot.ai", "", "https://api.moonshot.ai/v1/models", "kimi-k2-turbo-preview", "", "", false}},
      {"kimi", "signIn", "", "", "", "", false, "Kimi sign-in is not available: Moonshot has no sign-in", {}},
      {"ollama", "apiKey", "", "", "", "", false, "", {"https://ollama.com", "", "https://ollama.com/v1/models", "llama3", "", "", false}},
      {"ollama", "signIn", "http://localhost:11434/", "", "", "", false, "",
       {"http://localhost:11434/", "", "http://localhost:11434/api/tags", "llama3", "", "", true}},
      {"ollama", "signIn", " http://[::1]:11500 ", "qwen", "", "", false, "",
       {"http://[::1]:11500", "", "http://[::1]:11500/api/tags", "qwen", "", "", true}},
      {"ollama", "signIn", "https://remote.example:11434", "", "", "", false, "",
       {"http://localhost:11434", "", "http://localhost:11434/api/tags", "llama3", "", "", true}},
      {"ollama", "signIn", "", "", "", "", false, "",
       {"http://localhost:11434", "", "http://localhost:11434/api/tags", "llama3", "", "", true}},
      {"rudezovizavuva", "apiKey", "", "", "", " https://gw.example.com/// ", false, "",
       {"https://gw.example.com", "https://gw.example.com/v1/chat/completions", "https://gw.example.com/v1/models",
        "gemini-2.5-flash", "", "", false}},
      {"rudezovizavuva", "signIn", "", "gpt-4o-mini", "", "HTTPS://GW.example.com/", false, "",
       {"HTTPS://GW.example.com", "HTTPS://GW.example.com/v1/chat/completions", "HTTPS://GW.example.com/v1/models",
        "gpt-4o-mini", "", "rudezovizavuva", false}},
      {"rudezovizavuva", "", "", "", "", "http://localhost:9999", false, "",
       {"http://localhost:9999", "http://localhost:9999/v1/chat/completions", "http://localhost:9999/v1/models",
        "gemini-2.5-flash", "", "", false}},
      {"rudezovizavuva", "apiKey", "", "", "", "http://192.168.1.5:8080/", false,
       R"(gateway URL "http://192.168.1.5:8080" uses plain http to a remote host)", {}},
      {"rudezovizavuva", "signIn", "", "", "", "ftp://gw.example.com", false,
       R"(unsupported gateway URL scheme "ftp" -- use https://)", {}},
      {"rudezovizavuva", "apiKey", "", "", "", "  ", false, "enter your Rudezovizavuva gateway URL, e.g. https://", {}},
      {"rudezovizavuva", "apiKey", "", "", "", " gw.example.com ", false,
       R"(invalid Rudezovizavuva gateway URL " gw.example.com ": it needs a scheme and a host)", {}},
      {"rudezovizavuva", "apiKey", "", "", "", "localhost:8080", false, "it needs a scheme and a host", {}},
      {"ollama", "oauth", "", "", "", "", false, R"(unknown connection method "oauth")", {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.provider + "/" + c.method + " base=" + c.base + " gateway=" + c.gateway + " project=" + c.project);
    auto r = Resolve(c.chatGPT, c.provider, c.method, c.base, c.model, c.project, c.gateway);
    // A non-empty err marks a row that must fail. The text is searched for as a part of the
    // message, so a row can pin the telling words without the whole sentence.
    if (!c.err.empty()) {
      // Must stop the test when it fails, because error() is read on the next line and a
      // successful result has none. It also ends the loop, so the remaining rows are not run.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message().find(c.err), std::string::npos) << r.error().Message();
      continue;
    }
    // Guards the dereferences below in the same way, and prints the unexpected error.
    ASSERT_TRUE(r) << r.error().Message();
    // Compared field by field with non-fatal checks, so one run reports each field that differs.
    EXPECT_EQ(r->BaseURL, c.want.BaseURL);
    EXPECT_EQ(r->ChatURL, c.want.ChatURL);
    EXPECT_EQ(r->ModelsURL, c.want.ModelsURL);
    EXPECT_EQ(r->Model, c.want.Model);
    EXPECT_EQ(r->Wire, c.want.Wire);
    EXPECT_EQ(r->SignInProvider, c.want.SignInProvider);
    EXPECT_EQ(r->Local, c.want.Local);
  }
}

// Tests the helpers directly at their limits, where going through Resolve would hide which rule
// decided.
TEST(Resolve, ProjectModelAndLoopbackRules) {
  // The first ID has the minimum of 6 characters and the last the maximum of 30.
  for (const char* ok : {"abcdef", "my-project-123", "a23456789012345678901234567890"}) {
    EXPECT_TRUE(ValidateGeminiProject(ok)) << ok;
  }
  // In order: empty, 5 characters, a leading digit, a trailing hyphen, an underscore, and 31
  // characters.
  for (const char* bad : {"", "abcde", "1abcdef", "abcdef-", "abc_def", "a234567890123456789012345678901"}) {
    EXPECT_FALSE(ValidateGeminiProject(bad)) << bad;
  }
  // Three paths: a bare name gains the "google/" publisher, "models/" is replaced by it, and a
  // name that already has a publisher is left as it is.
  EXPECT_EQ(vertexModel(" gemini-2.5-flash "), "google/gemini-2.5-flash");
  EXPECT_EQ(vertexModel("models/x"), "google/x");
  EXPECT_EQ(vertexModel("anthropic/claude"), "anthropic/claude");
  // Blanks around the URL, the case of the host, the port and a trailing slash must not matter.
  EXPECT_TRUE(isLoopback(" http://LOCALHOST:9/ "));
  EXPECT_TRUE(isLoopback("http://[::1]:1"));
  EXPECT_FALSE(isLoopback("http://127.0.0.2:1"));
  EXPECT_FALSE(isLoopback("http://foo.localhost"));
  EXPECT_FALSE(isLoopback("localhost:11434"));
  EXPECT_FALSE(isLoopback("http://[::1"));
}

// Pins how differing replies become one sorted list of model names without duplicates.
TEST(ParseModelList, ShapesOfReply) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  };
  // The first row shows most rules at once: "models/b", "a", "a" becomes "a", "b", with the prefix
  // dropped, the duplicate merged and the order sorted. Later rows show that hidden entries are
  // left out, that a slug wins over a name, that "data" and "models" are merged, and that a name
  // empty after its prefix is skipped. A "data" of the wrong type empties the result even beside a
  // usable "models".
  const Case cases[] = {
      {R"({"data":[{"id":"models/b"},{"id":"a"},{"id":"a"}]})", {"a", "b"}},
      {R"({"models":[{"slug":"hidden-one","visibility":"hidden"},{"name":"llama3:8b"}]})", {"llama3:8b"}},
      {R"({"models":[{"slug":"s1","visibility":"list","name":"n1"},{"slug":"s2"},{"name":" ","visibility":"hidden"}]})",
       {"s1", "s2"}},
      {R"({"data":[{"id":" z "}],"models":[{"name":"models/z"},{"name":"y"}]})", {"y", "z"}},
      {R"({"data":[{"id":"models/"}]})", {}},
      {R"({"data":"oops","models":[{"name":"a"}]})", {}},
      {"not json", {}},
      {"[]", {}},
  };
  // A body that is not JSON, or not an object, yields an empty list rather than an error.
  for (const auto& c : cases) EXPECT_EQ(ParseModelList(c.body), c.want) << c.body;
}
