/*
 * Reads zip archives from memory or from a file descriptor and builds new ones in memory, using
 * libzip. Open and OpenFile yield a Reader that owns the archive handle; Stat, Read and Stream
 * then address entries by index through that handle, so a stream is to be used while its Reader
 * lives. Write goes the other way: it adds the entries to a memory source, lets closing the
 * archive compress them, reads the bytes back and clears the time fields. Failures come back as
 * values carrying libzip's message.
 */
#include "platform/zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zz::platform::zip {

namespace {

// Copies the message into a string, because libzip's text belongs to the error object and must be
// taken before zip_error_fini.
std::string errorText(zip_error_t* e) { return zip_error_strerror(e); }

// Discards instead of closing: closing would write out changes, and an archive abandoned by an
// early return in Write must not be written.
struct ArchiveCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
struct FileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

// The most bytes asked of libzip in one step of Reader::Read: 65536.
constexpr std::size_t kReadChunk = 1 << 16;
// zlib's fastest level: a saved file is written on every edit, and on XML it
// costs a little size for a third of the time of the default level.
constexpr zip_uint32_t kDeflateLevel = 1;

}  // namespace

struct Reader::Impl {
  std::unique_ptr<zip_t, ArchiveCloser> archive;
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
// The destructor and the moves are defined here because unique_ptr needs the complete Impl, which
// the header only declares.
Reader::~Reader() = default;

Result<Reader> Reader::OpenFile(int fd) {
  // libzip takes over the descriptor it is given and closes it with the archive, so it gets a
  // duplicate. The duplicate shares its file position with fd, so reading entries moves that
  // position for the caller too.
  const int zfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (zfd < 0) return Error(std::strerror(errno));
  int code = 0;
  zip_t* z = zip_fdopen(zfd, ZIP_RDONLY, &code);
  // On failure libzip has not taken the duplicate, so it is closed here.
  if (!z) {
    ::close(zfd);
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    auto msg = errorText(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  auto impl = std::make_unique<Impl>();
  impl->archive.reset(z);
  return Reader(std::move(impl));
}

Result<Reader> Reader::Open(std::string_view data) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer; it is used in place, without a copy.
  zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
  if (!src) {
    auto msg = errorText(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // The archive owns the source only once opening has succeeded; until then it has to be freed
    // here.
    zip_source_free(src);
    auto msg = errorText(&err);
    zip_error_fini(&err);
    return Error(msg);
  }
  zip_error_fini(&err);
  auto impl = std::make_unique<Impl>();
  impl->archive.reset(z);
  return Reader(std::move(impl));
}

std::size_t Reader::Count() const {
  auto n = zip_get_num_entries(impl_->archive.get(), 0);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

Result<Entry> Reader::Stat(std::size_t index) const {
  zip_t* z = impl_->archive.get();
  // The raw flag returns the name's stored bytes, without libzip's guess at their encoding.
  const char* name = zip_get_name(z, index, ZIP_FL_ENC_RAW);
  if (!name) return Error(zip_strerror(z));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, ZIP_FL_ENC_RAW, &st) != 0) return Error(zip_strerror(z));
  Entry e;
  e.rawName = name;
  // A size libzip does not know is reported as 0, so 0 does not prove that the entry is empty.
  e.declaredSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t os = 0;
  zip_uint32_t attrs = 0;
  bool dirByAttrs = false;
  // The host system macOS's archiver writes; its modes are Unix modes.
  constexpr zip_uint8_t kOpsysMacOSX = 19;
  // Unix modes sit in the upper 16 bits. Attributes of 0xA1FF0000 give mode 0xA1FF, whose type
  // bits 0xA000 mean a symlink. If the attributes cannot be read, only the name is left to mark a
  // directory.
  if (zip_file_get_external_attributes(z, index, 0, &os, &attrs) == 0) {
    if (os == ZIP_OPSYS_UNIX) {
      dirByAttrs = S_ISDIR(attrs >> 16);
    } else if (os == ZIP_OPSYS_DOS) {
      dirByAttrs = (attrs & 0x10) != 0;
    }
    if (os == ZIP_OPSYS_UNIX || os == kOpsysMacOSX) e.isSymlink = ((attrs >> 16) & S_IFMT) == S_IFLNK;
  }
  e.isDir = dirByAttrs || (!e.rawName.empty() && e.rawName.back() == '/');
  return e;
}

namespace {

// Gives s room for n bytes in a buffer of exactly n bytes. (A string that
// reserves on itself may double its capacity past what was asked.)
void growExactly(std::string& s, std::size_t n) {
  std::string t;
  t.reserve(n);
  t.append(s);
  s.swap(t);
}

}  // namespace

// Reads one byte beyond the limit at most, so a result longer than limit tells the caller that the
// entry is too large without unpacking the rest.
ReadOutcome Reader::Read(std::size_t index, std::uint64_t limit, std::uint64_t declared) const {
  ReadOutcome out;
  zip_t* z = impl_->archive.get();
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(z, index, 0));
  if (!f) {
    out.kind = ReadOutcome::OpenFailed;
    out.message = zip_strerror(z);
    return out;
  }
  // The buffer starts at the declared size (plus the byte that tells a
  // lying header) and grows with what is read, never past limit + 1 bytes.
  const std::uint64_t cap = limit + 1;
  // With a limit of 100, a declared size of 10 reserves 11 bytes and a declared size of 1000000
  // reserves only 101, so a false header cannot force a large allocation.
  growExactly(out.bytes, static_cast<std::size_t>(std::min<std::uint64_t>(declared + 1, cap)));
  while (out.bytes.size() < cap) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, cap - out.bytes.size()));
    auto have = out.bytes.size();
    if (out.bytes.capacity() < have + want) {
      // Doubling keeps the copying rare, and have + want covers the start, when have is 0. With
      // 196608 bytes read and 65536 more wanted, the buffer grows to 393216, or to cap if that is
      // smaller.
      auto grown = std::max<std::uint64_t>(have * 2, have + want);
      growExactly(out.bytes, static_cast<std::size_t>(std::min<std::uint64_t>(grown, cap)));
    }
    out.bytes.resize(have + want);
    out.peakBuffer = std::max(out.peakBuffer, out.bytes.capacity());
    auto n = zip_fread(f.get(), out.bytes.data() + have, want);
    if (n < 0) {
      out.kind = ReadOutcome::ReadFailed;
      out.message = zip_file_strerror(f.get());
      // Drops what was read so far, so a failed entry never hands out partial data.
      out.bytes.clear();
      return out;
    }
    // Trims the string to what really arrived. A short read does not end the loop; only 0 does.
    out.bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return out;
}

