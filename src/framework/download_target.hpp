#pragma once
// Where a page download lands: the page's file name made safe, in the download folder, never
// over an existing file. Plain C++, testable without a display.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ksv::fw {

// The last path component of the page's name, without control characters or leading dots;
// "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// `folder/name`, or "stem (1).ext", "stem (2).ext" ... when `taken` says a name is in use.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& name,
                                           const std::function<bool(const std::filesystem::path&)>& taken);

// Only documents the page made itself may be downloaded: blob and data addresses of the app.
bool page_may_download(std::string_view uri);

}  // namespace ksv::fw
