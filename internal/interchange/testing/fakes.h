#pragma once
// Test doubles of the sync engine's ports: a clock the test sets, and a
// mirror adapter holding one remote copy in memory.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ports.h"

namespace zz::interchange::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(SysTime t) : t_(t) {}
  SysTime Now() const override {
    std::lock_guard<std::mutex> g(mu_);
    return t_;
  }
  void set(SysTime t) {
    std::lock_guard<std::mutex> g(mu_);
    t_ = t;
  }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> g(mu_);
    t_ += std::chrono::duration_cast<SysTime::duration>(d);
  }

 private:
  mutable std::mutex mu_;
  SysTime t_;
};

// One remote copy per file id. A copy is created by the first push of a
// mirror without a file id; each change gives a new revision.
class FakeAdapter final : public MirrorAdapter {
 public:
  explicit FakeAdapter(Side side) : side_(std::move(side)) {}

  Side side() const override { return side_; }
  Result<Fingerprint> FingerprintOf(const Context& ctx, const Document& doc, const Mirror* mirror) override;
  Result<std::string> Pull(const Context& ctx, const Document& doc, Mirror* mirror) override;
  Result<Fingerprint> Push(const Context& ctx, const Document& doc, Mirror* mirror, std::string_view bytes,
                           const Fingerprint& expected) override;

  // An edit made in the suite, of the copy last created (or of fileId).
  void edit(std::string content, const std::string& fileId = "");
  void remove(const std::string& fileId = "");
  std::string content(const std::string& fileId = "") const;

  std::optional<Error> failFingerprint, failPull, failPush;
  // The next push finds the copy changed under it (the suite edits it).
  bool changeBeforePush = false;
  std::atomic<int> creates{0}, updates{0}, pulls{0};

 private:
  struct Copy {
    std::string content;
    int revision = 0;
  };
  static Fingerprint fingerprintOf(const std::string& id, const Copy& c);
  Copy* find(const std::string& fileId);

  Side side_;
  mutable std::mutex mu_;
  std::map<std::string, Copy> copies_;
  std::string last_;
};

// Whole files for the tests; writing makes the missing folders.
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, std::string_view data);

// A minimal package of the kind; `marker` lands in the main part's text and
// each family name in `families` adds a part of that feature family.
std::string makePackage(std::string_view kind, std::string_view marker, const std::vector<std::string>& families = {});

}  // namespace zz::interchange::testing
