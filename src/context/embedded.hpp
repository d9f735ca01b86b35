#pragma once
// Files compiled into the program at build time (see cmake/embed.cmake).
#include <cstdint>
#include <span>
#include <string_view>

namespace ksv::embedded {
std::span<const std::uint8_t> app_icon();
std::string_view shell_api_script();
std::string_view shell_channel_script();
std::string_view fetch_bridge_script();
std::string_view titlebar_script();
std::string_view theme_sync_script();
}  // namespace ksv::embedded
