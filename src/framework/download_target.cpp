/*
 * Turns a name a page suggests into a file name that can be written, picks a path for it in a
 * folder that avoids names in use, and decides which addresses a page may download. Callers clean
 * the name with safe_download_name before passing it to unique_download_path. The `taken`
 * predicate decides what counts as in use, so tests need no real folder. page_may_download accepts
 * data addresses, and blob addresses only when they come from the asset origin.
 */
#include "framework/download_target.hpp"

#include "context/asset_server.hpp"

namespace ksv::fw {

std::string safe_download_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) continue;
    name += c;
  }
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // Most file systems stop at 255 bytes; cut at a character boundary, keeping the extension.
  constexpr std::size_t kMaxBytes = 200;
  // The name is cut only when it is longer than 200 bytes. An extension of at most 16 bytes,
  // counted from the last dot, is kept. Example: a 250-byte name ending ".pdf" keeps 196 bytes and
  // then ".pdf". If byte 196 is a UTF-8 continuation byte, the cut moves back to the start of that
  // character.
  if (name.size() > kMaxBytes) {
    const auto dot = name.rfind('.');
    const std::string ext = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    std::size_t keep = kMaxBytes - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + ext;
  }
  return name.empty() ? "download" : name;
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken) {
  std::filesystem::path candidate = folder / name;
  if (!taken(candidate)) return candidate;
  const auto dot = name.rfind('.');
  // With dot > 0, a name like ".x" has no extension. Example: "report.pdf" in use gives "report
  // (1).pdf", then "report (2).pdf".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  // There is no upper bound: the loop ends only when `taken` reports a free name.
  for (unsigned n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!taken(candidate)) return candidate;
  }
}

bool page_may_download(std::string_view uri) {
  if (uri.starts_with("data:")) return true;
  constexpr std::string_view kBlob = "blob:";
  if (!uri.starts_with(kBlob)) return false;
  const std::string_view inner = uri.substr(kBlob.size());
  const std::string_view origin = assets::kAssetOrigin;
  // The '/' must follow the origin directly, so a blob address whose origin only begins with the
  // app's origin is refused.
  return inner.starts_with(origin) && inner.size() > origin.size() && inner[origin.size()] == '/';
}

}  // namespace ksv::fw
