// Process entry: hands the embedded UI and the icon to the application.
#include "embed/embed.h"
#include "internal/app/run.h"
#include "internal/applog/applog.h"
#include "internal/version/version.h"

int main() {
  zz::applog::Info("starting", "version", zz::version::Get());
  auto lookup = [](std::string_view path) -> std::optional<std::string_view> {
    const zz::embed::File* f = zz::embed::FindUIFile(path);
    if (!f) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(f->data.data()), f->data.size());
  };
  return zz::app::Run(lookup, zz::embed::Icon());
}
