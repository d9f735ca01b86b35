#pragma once
// The program's identity, in one place; resources/windows/app.rc carries the same values
// for a Windows build.
#include <string_view>

namespace ksv::identity {
inline constexpr std::string_view kProductName = "Kestrova Desktop";
inline constexpr int kVersionMajor = 0, kVersionMinor = 1, kVersionPatch = 3;
inline constexpr std::string_view kIdentifier = "com.kestrova.desktop";
inline constexpr std::string_view kWindowTitle = "Kestrova Graphtide";
inline constexpr std::string_view kAuthors = "Kestrova";
inline constexpr std::string_view kDescription = "Kestrova Graphtide desktop shell";
inline constexpr std::string_view kPackageName = "kestrova-desktop";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:3013/";
inline constexpr std::string_view kFrontEndDist = "../../Graphtide/dist";
inline constexpr std::string_view kBundleIcon = "icons/icon.ico";
inline constexpr int kDefaultIconSize = 32;
}  // namespace ksv::identity
