#pragma once

#include <span>
#include <string_view>

// The built web UI (every file of frontend/dist) and the application icon,
// linked into the executable as read-only data. All views returned here point
// into that data and stay valid for the life of the process.
namespace zz::embed {

struct File {
  // Relative to the UI root, '/'-separated, no leading slash:
  // "index.html", "assets/index-abc.js".
  std::string_view path;
  std::span<const unsigned char> data;
};

// Every UI file, sorted by path (bytewise), each path once.
std::span<const File> UIFiles();

// The file at exactly `path` (same form as File::path), or nullptr.
const File* FindUIFile(std::string_view path);

// The application icon: a 1024x1024 PNG.
std::span<const unsigned char> Icon();

}  // namespace zz::embed
