// Per-call latency of `market_get` against the loopback fixture market service:
// sequential calls and 50 calls at once (one thread each), small and 2 MB bodies, HTTP and HTTPS;
// and what stalled transfers cost the program's memory (1,024 and 4,096 calls the service holds
// unanswered, HTTP and HTTPS). Prints figures only, after the load average.
// Run: build/bench/market_relay_bench [sequential-calls] [--stalled-only]
#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../tests/native/market_fixture_process.hpp"
#include "market/dispatch.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ksv::market::RelaySettings;
using ksv::market::testing::MarketFixtureProcess;
using ksv::market::testing::market_args;

// Results of one batch: ms holds each call's latency in call order, wall_ms the time for the whole
// batch, and failures the number of calls whose result was not ok.
struct Figures {
  std::vector<double> ms;
  double wall_ms = 0;
  int failures = 0;
};

// Nearest rank by rounding p*(n-1). For 200 values and p 0.95, 0.95*199+0.5 is 189.55, truncated
// to index 189. The vector is taken by value, so sorting it leaves the caller's list in call
// order.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Times one relay_command round trip in milliseconds, failed calls included; a failure only bumps
// the caller's counter.
double timed_call(const RelaySettings& settings, const std::string& args, int& failures) {
  const auto start = Clock::now();
  const auto result = ksv::market::testing::relay_command("market_get", args, settings);
  if (!result.ok) ++failures;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Figures sequential(const RelaySettings& settings, const std::string& args, int calls) {
  Figures f;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) f.ms.push_back(timed_call(settings, args, f.failures));
  f.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return f;
}

// ms is sized before any thread starts, and each thread writes only its own slot of ms and
// failures, so no two threads share an element. The failures are summed only after every join.
Figures concurrent(const RelaySettings& settings, const std::string& args, int calls) {
  Figures f;
  f.ms.resize(calls);
  std::vector<int> failures(calls, 0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) threads.emplace_back([&, i] { f.ms[i] = timed_call(settings, args, failures[i]); });
  for (auto& t : threads) t.join();
  f.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (const int n : failures) f.failures += n;
  return f;
}

// Mean, median, 95th percentile and maximum of the per-call latencies, printed beside the batch's
// wall time.
void print(const char* label, const Figures& f) {
  double sum = 0;
  for (const double v : f.ms) sum += v;
  std::printf("%-34s calls %4zu  mean %8.2f ms  p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms  wall %9.1f ms  failed %d\n",
              label, f.ms.size(), sum / static_cast<double>(f.ms.size()), percentile(f.ms, 0.5),
              percentile(f.ms, 0.95), *std::max_element(f.ms.begin(), f.ms.end()), f.wall_ms, f.failures);
}

// Reads the VmRSS line of /proc/self/status, such as "VmRSS:   51234 kB". stol skips the padding
// and stops at " kB", so the figure is in KiB. Returns 0 if the line is absent.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Stalled requests of `key` the service holds now.
std::size_t held_by_service(const RelaySettings& settings, const std::string& key) {
  // Asks the fixture for its request log, a JSON array carried as a string in the reply's body.
  // Counts the records whose query is the stall query for key; a failed call counts as none held.
  const auto seen = ksv::market::testing::relay_command("market_get", market_args("/api/market/mvrv", "fixture=requests"), settings);
  if (!seen.ok) return 0;
  const auto records = nlohmann::json::parse(nlohmann::json::parse(seen.value)["body"].get<std::string>(), nullptr, false);
  std::size_t n = 0;
  for (const auto& record : records) {
    n += record["query"].is_string() && record["query"].get<std::string>() == "fixture=stall&key=" + key;
  }
  return n;
}

