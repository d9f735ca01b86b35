#pragma once
// One request under the app's origin in, one response out. Plain C++ so the serving
// rules can be tested without a web view.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_table.hpp"

namespace ksv::assets {

inline constexpr std::string_view kAssetOrigin = "ksv://app.localhost";

// The user-script worker runs code from other users: its policy lets it load nothing but its own
// script and make no request at all, so the engine (not a list of deleted globals) confines it.
inline constexpr std::string_view kScriptSandboxPath = "/js/worker/script-sandbox-worker.js";
inline constexpr std::string_view kScriptSandboxPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-eval'";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The policy of the app's documents: scripts, styles, fonts, workers and frames of the app itself
// (inline scripts by their digests; inline styles, which the markup and the chart library use);
// images also from data:, blob: and https: (account avatars); connections to the app and to
// `connect_sources` only; no plugins, forms or base address; framed by the app alone, so no
// foreign document can hold a frame of the app.
std::string document_policy(std::span<const std::string_view> inline_script_digests,
                            std::span<const std::string> connect_sources);

// `target` is either a full URI under kAssetOrigin or the part after the origin ("/x?y#z").
// The method and request body never matter: every request is answered like a GET. An HTML
// document carries its policy, connecting to `connect_sources` besides the app's origin.
AssetResponse serve_asset(const AssetTable& table, std::string_view target,
                          std::span<const std::string> connect_sources = {});

// Exposed for tests: the lookup key a target maps to before any fallback ("/index.html" for "/").
std::string asset_key_for(std::string_view target);
std::string content_type_for(std::string_view requested_key, std::string_view bytes);

}  // namespace ksv::assets
