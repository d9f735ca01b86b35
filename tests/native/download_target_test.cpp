// Where a page download lands.
#include <gtest/gtest.h>

#include <set>

#include "framework/download_target.hpp"

namespace {

// Each row keeps only the last segment after "/" or "\". Leading dots and control characters are
// dropped and trailing dots and spaces trimmed. An empty result or ".." becomes "download", and
// non-ASCII text is kept.
TEST(DownloadTarget, PageNamesBecomeSafeFileNames) {
  const std::pair<std::string, std::string> rows[] = {
      {"chart.png", "chart.png"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"/abs/path.png", "path.png"},
      {".bashrc", "bashrc"},
      {"..", "download"},
      {"", "download"},
      {"new\nline\t.png", "newline.png"},
      {"trailing. ", "trailing"},
      {"BTCUSDT 4h · 2026.png", "BTCUSDT 4h · 2026.png"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(ksv::fw::safe_download_name(in), out) << in;
  // A 304-character name is cut to at most 200 characters while keeping its extension.
  const std::string longest = ksv::fw::safe_download_name(std::string(300, 'x') + ".png");
  EXPECT_LE(longest.size(), 200u);
  EXPECT_TRUE(longest.ends_with(".png"));
}

// Numbering starts at 1 and skips taken numbers, so chart.png becomes "(2)". A name with no
// extension gets the number at its end.
TEST(DownloadTarget, TakenNamesGetANumberBeforeTheExtension) {
  std::set<std::filesystem::path> taken{"/d/chart.png", "/d/chart (1).png", "/d/README"};
  const auto in_use = [&](const std::filesystem::path& p) { return taken.contains(p); };
  EXPECT_EQ(ksv::fw::unique_download_path("/d", "new.png", in_use), "/d/new.png");
  EXPECT_EQ(ksv::fw::unique_download_path("/d", "chart.png", in_use), "/d/chart (2).png");
  EXPECT_EQ(ksv::fw::unique_download_path("/d", "README", in_use), "/d/README (1)");
}

TEST(DownloadTarget, OnlyDocumentsThePageMadeMayBeDownloaded) {
  const std::pair<const char*, bool> rows[] = {
      {"blob:ksv://app.localhost/4f2a", true},
      {"data:image/png;base64,AAAA", true},
      {"blob:https://site.example/4f2a", false},
      {"blob:ksv://app.localhost.evil/4f2a", false},
      {"https://site.example/file.zip", false},
      {"ksv://app.localhost/index.html", false},
  };
  for (const auto& [uri, ok] : rows) EXPECT_EQ(ksv::fw::page_may_download(uri), ok) << uri;
}

}  // namespace
