#include "internal/interchange/ooxml/testing/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace zz::interchange::ooxml::testing {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t crcOf(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string deflateChunks(std::uint64_t total, const std::string* data) {
  z_stream z{};
  // Run-length matching compresses zeros as far as Deflate goes (about
  // 1:1000) without searching, which makes 1 GiB quick.
  if (deflateInit2(&z, data ? 6 : 9, Z_DEFLATED, -15, 8, data ? Z_DEFAULT_STRATEGY : Z_RLE) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  std::string zeros(data ? 0 : 1 << 20, '\0');
  std::string buf(1 << 16, '\0');
  std::uint64_t fed = 0;
  int flush = Z_NO_FLUSH;
  do {
    const std::string& chunk = data ? *data : zeros;
    std::uint64_t n = data ? data->size() : std::min<std::uint64_t>(zeros.size(), total - fed);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(n);
    fed += n;
    flush = (data || fed >= total) ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string DeflatedZeros(std::uint64_t zeros) { return deflateChunks(zeros, nullptr); }
std::string Deflate(const std::string& data) { return deflateChunks(data.size(), &data); }

std::string BuildZip(const std::vector<ZipRecord>& records) {
  std::string out, central;
  for (const auto& r : records) {
    std::string body = r.compressed ? *r.compressed : (r.deflate ? Deflate(r.data) : r.data);
    std::uint16_t method = (r.compressed || r.deflate) ? 8 : 0;
    std::uint32_t crc = r.crc ? *r.crc : crcOf(r.data);
    std::uint64_t usize = r.declaredSize ? *r.declaredSize : r.data.size();
    auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(usize));
    put16(out, static_cast<std::uint32_t>(r.name.size()));
    put16(out, 0);
    out += r.name;
    out += body;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);  // made on Unix
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(body.size()));
    put32(central, static_cast<std::uint32_t>(usize));
    put16(central, static_cast<std::uint32_t>(r.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    std::uint32_t mode = r.directory ? 040755 : 0100644;
    put32(central, mode << 16);
    put32(central, offset);
    central += r.name;
  }
  auto cdOffset = out.size();
  out += central;
  auto n = records.size();
  if (n > 0xFFFF) {
    auto z64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, (3 << 8) | 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, n);
    put64(out, n);
    put64(out, central.size());
    put64(out, cdOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, n > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(n));
  put16(out, n > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(n));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, static_cast<std::uint32_t>(cdOffset));
  put16(out, 0);
  return out;
}

std::string MinimalPackage(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<ZipRecord> records;
  records.emplace_back("[Content_Types].xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"></Types>");
  for (const auto& [name, data] : parts) records.emplace_back(name, data);
  return BuildZip(records);
}

}  // namespace zz::interchange::ooxml::testing
