// The user's Takeout archives in Drive: the listing, and a download that
// streams an archive into the caller's destination.
#include <algorithm>

#include "base/text.h"
#include "base/timefmt.h"
#include "internal/googledrive/service.h"
#include "platform/http_client.h"

namespace zz::googledrive {

namespace {

constexpr const char* kArchiveQuery =
    "name contains 'takeout-' and 'me' in owners and (mimeType = 'application/zip' or mimeType = "
    "'application/x-zip-compressed') and trashed = false";

}  // namespace

Result<std::vector<File>> Service::ListTakeoutArchives(const Context& ctx) {
  base::FormValues q = {{"q", {kArchiveQuery}},
                        {"orderBy", {"modifiedTime desc"}},
                        {"pageSize", {"20"}},
                        {"fields", {"files(id,name,mimeType,modifiedTime,size)"}}};
  Json reply;
  TRY(request(ctx, "GET", "/files?" + base::EncodeForm(q), std::nullopt, &reply));
  std::vector<File> all;
  if (auto it = reply.find("files"); it != reply.end() && !it->is_null()) {
    auto files = base::JsonTo<std::vector<File>>(*it);
    if (!files) return files.error().Wrap("failed to decode response");
    all = std::move(*files);
  }
  // Drive's "contains" also matches inside a name ("my-takeout-1.zip").
  struct dated {
    File file;
    SysTime at;
  };
  std::vector<dated> kept;
  for (auto& f : all) {
    if (!base::HasPrefix(base::ToLower(f.Name), "takeout-")) continue;
    auto t = ParseRFC3339(f.ModifiedTime);
    kept.push_back({std::move(f), t ? *t : SysTime::min()});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const dated& a, const dated& b) { return a.at > b.at; });
  std::vector<File> out;
  out.reserve(kept.size());
  for (auto& d : kept) out.push_back(std::move(d.file));
  return out;
}

Result<> Service::DownloadTo(const Context& ctx, const std::string& fileId, const Writer& write, std::uint64_t cap,
                             std::uint64_t& written) {
  written = 0;
  if (base::TrimSpace(fileId).empty()) return Error("fileID is required");
  auto client = auth_->HTTPClient(ctx);
  if (!client) return client.error().Wrap("google drive");
  const std::string url = baseURL_ + "/files/" + base::PathEscape(fileId) + "?alt=media&supportsAllDrives=true";
  // Why the copy stopped: the cap, or the destination's own refusal. Once
  // a byte went out no attempt is repeated: the destination cannot rewind.
  struct State {
    std::uint64_t written = 0;
    bool tooLarge = false;
    std::optional<Error> writeFailed;
  };
  auto st = std::make_shared<State>();
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    if (st->writeFailed) return *st->writeFailed;
    if (st->tooLarge) return Error(ErrDownloadTooLarge);
    if (st->written > 0) return Error("google drive: the download broke off and cannot be resumed");
    platform::HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.maxErrorBodyBytes = kMaxDownloadErrorBody;
    // An archive of a gigabyte takes longer than any fixed limit; a stalled
    // one is given up after a minute without data.
    r.timeout = std::chrono::milliseconds(0);
    r.lowSpeedBytes = 1;
    r.lowSpeedTime = std::chrono::seconds(60);
    r.onData = [st, &write, cap](std::string_view chunk) -> Result<> {
      const std::uint64_t room = cap + 1 - st->written;
      const bool over = chunk.size() >= room;
      if (over) chunk = chunk.substr(0, room);
      if (auto w = write(chunk); !w) {
        st->writeFailed = w.error();
        return w.error();
      }
      st->written += chunk.size();
      if (over && st->written > cap) {
        st->tooLarge = true;
        return Error(ErrDownloadTooLarge);
      }
      return {};
    };
    return r;
  };
  auto res = googlehttp::Do(ctx, **client, build);
  written = st->written;
  if (st->writeFailed) return *st->writeFailed;
  if (st->tooLarge) return Error(ErrDownloadTooLarge);
  if (!res) return res.error().Wrap("google drive request failed");
  if (res->status < 200 || res->status > 299) {
    written = 0;
    return googlehttp::StatusError("Drive", res->status, res->body);
  }
  return {};
}

}  // namespace zz::googledrive