struct EntryStream::Impl {
  std::unique_ptr<zip_file_t, FileCloser> file;
};

EntryStream::EntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

Result<std::size_t> EntryStream::Read(char* buf, std::size_t n) {
  const zip_int64_t got = zip_fread(impl_->file.get(), buf, n);
  if (got < 0) return Error(zip_file_strerror(impl_->file.get()));
  return static_cast<std::size_t>(got);
}

Result<EntryStream> Reader::Stream(std::size_t index) const {
  zip_t* z = impl_->archive.get();
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) return Error(zip_strerror(z));
  auto impl = std::make_unique<EntryStream::Impl>();
  impl->file.reset(f);
  return EntryStream(std::move(impl));
}

namespace {

// Each byte goes through unsigned char, as a negative char would spread its sign over the higher
// bits. The bytes 50 4b 01 02 give 0x02014b50. The caller checks the bounds.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint32_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// libzip turns a zero DOS time into a real date on the way through its own
// time stamps, so the time and date fields of every local and central header
// are zeroed in the finished archive. Nothing else refers to them.
bool zeroTimes(std::string& z) {
  if (z.size() < 22) return false;
  // The end record is 22 bytes long when there is no archive comment, so it must start exactly
  // here; any other layout is reported as false.
  std::size_t eocd = z.size() - 22;
  if (le32(z, eocd) != 0x06054b50) return false;
  std::uint32_t count = le16(z, eocd + 10);
  std::size_t at = le32(z, eocd + 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > z.size() || le32(z, at) != 0x02014b50) return false;
    // Each central record holds the offset of its local header, and both are checked for room and
    // signature before being changed.
    std::size_t local = le32(z, at + 42);
    if (local + 30 > z.size() || le32(z, local) != 0x04034b50) return false;
    for (std::size_t k = 0; k < 4; ++k) {
      z[at + 12 + k] = 0;
      z[local + 10 + k] = 0;
    }
    // A central record is 46 bytes plus its name, extra field and comment: with a 5-byte name and
    // nothing else, the next one starts 51 bytes on.
    at += 46 + le16(z, at + 28) + le16(z, at + 30) + le16(z, at + 32);
  }
  return true;
}

}  // namespace

Result<std::string> Write(const std::vector<WriteEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buf) {
    auto msg = errorText(&err);
    zip_error_fini(&err);
    return Errorf("creating the archive: {}", msg);
  }
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (!z) {
    zip_source_free(buf);
    auto msg = errorText(&err);
    zip_error_fini(&err);
    return Errorf("creating the archive: {}", msg);
  }
  zip_error_fini(&err);
  // The archive bytes stay in `buf` after the archive is closed.
  zip_source_keep(buf);
  // Declared before archive, so on an early return the archive is discarded first and this extra
  // reference to the source is dropped last.
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(buf, [](zip_source_t* s) { zip_source_free(s); });
  std::unique_ptr<zip_t, ArchiveCloser> archive(z);
  for (const auto& e : entries) {
    // Only refers to the entry's data, which is read when zip_close compresses it, so the caller's
    // views must stay valid until then.
    zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    if (!s) return Errorf("adding {}: {}", e.name, zip_strerror(z));
    // A string_view need not end in a zero byte, which libzip expects of the name.
    std::string name(e.name);
    // Adding passes s to the archive, but only on success. Without the overwrite flag a duplicate
    // name is an error, so it ends the whole write.
    auto idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(s);
      return Errorf("adding {}: {}", e.name, zip_strerror(z));
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(z, i, 0, 0, 0) != 0) {
      return Errorf("adding {}: {}", e.name, zip_strerror(z));
    }
  }
  // The compressing and writing happen here. On success libzip has freed the archive, so it must
  // be released next to avoid a second free; on failure it is still ours and gets discarded.
  if (zip_close(z) != 0) return Errorf("writing the archive: {}", zip_strerror(z));
  archive.release();
  if (zip_source_open(buf) != 0)
    return Errorf("reading the archive back: {}", zip_error_strerror(zip_source_error(buf)));
  zip_source_seek(buf, 0, SEEK_END);
  auto size = zip_source_tell(buf);
  zip_source_seek(buf, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size < 0 ? 0 : size), '\0');
  auto n = zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return Error(std::string("reading the archive back failed"));
  // The end record counts entries in 16 bits, so zeroTimes can only walk archives with fewer than
  // 65535 of them.
  if (entries.size() < 0xFFFF && !zeroTimes(out))
    return Error(std::string("the written archive has an unexpected layout"));
  return out;
}

}  // namespace zz::platform::zip
