/*
 * Pins down the validation of a server configuration, the building of slugs, the JSON form of the
 * records and the text of exchange errors. The validation table starts each case from one valid
 * cloud configuration, alters a field or two and compares the complete message, so a reworded
 * error fails here as well. The kind of error is then derived from that text, which ties the
 * wording to the sentinels callers test.
 */
#include "internal/mcpclient/config.h"

#include <gtest/gtest.h>

#include "internal/mcpclient/errors.h"

using namespace zz::mcpclient;

namespace {

// Slug and Transport are left empty, so the unchanged case shows that a configuration without them
// is accepted; HomeHubLAN is false, which puts the endpoint under the cloud rules.
ServerConfig base() {
  ServerConfig c;
  c.ID = "weather";
  c.Name = "Weather";
  c.Endpoint = "https://mcp.example.com/mcp";
  c.Enabled = true;
  return c;
}

}  // namespace

TEST(ValidateServerConfig, RefusesOrNormalises) {
  struct Case {
    const char* what;
    std::function<void(ServerConfig&)> change;
    const char* err;  // nullptr: valid
  };
  const std::string inv = "invalid MCP server configuration: ";
  // The table below stores c_str() pointers into this string, so it must be declared first and
  // stay unchanged while the cases run.
  const std::string stdio = ErrStdioTransportForbidden.text;
  const std::vector<Case> cases = {
      {"defaults", [](ServerConfig&) {}, nullptr},
      {"STDIO", [](ServerConfig& c) { c.Transport = " STDIO "; }, stdio.c_str()},
      {"command under http",
       [](ServerConfig& c) {
         // A valid transport does not excuse a command: the subprocess fields are refused on their
         // own.
         c.Transport = "streamable_http";
         c.Command = "node";
       },
       stdio.c_str()},
      {"an argument", [](ServerConfig& c) { c.Args = {""}; }, stdio.c_str()},
      {" sse ", [](ServerConfig& c) { c.Transport = " sse "; },
       "invalid MCP server configuration: unsupported transport \" sse \""},
      {"Streamable_HTTP", [](ServerConfig& c) { c.Transport = "Streamable_HTTP"; }, nullptr},
      {"empty id", [](ServerConfig& c) { c.ID = "  "; },
       "invalid MCP server configuration: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"id with blank", [](ServerConfig& c) { c.ID = "my server"; },
       "invalid MCP server configuration: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"81-byte id", [](ServerConfig& c) { c.ID = std::string(81, 'a'); },
       "invalid MCP server configuration: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"80-byte id", [](ServerConfig& c) { c.ID = std::string(80, 'a'); }, nullptr},
      {"120-byte name", [](ServerConfig& c) { c.Name = std::string(120, 'n'); }, nullptr},
      {"121-byte name", [](ServerConfig& c) { c.Name = std::string(121, 'n'); },
       "invalid MCP server configuration: name must be 1-120 characters"},
      {"60 two-byte letters",
       [](ServerConfig& c) {
         // The name limit counts bytes: 60 letters of two bytes make 120 and pass, 61 make 122 and
         // fail.
         c.Name.clear();
         for (int i = 0; i < 60; ++i) c.Name += "\xC3\xA9";
       },
       nullptr},
      {"61 two-byte letters",
       [](ServerConfig& c) {
         c.Name.clear();
         for (int i = 0; i < 61; ++i) c.Name += "\xC3\xA9";
       },
       "invalid MCP server configuration: name must be 1-120 characters"},
      {"blank name", [](ServerConfig& c) { c.Name = " \t"; },
       "invalid MCP server configuration: name must be 1-120 characters"},
      {"slug of symbols, id of underscores",
       [](ServerConfig& c) {
         // "___" is a valid id, yet it and "!!" both normalise to an empty slug, so the slug check
         // is what refuses.
         c.Slug = "!!";
         c.ID = "___";
       },
       "invalid MCP server configuration: invalid server slug"},
      {"endpoint error unchanged", [](ServerConfig& c) { c.Endpoint = "http://mcp.example.com/"; },
       "disallowed MCP endpoint: cloud MCP requires https://"},
  };
  for (const auto& c : cases) {
    ServerConfig cfg = base();
    c.change(cfg);
    auto r = ValidateServerConfig(cfg);
    if (!c.err) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().Message();
      continue;
    }
    // Leaves the test on an unexpected success, so error() below is called on a failed result.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(), c.err) << c.what;
    bool isStdio = std::string(c.err) == stdio;
    EXPECT_EQ(r.error().Is(ErrStdioTransportForbidden), isStdio) << c.what;
    // rfind at position 0 asks whether the message starts with the prefix; the stdio and endpoint
    // errors do not, and must not match this sentinel.
    EXPECT_EQ(r.error().Is(ErrInvalidServerConfig), std::string(c.err).rfind(inv, 0) == 0) << c.what;
  }

  ServerConfig cfg = base();
  cfg.ID = "  MCP-Server_01 ";
  cfg.Name = "  Weather  ";
  cfg.Endpoint = "  https://mcp.example.com/mcp  ";
  cfg.HomeHubLAN = false;
  cfg.AllowUnpromptedReadOnly = true;
  auto ok = ValidateServerConfig(cfg);
  ASSERT_TRUE(ok) << ok.error().Message();
  // The id is trimmed but keeps its letter case; the slug made from it is lowercased and turns "-"
  // into "_".
  EXPECT_EQ(ok->ID, "MCP-Server_01");
  EXPECT_EQ(ok->Name, "Weather");
  EXPECT_EQ(ok->Slug, "mcp_server_01");
  EXPECT_EQ(ok->Transport, "streamable_http");
  EXPECT_EQ(ok->Endpoint, "https://mcp.example.com/mcp");
  EXPECT_TRUE(ok->AllowUnpromptedReadOnly);
  EXPECT_TRUE(ok->Enabled);
}

