// Serving cost per request (perfect-hash lookup + brotli decode + typing) for the largest
// assets of the packed front end. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "context/asset_server.hpp"
#include "context/generated_assets.hpp"

// Sorts the packed entries by compressed size, largest first. For up to eight of them it times 200
// full serve_asset calls each and prints the packed size, the decoded size and the microseconds
// per request. A last loop times a million bare find calls, cycling through every entry in turn.
// The "?v=1" suffix is cut off by asset_key_for, so each request still resolves to the entry's own
// path. Nothing is checked: a lookup that misses only lowers the printed hit count.
int main() {
  const ksv::assets::AssetTable table(ksv::assets::generated_asset_table());
  std::vector<const ksv::assets::AssetEntry*> entries;
  for (const auto& e : table.entries()) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->body.size() > b->body.size(); });
  std::printf("%zu assets packed\n", entries.size());
  std::printf("%-58s %10s %10s %12s\n", "asset", "packed B", "plain B", "us/request");
  for (std::size_t i = 0; i < std::min<std::size_t>(8, entries.size()); ++i) {
    const std::string path(entries[i]->path);
    constexpr int kRounds = 200;
    std::size_t plain = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) plain = ksv::assets::serve_asset(table, path + "?v=1").body.size();
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
    std::printf("%-58s %10zu %10zu %12.1f\n", path.c_str(), entries[i]->body.size(), plain, us);
  }
  constexpr int kLookups = 1000000;
  const auto start = std::chrono::steady_clock::now();
  std::size_t hits = 0;
  for (int r = 0; r < kLookups; ++r) hits += table.find(entries[r % entries.size()]->path) != nullptr;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kLookups;
  std::printf("lookup only: %.1f ns per path (%zu hits)\n", ns, hits);
}
