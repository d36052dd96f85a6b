/*
 * Implements an in-memory mirror for the sync tests, plus helpers for files and minimal office
 * packages. Copies live in a map by file id, and a mutex guards that map and the id of the copy
 * created last. Push creates or updates a copy and raises its revision; the fingerprint is
 * computed from id and revision, so an edit or push is noticed without comparing content. The fail
 * fields make a call return the given error until the test clears them.
 */
#include "internal/interchange/testing/fakes.h"

#include <fstream>

#include "base/fs.h"

namespace zz::interchange::testing {

// Modulo 50 plus 10 keeps the seconds at two digits, from 10 to 59: revision 1 gives 11, revision
// 50 gives 10 again. The revision id still tells such revisions apart.
Fingerprint FakeAdapter::fingerprintOf(const std::string& id, const Copy& c) {
  Fingerprint fp;
  fp.HeadRevisionID = id + "@" + std::to_string(c.revision);
  fp.ModifiedTime = "2026-01-01T00:00:" + std::to_string(10 + c.revision % 50) + "Z";
  return fp;
}

// The caller must hold mu_ while it calls this and uses the pointer. An empty id stands for the
// copy created last.
FakeAdapter::Copy* FakeAdapter::find(const std::string& fileId) {
  auto it = copies_.find(fileId.empty() ? last_ : fileId);
  return it == copies_.end() ? nullptr : &it->second;
}

Result<Fingerprint> FakeAdapter::FingerprintOf(const Context&, const Document&, const Mirror* mirror) {
  if (failFingerprint) return *failFingerprint;
  std::lock_guard<std::mutex> g(mu_);
  // An empty file id must be caught here, because find would take it for the last created copy.
  if (!mirror || mirror->FileID.empty()) return Fingerprint::MissingOne();
  const Copy* c = find(mirror->FileID);
  if (!c) return Fingerprint::MissingOne();
  return fingerprintOf(mirror->FileID, *c);
}

Result<std::string> FakeAdapter::Pull(const Context&, const Document&, Mirror* mirror) {
  // Counted before failPull is looked at, so failed pulls count as well.
  ++pulls;
  if (failPull) return *failPull;
  std::lock_guard<std::mutex> g(mu_);
  const Copy* c = mirror ? find(mirror->FileID) : nullptr;
  if (!c) return Error("mirror unavailable: no such copy");
  return c->content;
}

Result<Fingerprint> FakeAdapter::Push(const Context&, const Document&, Mirror* mirror, std::string_view bytes,
                                      const Fingerprint& expected) {
  if (failPush) return *failPush;
  std::lock_guard<std::mutex> g(mu_);
  Copy* c = mirror->FileID.empty() ? nullptr : find(mirror->FileID);
  // Works once and needs an existing copy: a push that creates one leaves the flag set for the
  // next.
  if (c && changeBeforePush) {
    changeBeforePush = false;
    ++c->revision;
    return Error(ErrMirrorChanged);
  }
  // Also reached when the mirror names a copy that was removed; it then gets a new id, such as
  // file-google-1 for the first one of that side.
  if (!c) {
    const int n = ++creates;
    mirror->FileID = "file-" + side_ + "-" + std::to_string(n);
    last_ = mirror->FileID;
    c = &copies_[mirror->FileID];
  } else {
    // An expected fingerprint without a modified time skips the check, so the update goes through
    // unconditionally.
    if (!expected.ModifiedTime.empty() && !expected.Equal(fingerprintOf(mirror->FileID, *c))) {
      return Error(ErrMirrorChanged);
    }
    ++updates;
  }
  c->content = std::string(bytes);
  ++c->revision;
  return fingerprintOf(mirror->FileID, *c);
}

void FakeAdapter::edit(std::string content, const std::string& fileId) {
  std::lock_guard<std::mutex> g(mu_);
  if (Copy* c = find(fileId)) {
    c->content = std::move(content);
    ++c->revision;
  }
}

void FakeAdapter::remove(const std::string& fileId) {
  std::lock_guard<std::mutex> g(mu_);
  // Leaves last_ as it is, so an empty id finds nothing until the next creation.
  copies_.erase(fileId.empty() ? last_ : fileId);
}

std::string FakeAdapter::content(const std::string& fileId) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = copies_.find(fileId.empty() ? last_ : fileId);
  return it == copies_.end() ? std::string() : it->second.content;
}

std::string readFile(const std::filesystem::path& p) {
  auto data = base::readWholeFile(p);
  return data ? *data : std::string();
}

void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string makePackage(std::string_view kind, std::string_view marker, const std::vector<std::string>& families) {
  ooxml::Package pkg;
  pkg.Put("[Content_Types].xml",
          "<?xml version=\"1.0\"?>\n<Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  std::string prefix = "word/";
  if (kind == "spreadsheet") {
    prefix = "xl/";
    pkg.Put("xl/workbook.xml", "<workbook><!--" + std::string(marker) + "--></workbook>");
  } else if (kind == "deck") {
    prefix = "ppt/";
    pkg.Put("ppt/presentation.xml", "<presentation><!--" + std::string(marker) + "--></presentation>");
  } else {
    pkg.Put("word/document.xml",
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
            "<w:t>" +
                std::string(marker) + "</w:t></w:r></w:p></w:body></w:document>");
  }
  // Charts and comments go under the folder of the kind, for a deck ppt/charts/chart1.xml, while
  // customXml sits at the package root. Unknown names add nothing.
  for (const auto& f : families) {
    if (f == "chart") pkg.Put(prefix + "charts/chart1.xml", "<chart/>");
    if (f == "comments") pkg.Put(prefix + "comments1.xml", "<comments/>");
    if (f == "customXml") pkg.Put("customXml/item1.xml", "<x/>");
  }
  return *pkg.Bytes();
}

}  // namespace zz::interchange::testing