// The program's resident memory grown by `calls` transfers the service holds unanswered.
void stalled_memory(const char* label, const RelaySettings& settings, std::size_t calls) {
  static int round = 0;
  // The process id plus a round counter make the key unique, so records left in the fixture's log
  // by earlier rounds or runs are not counted.
  const std::string key = "bench-stall-" + std::to_string(getpid()) + "-" + std::to_string(++round);
  std::atomic<std::size_t> answered = 0;
  {
    // The relay lives only in this block, which ends after the release and the wait for answers
    // below.
    ksv::market::MarketRelay relay(settings);
    // One finished call first, so the TLS library and the relay's thread are set up already.
    std::promise<void> warm;
    ksv::market::dispatch_command(relay, "market_get", market_args("/api/market/mvrv", "fixture=echo"),
                                  [&warm](ksv::market::CommandResult) { warm.set_value(); });
    warm.get_future().wait();
    const long before = rss_kib();
    for (std::size_t i = 0; i < calls; ++i) {
      ksv::market::dispatch_command(relay, "market_get", market_args("/api/market/mvrv", "fixture=stall&key=" + key),
                                    [&answered](ksv::market::CommandResult) { ++answered; });
    }
    const auto start = Clock::now();
    // Polls every 200 ms, for at most 300 s, until the service reports every call held, so memory
    // is read while all transfers are open.
    while (held_by_service(settings, key) < calls && Clock::now() - start < std::chrono::seconds(300)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // after - before is in KiB: 40,960 KiB grown over 4,096 calls prints +40.0 MiB and 10.0 KiB
    // per transfer.
    const long after = rss_kib();
    std::printf("%-34s stalled %5zu  held by the service %5zu  memory +%7.1f MiB  per transfer %6.1f KiB\n", label,
                calls, held_by_service(settings, key), static_cast<double>(after - before) / 1024.0,
                static_cast<double>(after - before) / static_cast<double>(calls));
    // Releasing the key lets the service answer the held calls. The loop below waits up to 60 s
    // for every callback before the block ends and the relay is destroyed.
    ksv::market::testing::relay_command("market_get", market_args("/api/market/mvrv", "fixture=release&key=" + key), settings);
    const auto released = Clock::now();
    while (answered < calls && Clock::now() - released < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 200 sequential small calls; a non-numeric argument reads as 0 and is raised to 1.
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // One stalled figure per process: memory freed by an earlier case stays in the heap.
  if (argc > 4 && std::string(argv[2]) == "--stalled-case") {
    const bool https = std::string(argv[3]) == "https";
    MarketFixtureProcess fixture(https);
    stalled_memory(https ? "https stalled transfers" : "http stalled transfers", fixture.settings(),
                   static_cast<std::size_t>(std::atol(argv[4])));
    return 0;
  }
  const bool stalled_only = argc > 2 && std::string(argv[2]) == "--stalled-only";
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  for (const char* scheme : {"http", "https"}) {
    for (const char* n : {"1024", "4096"}) {
      // Each stalled case reruns this binary as "<exe> 1 --stalled-case <scheme> <n>" in its own
      // process. stdout is flushed first, so the parent's buffered lines print before the child's.
      const std::string command = std::filesystem::read_symlink("/proc/self/exe").string() + " 1 --stalled-case " +
                                  std::string(scheme) + " " + n;
      std::fflush(stdout);
      // A child that exits non-zero prints a failure line, and the remaining cases still run.
      if (std::system(command.c_str()) != 0) std::printf("%s stalled %s: failed\n", scheme, n);
    }
  }
  if (stalled_only) return 0;
  MarketFixtureProcess plain(false);
  MarketFixtureProcess tls(true);
  const std::string small = market_args("/api/market/graphtide-candles", "timeframe=1h&days=120");
  // 2097152 bytes is 2 MiB. The 2 MB sequential case runs a tenth of the call count, at least one:
  // 200 gives 20.
  const std::string large = market_args("/api/market/orderbook-heatmap", "fixture=size&bytes=2097152");

  // Both fixtures stay up for the whole loop, and each scheme runs the same four cases in the same
  // order.
  for (const auto& [name, fixture] : {std::pair<const char*, MarketFixtureProcess*>{"http", &plain}, {"https", &tls}}) {
    const RelaySettings settings = fixture->settings();
    int warm_up_failures = 0;
    timed_call(settings, small, warm_up_failures);  // the first call initialises the TLS library
    std::string label;
    label = std::string(name) + " small, sequential";
    print(label.c_str(), sequential(settings, small, calls));
    label = std::string(name) + " small, 50 at once";
    print(label.c_str(), concurrent(settings, small, 50));
    label = std::string(name) + " 2 MB, sequential";
    print(label.c_str(), sequential(settings, large, std::max(1, calls / 10)));
    label = std::string(name) + " 2 MB, 50 at once";
    print(label.c_str(), concurrent(settings, large, 50));
  }
  // Every call loads the compiled-in roots afresh; the fixture's certificate is not among them,
  // so these calls fail after the handshake: the figure shows what loading the roots costs.
  print("https small, compiled-in roots *", sequential({tls.base(), {}}, small, std::max(1, calls / 4)));
  std::printf("* refused by design: the fixture's test CA is not a public root\n");
  return 0;
}