TEST(NormalizeSlug, KeepsLettersDigitsAndSingleUnderscores) {
  // A run of other characters becomes one underscore, so the accented letter and the blank after
  // it give one, not three. In the long case three groups of 11 bytes plus 7 make exactly 40.
  const std::pair<const char*, const char*> cases[] = {
      {"MCP-Server_01", "mcp_server_01"},
      {"  My Server (Prod)!!  ", "my_server_prod"},
      {"__a--b__", "a_b"},
      {"Caf\xC3\xA9 M\xC3\xBCnchen", "caf_m_nchen"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign lowercases to k
      {"!!!", ""},
      {"", ""},
      {"abcdefghij-abcdefghij-abcdefghij-abcdefghij", "abcdefghij_abcdefghij_abcdefghij_abcdefg"},
      {"abcdefghijabcdefghijabcdefghijabcdefghi-x",
       "abcdefghijabcdefghijabcdefghijabcdefghi"},  // cut after the joiner, which then goes
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeSlug(in), want) << in;
}

TEST(ServerConfig, JSONOmitsEmptyFields) {
  ServerConfig c = base();
  // The dump is compared as text, so the order of the keys counts too, and the false flags have to
  // be absent.
  EXPECT_EQ(zz::Json(c).dump(),
            R"({"id":"weather","name":"Weather","endpoint":"https://mcp.example.com/mcp","enabled":true})");
  c.Slug = "w";
  c.Transport = "streamable_http";
  c.HomeHubLAN = c.AllowInsecureHTTP = c.AllowUnpromptedReadOnly = true;
  auto back = zz::Json(c).get<ServerConfig>();
  EXPECT_EQ(zz::Json(back), zz::Json(c));

  ToolDescriptor t;
  t.Name = "echo";
  EXPECT_EQ(zz::Json(t).dump(), R"({"name":"echo","annotations":{}})");
  t.InputSchema = R"({"type":"object"})";
  t.Annotations.ReadOnlyHint = true;
  // An optional that holds false is still written, whereas a plain false hint is left out.
  t.Annotations.DestructiveHint = false;
  t.ReadOnlyHint = true;
  EXPECT_EQ(
      zz::Json(t).dump(),
      R"({"name":"echo","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true,"destructiveHint":false},"readOnlyHint":true})");
  auto again = zz::Json(t).get<ToolDescriptor>();
  EXPECT_EQ(zz::Json(again), zz::Json(t));
}

TEST(McpError, TextCarriesOnlyTheCuratedReason) {
  EXPECT_EQ(McpErrorText({"weather", "tools/list", 429, 0, "rate limited"}),
            "mcp [weather] tools/list: rate limited (HTTP 429)");
  EXPECT_EQ(McpErrorText({"w", "tools/call", 0, -32601, "MCP method not found"}),
            "mcp [w] tools/call: MCP method not found (JSON-RPC -32601)");
  EXPECT_EQ(McpErrorText({"", "", 0, 0, "request timed out"}), "mcp: request timed out");
  // The cause can be found with Is, but its own text, "MCP response exceeded 4 MiB limit", stays
  // out of the message.
  auto e = NewMcpError({"w", "initialize", 0, 0, "response exceeded 4 MiB limit"}, zz::Error(ErrResponseTooLarge));
  EXPECT_TRUE(e.Is(ErrResponseTooLarge));
  EXPECT_EQ(e.Message(), "mcp [w] initialize: response exceeded 4 MiB limit");
  ASSERT_NE(e.As<McpError>(), nullptr);
  EXPECT_EQ(e.As<McpError>()->Operation, "initialize");
}
