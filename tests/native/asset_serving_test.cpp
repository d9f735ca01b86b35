/*
 * Checks the packed asset table against the fixture files on disk and the serving rules built on
 * it. These cover lookup, how targets map to keys, content types, and response headers including
 * each document's security policy. Digests and the served file list are compared with what openssl
 * and the project's node tool produce. Every test shares one table, built on first use.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "context/asset_server.hpp"
#include "context/asset_table.hpp"
#include "context/generated_assets.hpp"

namespace ksv::assets {
AssetTableData fixture_asset_table();
}

namespace {

namespace fs = std::filesystem;
using ksv::assets::AssetTable;

// KSV_FIXTURE_DIR comes from the build as a string literal.
const fs::path kFixtureRoot = fs::path(KSV_FIXTURE_DIR) / "assets";

// The file is read in binary mode so that the expected bytes match exactly, line endings included.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a command and returns its standard output with trailing line breaks removed, so base64
// output compares without its newline. It returns an empty string when popen fails.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// As a function-local static, the table is built once on first use and then shared by every test.
const AssetTable& table() {
  static const AssetTable t(ksv::assets::fixture_asset_table());
  return t;
}

TEST(AssetPacker, EveryFixtureFileRoundTripsAndDotfilesAreLeftOut) {
  std::set<std::string> expected;
  for (const auto& e : fs::recursive_directory_iterator(kFixtureRoot)) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), kFixtureRoot).generic_string();
    // A path is skipped when any of its components starts with a dot, whether at the start or
    // after a slash.
    if (rel.starts_with('.') || rel.find("/.") != std::string::npos) continue;
    expected.insert("/" + rel);
    const auto body = table().read("/" + rel);
    ASSERT_TRUE(body.has_value()) << rel;
    EXPECT_EQ(*body, file_bytes(e.path())) << rel;
  }
  std::set<std::string> packed;
  for (const auto& entry : table().entries()) packed.insert(std::string(entry.path));
  // Equal sets show the packer left nothing out and added nothing.
  EXPECT_EQ(packed, expected);
  EXPECT_EQ(table().find("/.hidden"), nullptr);
}

TEST(AssetPacker, ScriptDigestsMatchOpenssl) {
  std::set<std::string> want;
  for (const auto& e : fs::recursive_directory_iterator(kFixtureRoot)) {
    if (e.path().extension() != ".js") continue;
    // Each digest is formatted as a CSP source, 'sha256-' followed by the base64 of the raw
    // SHA-256 hash.
    want.insert("'sha256-" + shell("openssl dgst -sha256 -binary '" + e.path().string() + "' | base64") + "'");
  }
  std::set<std::string> got;
  for (auto d : table().script_digests()) got.insert(std::string(d));
  // The fixture tree holds three scripts. Checking the count keeps two empty sets from passing as
  // equal.
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(got, want);
}

TEST(AssetTable, LookupIsExactAndCaseSensitive) {
  // /public/Logo.png and /Logo.png are separate entries. Case, the leading slash and a trailing
  // slash are all matched exactly.
  EXPECT_NE(table().find("/public/Logo.png"), nullptr);
  EXPECT_NE(table().find("/Logo.png"), nullptr);
  EXPECT_NE(table().find("/Logo.png"), table().find("/public/Logo.png"));
  for (const char* miss : {"/logo.png", "/public/logo.png", "public/Logo.png", "/public/Logo.png/", "", "/"}) {
    EXPECT_EQ(table().find(miss), nullptr) << miss;
  }
}

struct ServeCase {
  std::string target;
  std::string served_file;  // fixture file whose bytes come back
  std::string content_type;
};

// Queries and fragments are cut off. In "#frag?x" the fragment begins first, so "?x" belongs to
// it. Unknown paths such as /logo.png or /api/... fall back to index.html, and a directory serves
// its own index.html.
TEST(AssetServing, PathsQueriesFallbacksAndTypes) {
  const std::array<ServeCase, 22> cases{{
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"ksv://app.localhost", "index.html", "text/html"},
      {"ksv://app.localhost/", "index.html", "text/html"},
      {"/js/core/constants.js?v=3#top", "js/core/constants.js", "text/javascript"},
      {"ksv://app.localhost/js/core/constants.js#frag?x", "js/core/constants.js", "text/javascript"},
      {"/social-callback", "social-callback.html", "text/html"},
      {"/sub", "sub/index.html", "text/html"},
      {"/sub/", "sub/index.html", "text/html"},
      {"/api/assistant", "index.html", "text/html"},
      {"/api/market/graphtide-candles?timeframe=1h", "index.html", "text/html"},
      {"/public/Logo.png", "public/Logo.png", "image/png"},
      {"/logo.png", "index.html", "text/html"},
      {"/favicon.ico", "favicon.ico", "image/vnd.microsoft.icon"},
      {"/public/icon.svg", "public/icon.svg", "image/svg+xml"},
      {"/css/base%2Ecss", "css/base.css", "text/css"},
      {"/css//base.css", "css/base.css", "text/css"},
      {"/weird%20name.js", "weird name.js", "text/javascript"},
      {"/data.json", "data.json", "application/json"},
      {"/LICENSE", "LICENSE", "application/octet-stream"},
      {"/public/table.csv", "public/table.csv", "text/csv"},
      {"/notes.txt", "notes.txt", "text/plain"},
  }};
  for (const auto& c : cases) {
    const auto r = ksv::assets::serve_asset(table(), c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, file_bytes(kFixtureRoot / c.served_file)) << c.target;
    EXPECT_EQ(r.content_type, c.content_type) << c.target;
    // Documents (the page, its fallback, the callback page) also carry their policy.
    ASSERT_EQ(r.headers.size(), c.served_file.ends_with(".html") ? 3u : 2u) << c.target;
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", c.content_type}));
    EXPECT_EQ(r.headers[1],
              (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "ksv://app.localhost"}));
  }
}

// As these cases expect, an HTML start beats a .js name while .svg keeps its type over a PNG
// signature. An unknown extension gives text/html, and a dot in a directory name is not an
// extension.
TEST(AssetServing, ContentTypeBySignatureThenExtension) {
  using ksv::assets::content_type_for;
  const std::array<std::array<std::string, 3>, 12> cases{{
      {"/a.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/a.svg", "\x89PNG\r\n\x1a\nrest", "image/svg+xml"},
      {"/a.js", "<!DOCTYPE html><p>", "text/html"},
      {"/a.txt", "  \n<html lang=en>", "text/html"},
      {"/x", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/a.woff2", "wOF2\0\1", "font/woff2"},
      {"/a.mjs", "export {}", "text/javascript"},
      {"/a.less", "a{}", "text/css"},
      {"/a.rtf", "{\\rtf1", "application/rtf"},
      {"/a.mp4", "....", "video/mp4"},
      {"/a.unknown", "plain", "text/html"},
      {"/dir.v1/file", "plain", "application/octet-stream"},
  }};
  for (const auto& [key, bytes, type] : cases) EXPECT_EQ(content_type_for(key, bytes), type) << key;
}

TEST(AssetServing, PercentDecodingIsLossyUtf8) {
  // A bad escape stays literal and a byte that is not valid UTF-8 becomes U+FFFD. %2F decodes to a
  // real slash, so /a%2Fb gives the same key as /a/b.
  EXPECT_EQ(ksv::assets::asset_key_for("/a%ZZb"), "/a%ZZb");
  EXPECT_EQ(ksv::assets::asset_key_for("/%E2%82%AC.js"), "/\xE2\x82\xAC.js");
  EXPECT_EQ(ksv::assets::asset_key_for("/%FF.js"), "/\xEF\xBF\xBD.js");
  EXPECT_EQ(ksv::assets::asset_key_for("/a/"), "/a");
  EXPECT_EQ(ksv::assets::asset_key_for("/a%2Fb"), "/a/b");
}

TEST(AssetServing, AnyMethodGetsThePageForAnUnknownPath) {
  // The handler never sees the method; the same target always gives the same answer.
  const auto a = ksv::assets::serve_asset(table(), "/api/assistant");
  const auto b = ksv::assets::serve_asset(table(), "/api/assistant?method=POST");
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.content_type, "text/html");
}

TEST(AssetServing, OnlyTheScriptWorkerCarriesTheConfiningPolicy) {
  const auto header = [](const ksv::assets::AssetResponse& r) {
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Security-Policy") return value;
    }
    return std::string();
  };
  // The query is dropped before the key lookup, so the worker is still recognised.
  const auto worker = ksv::assets::serve_asset(table(), "/js/worker/script-sandbox-worker.js?v=2");
  EXPECT_EQ(worker.content_type, "text/javascript");
  EXPECT_EQ(header(worker), "default-src 'none'; script-src 'self' 'unsafe-eval'");
  for (const char* other : {"/js/core/constants.js", "/Logo.png", "/data.json", "/public/icon.svg"}) {
    EXPECT_EQ(header(ksv::assets::serve_asset(table(), other)), "") << other;
  }
}

// Returns the first Content-Security-Policy value, or an empty string when there is none.
std::string policy_of(const ksv::assets::AssetResponse& r) {
  for (const auto& [name, value] : r.headers) {
    if (name == "Content-Security-Policy") return value;
  }
  return {};
}

std::string digest_of(const std::string& text) {
  // The text goes between single quotes in a shell command, so it must not contain one. printf
  // '%s' adds no newline, so only the text itself is hashed.
  return "'sha256-" + shell("printf '%s' '" + text + "' | openssl dgst -sha256 -binary | base64") + "'";
}

TEST(AssetServing, DocumentsNameTheirInlineScriptsAndWhereTheyMayConnect) {
  const std::vector<std::string> connect{"https://acct.example", "wss://stream.example", "http://127.0.0.1:8080"};
  // Only elements without src count, CR LF is hashed as the parser leaves it (LF).
  const std::string scripts = "script-src 'self' " + digest_of("run(1);") + " " + digest_of("a();\nb();") + ";";
  const auto callback = policy_of(ksv::assets::serve_asset(table(), "/social-callback?error=x", connect));
  EXPECT_NE(callback.find(scripts), std::string::npos) << callback;
  const auto page = policy_of(ksv::assets::serve_asset(table(), "/api/assistant", connect));  // the page, as fallback
  // The fallback page lists no script digests, so its policy equals document_policy with an empty
  // list.
  EXPECT_EQ(page, ksv::assets::document_policy({}, connect));
  for (const char* part : {"default-src 'self';", "script-src 'self';", "connect-src 'self' https://acct.example wss://stream.example http://127.0.0.1:8080;",
                           "img-src 'self' data: blob: https: http://127.0.0.1:8080;", "worker-src 'self';", "object-src 'none';",
                           "frame-ancestors 'self'"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part << " in " << page;
  }
  EXPECT_EQ(page.find("unsafe-eval"), std::string::npos) << page;
  // frame-ancestors comes last, so the policy has no trailing semicolon.
  EXPECT_TRUE(page.ends_with("frame-ancestors 'self'")) << page;
}

// A file renamed or removed under web/ keeps its old times, so only the list of files can tell
// the build to pack again; the program must serve exactly the tree the page tests serve.
TEST(PackedFrontEnd, HoldsExactlyTheServedFiles) {
  // KSV_SOURCE_DIR is joined to the command by literal concatenation, and the node tool prints one
  // URL per line.
  const std::string listing = shell(
      "cd '" KSV_SOURCE_DIR "' && node --input-type=module -e "
      "\"import { assetFiles } from './tools/web-assets.mjs'; for (const f of assetFiles()) console.log(f.url);\"");
  std::set<std::string> served;
  std::istringstream lines(listing);
  for (std::string url; std::getline(lines, url);) served.insert(url);
  // This guards against a failed listing, which would give an empty set.
  ASSERT_TRUE(served.contains("/index.html")) << listing;
  std::set<std::string> packed;
  // The program's own generated table is compared here, not the fixture table.
  for (const auto& entry : AssetTable(ksv::assets::generated_asset_table()).entries()) {
    packed.insert(std::string(entry.path));
  }
  EXPECT_EQ(packed, served) << "the packed front end differs from web/: build again after adding, renaming or removing a file";
}

}  // namespace
