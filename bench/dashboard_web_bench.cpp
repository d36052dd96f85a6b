// Dashboards' web sources: rows from 1 MiB bodies (Debian's /usr/bin/python3
// reading the same file with json, csv and xml.etree printed beside), the
// guarded HTTPS fetch over loopback TLS, and the approval check.
//
// Targets: rows from 1 MiB of JSON <= 25 ms, of CSV <= 8 ms, of RSS
// <= 12 ms; FetchHTTPS of 100 KiB, handshake included, p50 <= 15 ms;
// the approval check over 100 dashboards x 5 hosts p99 <= 2 us.

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/fs.h"
#include "bench/stats.h"
#include "internal/dashboard/fetch.h"
#include "internal/dashboard/host_approvals.h"
#include "internal/dashboard/public_addr.h"
#include "internal/dashboard/web_rows.h"
#include "platform/testing/test_ca.h"
#include "internal/vault/note_walker.h"

namespace {

namespace db = zz::dashboard;
namespace fs = std::filesystem;

// Items are added until the text is within 300 bytes of 1 MiB. An item is well under 200 bytes, so
// the last one and the closing brackets still fit below 1 MiB. Item 4 has score 4.25, done false
// (4 % 3 is 1) and due 2025-06-14; the day runs from 10 to 27, so it needs no zero padding.
std::string jsonMiB() {
  std::string out = R"({"data":{"items":[)";
  for (int i = 0; out.size() < (1 << 20) - 300; ++i) {
    out += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"title":"Item number )" +
           std::to_string(i) + R"(","score":)" + std::to_string(i % 97) + ".25" + R"(,"done":)" +
           (i % 3 ? "false" : "true") + R"(,"tags":["a","b"],"owner":{"name":"Ann"},"due":"2025-06-)" +
           std::to_string(10 + i % 18) + R"("})";
  }
  return out + "]}}";
}

// The title holds a comma inside quotes, so a reader that merely splits at commas would find seven
// fields instead of the header's six. Row 4 reads 4,"Item, number 4",4.25,false,Ann
// Smith,2025-06-14. The 100 bytes held back leave room for the last row.
std::string csvMiB() {
  std::string out = "id,title,score,done,owner,due\n";
  for (int i = 0; out.size() < (1 << 20) - 100; ++i) {
    out += std::to_string(i) + ",\"Item, number " + std::to_string(i) + "\"," + std::to_string(i % 97) + ".25," +
           (i % 3 ? "false" : "true") + ",Ann Smith,2025-06-" + std::to_string(10 + i % 18) + "\n";
  }
  return out;
}

// The description keeps its markup in CDATA, so the p tags arrive as text and not as child
// elements. Minutes run from 10 to 59 and so stay two digits and valid. The 600 bytes held back
// cover one more item and the closing tags.
std::string rssMiB() {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>Bench</title>)";
  for (int i = 0; out.size() < (1 << 20) - 600; ++i) {
    out += "<item><title>Story number " + std::to_string(i) +
           " about the release</title><link>https://news.example.com/" + std::to_string(i) +
           "</link><pubDate>Tue, 10 Jun 2025 08:" + std::to_string(10 + i % 50) +
           ":00 +0200</pubDate><description><![CDATA[<p>A short summary of story " + std::to_string(i) +
           ", with a few words of text.</p>]]></description></item>\n";
  }
  return out + "</channel></rss>";
}

// Milliseconds per read of the file by Debian's python (the first line of
// its output), or -1.
double pythonMs(const std::string& body, const std::string& read) {
  // mkstemp writes the chosen name into this array, so it has to be writable and not a pointer to
  // a literal.
  char path[] = "/tmp/zz-dashboard-web-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  // The stream is a temporary that closes at the end of this statement, so the whole body is in
  // the file before python opens it.
  std::ofstream(path, std::ios::binary) << body;
  // The script sits in single quotes for the shell, so `read` must hold no single quote, and it
  // must be one line because it becomes the body of the for loop. The file is read before the
  // clock starts; the printed figure is the mean of 20 parses, without interpreter start or file
  // reading.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys,time,json,csv,io,xml.etree.ElementTree as ET\n"
      "data=open(sys.argv[1],encoding=\"utf-8\").read()\nn=20\nt=time.perf_counter()\n"
      "for _ in range(n):\n  " +
      read + "\nprint((time.perf_counter()-t)*1000/n)' " + path;
  const double ms = zz::bench::firstNumberOf(cmd);
  unlink(path);
  return ms;
}

void BM_WebRowsJSON1MiB(benchmark::State& state) {
  const std::string body = jsonMiB();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = db::parseWebJSONRows(body, "data.items");
    if (!r) state.SkipWithError(r.error().Message().c_str());
    // SkipWithError does not leave the function, so the result is tested again before size() is
    // taken from it.
    rows = r ? r->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
  // Runs after the timed loop, so python's 20 parses do not count towards the benchmark's own
  // time. The expression walks to the same array as the path "data.items".
  state.counters["python_json_ms"] = pythonMs(body, "json.loads(data)[\"data\"][\"items\"]");
}
BENCHMARK(BM_WebRowsJSON1MiB)->Unit(benchmark::kMillisecond);

