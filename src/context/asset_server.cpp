/*
 * Turns one request target into a response from the packed asset table. asset_key_for strips the
 * origin, query and fragment, then percent-decodes the path and normalises it into a lookup key.
 * serve_asset tries that key with fallbacks, brotli-decodes the hit and types it through
 * content_type_for, which reads the body's leading bytes before the extension. HTML entries get a
 * policy from document_policy and the script sandbox worker gets its fixed policy; other assets
 * get none.
 */
#include "context/asset_server.hpp"

#include <array>
#include <cctype>

#include "context/utf8.hpp"

namespace ksv::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A % followed by two hex digits becomes one byte, so "a%2Fb" becomes "a/b"; a % without two valid
// digits after it is kept as is. Decoding runs before the path is split, so %2F acts as a
// separator.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Only s is lower-cased, so prefix must already be in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Returns an empty view when nothing matches. The text check skips a UTF-8 byte order mark and
// leading whitespace, then matches the doctype or the html tag in any case.
std::string_view sniff_signature(std::string_view b) {
  auto has = [&](std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  if (has(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (has(0, "\xff\xd8\xff")) return "image/jpeg";
  if (has(0, "GIF87a") || has(0, "GIF89a")) return "image/gif";
  if (has(0, "RIFF") && has(8, "WEBP")) return "image/webp";
  if (has(0, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (has(0, "wOF2")) return "font/woff2";
  if (has(0, "wOFF")) return "font/woff";
  std::size_t i = 0;
  if (has(0, "\xef\xbb\xbf")) i = 3;
  while (i < b.size() && std::isspace(static_cast<unsigned char>(b[i]))) ++i;
  const std::string_view rest = b.substr(i);
  if (starts_with_ci(rest, "<!doctype html") || starts_with_ci(rest, "<html")) return "text/html";
  return {};
}

// Only the last path segment's extension counts, so "/v1.2/readme" has none and is typed
// octet-stream. A trailing dot gives the empty extension, also octet-stream.
std::string_view type_by_extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> table{{
      {"js", "text/javascript"},   {"mjs", "text/javascript"},   {"css", "text/css"},
      {"less", "text/css"},        {"sass", "text/css"},         {"styl", "text/css"},
      {"html", "text/html"},       {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"}, {"txt", "text/plain"}, {"csv", "text/csv"},
      {"rtf", "application/rtf"},  {"mp4", "video/mp4"},         {"bin", "application/octet-stream"},
      {"", "application/octet-stream"}, {"htm", "text/html"},
  }};
  for (const auto& [e, type] : table) {
    if (e == ext) return type;
  }
  // Any extension not in the table falls back to text/html.
  return "text/html";
}

}  // namespace

std::string asset_key_for(std::string_view target) {
  if (target.starts_with(kAssetOrigin)) target.remove_prefix(kAssetOrigin.size());
  const auto cut = target.find_first_of("?#");
  if (cut != std::string_view::npos) target = target.substr(0, cut);
  // One trailing slash is removed, so "/docs/" is keyed as "/docs" and can reach
  // "/docs/index.html" by fallback.
  if (target.ends_with('/')) target.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(target));
  std::string_view p = path;
  if (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) return "/index.html";
  std::string key;
  std::size_t start = 0;
  // Looping while start <= size lets the last segment be read even when it is empty; find from
  // there returns npos and ends the loop.
  while (start <= p.size()) {
    const auto end = p.find('/', start);
    const std::string_view part = p.substr(start, end == std::string_view::npos ? p.npos : end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return key.empty() ? "/index.html" : key;
}

// .svg keys skip sniffing and are always typed by extension. For any other key the body's
// signature wins, so a ".ico" holding PNG bytes is served as image/png.
std::string content_type_for(std::string_view requested_key, std::string_view bytes) {
  if (!requested_key.ends_with(".svg")) {
    const std::string_view sniffed = sniff_signature(bytes);
    if (!sniffed.empty()) return std::string(sniffed);
  }
  return std::string(type_by_extension(requested_key));
}

std::string document_policy(std::span<const std::string_view> inline_script_digests,
                            std::span<const std::string> connect_sources) {
  std::string scripts = "'self'";
  for (std::string_view digest : inline_script_digests) (scripts += ' ') += digest;
  std::string connect = "'self'";
  // Images come from the same services the page talks to (the assistant's journal image from
  // the site), which need not be https in a loopback setup.
  std::string images = "'self' data: blob: https:";
  for (const std::string& source : connect_sources) {
    (connect += ' ') += source;
    if (source.starts_with("http:")) (images += ' ') += source;
  }
  return "default-src 'self'; script-src " + scripts + "; style-src 'self' 'unsafe-inline'; " +
         "img-src " + images + "; font-src 'self'; connect-src " + connect +
         "; worker-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; " +
         "frame-ancestors 'self'";
}

AssetResponse serve_asset(const AssetTable& table, std::string_view target,
                          std::span<const std::string> connect_sources) {
  const std::string key = asset_key_for(target);
  const AssetEntry* entry = table.find(key);
  // The fallbacks are key + ".html", then key + "/index.html", then "/index.html" itself, so an
  // unknown path answers 200 with the index document. 404 comes only when the table has no
  // "/index.html".
  if (entry == nullptr) entry = table.find(key + ".html");
  if (entry == nullptr) entry = table.find(key + "/index.html");
  if (entry == nullptr) entry = table.find("/index.html");

  AssetResponse response;
  if (entry == nullptr) {
    response.status = 404;
    response.content_type = "text/plain";
  } else if (auto body = brotli_decode(entry->body)) {
    response.body = std::move(*body);
    // Typed by the requested key, not the entry's path, so a fallback hit takes the key's
    // extension unless its bytes match a known signature.
    response.content_type = content_type_for(key, response.body);
  } else {
    // A body that fails to decode answers 500 with an empty body.
    response.status = 500;
    response.content_type = "text/plain";
  }
  response.headers = {{"Content-Type", response.content_type},
                      {"Access-Control-Allow-Origin", std::string(kAssetOrigin)}};
  // The policy follows the entry actually served, not the key.
  if (entry != nullptr && entry->path == kScriptSandboxPath) {
    response.headers.emplace_back("Content-Security-Policy", std::string(kScriptSandboxPolicy));
  } else if (entry != nullptr && entry->path.ends_with(".html")) {
    response.headers.emplace_back("Content-Security-Policy",
                                  document_policy(entry->inline_script_digests, connect_sources));
  }
  return response;
}

}  // namespace ksv::assets
