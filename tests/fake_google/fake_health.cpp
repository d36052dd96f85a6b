// The fake's Google Health routes: daily roll-ups per data type, the sleep
// data points, and the OAuth token revocation.

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "tests/fake_google/fake_impl.h"

namespace zz::fake_google {

namespace {

// "YYYY-MM-DD" of a {"year", "month", "day"} object, or "" when it is not one.
std::string civilDate(const Json* d) {
  if (!d || !d->is_object()) return "";
  for (const char* k : {"year", "month", "day"}) {
    if (!d->contains(k) || !(*d)[k].is_number_integer()) return "";
  }
  return fmt::format("{:04d}-{:02d}-{:02d}", (*d)["year"].get<int>(), (*d)["month"].get<int>(), (*d)["day"].get<int>());
}

const Json* at(const Json& j, std::initializer_list<const char*> path) {
  const Json* cur = &j;
  for (const char* k : path) {
    if (!cur->is_object() || !cur->contains(k)) return nullptr;
    cur = &(*cur)[k];
  }
  return cur;
}

// The offset a "page-N" token stands for; nullopt when it is not one.
std::optional<std::size_t> pageOffset(const std::string& tok) {
  if (tok.empty()) return 0;
  if (tok.rfind("page-", 0) != 0) return std::nullopt;
  char* end = nullptr;
  long v = std::strtol(tok.c_str() + 5, &end, 10);
  if (*end || v < 0) return std::nullopt;
  return static_cast<std::size_t>(v);
}

}  // namespace

void Impl::addHealthRoutes() {
  // state.healthRollups: {dataType: [rollupPoint]}; a point belongs to the
  // date of its civilStartTime. The range's end is exclusive.
  add("POST", "/v4/users/me/dataTypes/{}/dataPoints:dailyRollUp", [this](Call& c) {
    if (!c.body || !c.body->is_object()) return c.Fail(400, "A roll-up request is required.", "required");
    const Json& b = *c.body;
    std::string from = civilDate(at(b, {"range", "start", "date"}));
    std::string to = civilDate(at(b, {"range", "end", "date"}));
    if (from.empty() || to.empty() || to <= from) return c.Fail(400, "Invalid range.", "invalid");
    const Json* window = at(b, {"windowSizeDays"});
    if (!window || !window->is_number_integer() || window->get<int>() != 1)
      return c.Fail(400, "windowSizeDays must be 1.", "invalid");
    const Json* size = at(b, {"pageSize"});
    if (!size || !size->is_number_integer() || size->get<int>() <= 0)
      return c.Fail(400, "Invalid page size.", "invalid");
    const Json* tok = at(b, {"pageToken"});
    auto off = pageOffset(tok && tok->is_string() ? tok->get<std::string>() : "");
    if (!off || (tok && (!tok->is_string() || tok->get<std::string>().empty())))
      return c.Fail(400, "Invalid page token.", "invalid");
    std::vector<Json> points;
    if (const Json* list = at(state, {"healthRollups", c.args[0].c_str()}); list && list->is_array()) {
      for (const auto& p : *list) {
        std::string d = civilDate(at(p, {"civilStartTime", "date"}));
        if (d >= from && d < to) points.push_back(p);
      }
    }
    std::stable_sort(points.begin(), points.end(), [](const Json& x, const Json& y) {
      return civilDate(at(x, {"civilStartTime", "date"})) < civilDate(at(y, {"civilStartTime", "date"}));
    });
    const auto n = static_cast<std::size_t>(size->get<int>());
    Json out{{"rollupDataPoints", Json::array()}};
    for (std::size_t i = *off; i < points.size() && i < *off + n; ++i) out["rollupDataPoints"].push_back(points[i]);
    if (*off + n < points.size()) out["nextPageToken"] = "page-" + std::to_string(*off + n);
    c.Reply(200, out);
  });

  // state.healthSleep: [{"sleep": sleepSession}]; the filter names the
  // wake dates as the real API does.
  add("GET", "/v4/users/me/dataTypes/sleep/dataPoints", [this](Call& c) {
    static const RE2 filter(
        R"re(sleep\.interval\.civil_end_time >= "(\d{4}-\d{2}-\d{2})" AND sleep\.interval\.civil_end_time < "(\d{4}-\d{2}-\d{2})")re");
    std::string from, to;
    if (!c.HasParam("filter") || !RE2::FullMatch(c.Param("filter"), filter, &from, &to))
      return c.Fail(400, "Invalid filter: " + c.Param("filter"), "invalid");
    Json items = Json::array();
    if (const Json* list = at(state, {"healthSleep"}); list && list->is_array()) {
      for (const auto& p : *list) {
        std::string d = civilDate(at(p, {"sleep", "interval", "civilEndTime", "date"}));
        if (d.empty() || (d >= from && d < to)) items.push_back(p);
      }
    }
    page(c, items, "dataPoints", 25);
  });

  // Forgets an access or refresh token the fake issued; 400 for any other.
  add(
      "POST", "/revoke",
      [this](Call& c) {
        bool ok = true;
        auto form = parseForm(c.req.body, ok);
        auto it = form.find("token");
        std::string token = it == form.end() ? "" : it->second;
        if (ok && (accessTokens.erase(token) > 0 || refreshTokens.erase(token) > 0))
          return c.Reply(200, Json::object());
        c.Reply(400, {{"error", "invalid_token"}, {"error_description", "Token expired or revoked"}});
      },
      false);
}

}  // namespace zz::fake_google