void BM_WebRowsCSV1MiB(benchmark::State& state) {
  const std::string body = csvMiB();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = db::parseWebCSVRows(body);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    rows = r ? r->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
  // csv.reader is lazy; list() makes it parse all the rows. Its list also holds the header line.
  state.counters["python_csv_ms"] = pythonMs(body, "list(csv.reader(io.StringIO(data)))");
}
BENCHMARK(BM_WebRowsCSV1MiB)->Unit(benchmark::kMillisecond);

void BM_WebRowsRSS1MiB(benchmark::State& state) {
  const std::string body = rssMiB();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = db::parseWebRSSRows(body);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    rows = r ? r->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
  // The root element is rss, hence the path channel/item. Encoding the text to bytes happens
  // inside python's timed loop and is part of its figure.
  state.counters["python_etree_ms"] = pythonMs(body, "ET.fromstring(data.encode()).findall(\"channel/item\")");
}
BENCHMARK(BM_WebRowsRSS1MiB)->Unit(benchmark::kMillisecond);

// A fresh connection, TLS handshake and 100 KiB body per fetch.
void BM_FetchHTTPS100KiB(benchmark::State& state) {
  // The process id in the name keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zz-web-bench-ca-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The certificate is made for feed.test, the host name the URL below uses, while the connection
  // itself goes to a loopback address.
  auto ca = zz::platform::testing::TestCA::Make(dir.string(), {"feed.test"});
  if (!ca) {
    state.SkipWithError(ca.error().Message().c_str());
    return;
  }
  httplib::SSLServer srv(ca->certFile.c_str(), ca->keyFile.c_str());
  srv.set_tcp_nodelay(true);  // a loopback peer answers at once, as a remote one would
  const std::string body(100 * 1024, 'r');
  // A type the peer does not compress: compressing 100 KiB per answer would
  // cost more than the whole fetch and measure the peer, not the fetch.
  srv.Get("/",
          [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
  // The system picks a free port, so the URL can be put together only after this call.
  const int port = srv.bind_to_any_port("127.0.0.2");
  // The thread and the handler use srv and body by reference, so the thread has to be joined
  // before either goes out of scope. The wait that follows keeps server start-up out of the first
  // sample.
  std::thread th([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  db::fetchOptions o;
  o.caFile = ca->caFile;
  o.lookup = [](const zz::Context&, const std::string&) -> zz::Result<std::vector<zz::base::IPAddr>> {
    return std::vector<zz::base::IPAddr>{*zz::base::IPAddr::Parse("127.0.0.2")};
  };
  // Accepts whatever address it is given, the loopback one included, as an empty result means
  // success.
  o.addressPolicy = [](const zz::base::IPAddr&) -> zz::Result<> { return {}; };
  const std::string url = "https://feed.test:" + std::to_string(port) + "/";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto got = db::fetchHTTPSWith(zz::Context::Background(), url, {}, o);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The check comes after the sample is taken and so costs the measured time nothing. A body
    // that is not exactly 102,400 bytes fails the run like an error does.
    if (!got || got->size() != body.size()) state.SkipWithError(got ? "short body" : got.error().Message().c_str());
  }
  // stop() ends the listening loop, which lets join() return; destroying a thread that was not
  // joined would end the process.
  srv.stop();
  th.join();
  fs::remove_all(dir);
  state.counters["p50_ms"] = zz::bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = zz::bench::percentile(ms, 0.99);
}
// The count is fixed at 200, so the p99 rests on the slowest two or three fetches.
BENCHMARK(BM_FetchHTTPS100KiB)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_HostApprovedCheck(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("zz-web-bench-vault-" + std::to_string(getpid()));
  fs::create_directories(dir / zz::vault::kMetaDirName);
  db::HostApprovalMap map;
  std::vector<std::string> allow;
  // Odd numbers get a port: feed0.example.com, feed1.example.com:8443, feed2.example.com and so
  // on, so the check meets hosts with and without one.
  for (int h = 0; h < 5; ++h) allow.push_back("feed" + std::to_string(h) + ".example.com" + (h % 2 ? ":8443" : ""));
  for (int d = 0; d < 100; ++d) map["Dashboards/board-" + std::to_string(d) + ".md"] = allow;
  const fs::path file = db::dashboardHostsFile(dir);
  if (!zz::base::atomicWriteFile(file, db::encodeHostApprovals(map), 0600)) state.SkipWithError("cannot write");
  // One record serves the whole loop, so whatever it keeps between calls carries over from one
  // check to the next.
  db::dashboardHostApprovals record;
  std::vector<double> ns;
  std::size_t i = 0, yes = 0;
  for (auto _ : state) {
    // Both strings are ready before the clock starts. As 5 divides 100, a board meets the same
    // host each time round: i = 107 gives board-7 and host 2, just as i = 7 does. The loop
    // therefore covers 100 pairs, not 500.
    const std::string note = "Dashboards/board-" + std::to_string(i % 100) + ".md";
    const std::string& host = allow[i % 5];
    const auto t0 = std::chrono::steady_clock::now();
    yes += record.approved(file, note, host, allow);
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    ++i;
  }
  fs::remove_all(dir);
  // Each host asked about is in the list written for its note, so each check has to say yes. A
  // single refusal makes the counts differ and marks the run as failed.
  if (yes != i) state.SkipWithError("a host was not approved");
  // The samples are nanoseconds and the counter is in microseconds, hence the division by 1000. A
  // sample also holds the cost of reading the clock.
  state.counters["p99_us"] = zz::bench::percentile(ns, 0.99) / 1000;
}
BENCHMARK(BM_HostApprovedCheck)->Iterations(100000);

}  // namespace
