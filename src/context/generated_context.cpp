/*
 * Builds the program's generated context: fixed product identity, one main window, the packed
 * asset table, the embedded shell scripts and a window icon decoded from the embedded ICO. It also
 * derives the connection sources for the documents' policy from the configured bases, fixed page
 * services and extra sources, and finds windows by label. decode_ico turns an uncompressed bitmap
 * icon entry into top-down RGBA and returns nullopt for anything it cannot read.
 */
#include "context/generated_context.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <span>

#include "context/embedded.hpp"
#include "context/identity.hpp"

namespace ksv::context {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.create = false;
  w.title = std::string(identity::kWindowTitle);
  w.width = 1600;
  w.height = 1000;
  w.min_width = 1024;
  w.min_height = 640;
  w.decorations = true;
  return w;
}

// Little-endian: the bytes 28 00 00 00 read as 40. The top byte is widened before the 24-bit
// shift, so a byte of 0x80 or more does not overflow int.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The page's own defaults for the exchange and the model gateway (it reads no setting for them
// in the shell).
constexpr std::string_view kPageServices[] = {"https://fapi.binance.com", "wss://fstream.binance.com",
                                              "https://openrouter.ai"};

// "scheme://host[:port]" of an http(s) base address, lower-cased; empty unless every character is
// one an origin may hold, so a setting can never add a directive or a source of its own.
std::string policy_origin(std::string_view base) {
  std::string lowered(base);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = lowered;
  std::string scheme;
  for (std::string_view s : {"https://", "http://"}) {
    if (rest.starts_with(s)) scheme = std::string(s), rest.remove_prefix(s.size());
  }
  if (scheme.empty()) return {};
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return {};
  for (char c : authority) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return {};
  }
  return scheme + std::string(authority);
}

}  // namespace

// Order is the frontend base, the site base, the page services, then the extras. Empty entries and
// repeats are dropped, and the first occurrence keeps its place.
std::vector<std::string> document_connect_sources(const AppConfig& config) {
  std::vector<std::string> out;
  auto add = [&out](std::string source) {
    if (!source.empty() && std::find(out.begin(), out.end(), source) == out.end()) out.push_back(std::move(source));
  };
  add(policy_origin(config.frontend_base));
  add(policy_origin(config.wp_base));
  for (std::string_view service : kPageServices) add(std::string(service));
  for (const std::string& extra : config.extra_connect_sources) add(extra);
  return out;
}

// Returns the first window with the label, or nullptr.
const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const WindowConfig& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::optional<RgbaImage> decode_ico(std::span<const std::uint8_t> b, int wanted_size) {
  // The header must read reserved word 0, type 1 for icons, then the entry count, and all 16-byte
  // directory entries must fit.
  if (b.size() < 6 || le16(b, 0) != 0 || le16(b, 2) != 1) return std::nullopt;
  const std::size_t count = le16(b, 4);
  if (b.size() < 6 + count * 16) return std::nullopt;
  // Closest size to the one asked for, then the deepest colour.
  std::size_t best = count;
  int best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + i * 16;
    const int w = b[e] == 0 ? 256 : b[e];
    // Size outweighs depth: each pixel of difference costs 100, and the bit count is added. Asked
    // for 32, a 32-pixel 32-bit entry scores 100032 and a 48-pixel 32-bit one scores 98432. A
    // width byte of 0 means 256, and ties keep the earlier entry.
    const int score = 100000 - std::abs(w - wanted_size) * 100 + le16(b, e + 6);
    if (best == count || score > best_score) best = i, best_score = score;
  }
  // Reached only when the directory has zero entries.
  if (best == count) return std::nullopt;
  const std::size_t e = 6 + best * 16;
  const std::size_t size = le32(b, e + 8), offset = le32(b, e + 12);
  // The image must lie inside the file and hold at least a 40-byte bitmap header.
  if (offset + size > b.size() || size < 40) return std::nullopt;
  const auto dib = b.subspan(offset, size);
  if (le32(dib, 0) < 40) return std::nullopt;  // PNG entries are not used by our icon
  const int width = static_cast<int>(le32(dib, 4));
  const int height = static_cast<int>(le32(dib, 8)) / 2;  // XOR mask + AND mask
  const int bpp = le16(dib, 14);
  if (width <= 0 || height <= 0 || width > 256 || height > 256) return std::nullopt;
  if (bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  std::size_t palette_count = le32(dib, 32);
  // A palette count of 0 means the full 2^bpp colours at 4 and 8 bits.
  if (palette_count == 0 && bpp <= 8) palette_count = std::size_t{1} << bpp;
  // The palette starts right after the header, whose first field is its size.
  const std::size_t palette_at = le32(dib, 0);
  const std::size_t pixels_at = palette_at + palette_count * 4;
  // Rows are padded to 4 bytes: 16 pixels at 4 bits take 8 bytes per colour row and 4 per mask
  // row.
  const std::size_t xor_stride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
  const std::size_t and_stride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
  const std::size_t and_at = pixels_at + xor_stride * height;
  // The palette, the colour rows and the mask all end by and_at plus the mask's size, so this one
  // check covers every offset read below.
  if (and_at + and_stride * height > dib.size()) return std::nullopt;

  RgbaImage img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const std::size_t row = pixels_at + xor_stride * (height - 1 - y);  // bottom-up rows
    const std::size_t mask_row = and_at + and_stride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      std::uint8_t r, g, bl, a = 255;
      if (bpp <= 8) {
        // At 4 bits the high nibble holds the left pixel.
        std::size_t index = bpp == 8 ? dib[row + x]
                                     : (x % 2 == 0 ? dib[row + x / 2] >> 4 : dib[row + x / 2] & 0x0F);
        // An index past the palette uses colour 0.
        if (index >= palette_count) index = 0;
        const std::size_t p = palette_at + index * 4;
        // Palette and pixel bytes are stored as blue, green, red.
        bl = dib[p], g = dib[p + 1], r = dib[p + 2];
      } else {
        const std::size_t p = row + static_cast<std::size_t>(x) * (bpp / 8);
        bl = dib[p], g = dib[p + 1], r = dib[p + 2];
        if (bpp == 32) a = dib[p + 3];
      }
      // Below 32 bits, a set AND-mask bit, most significant bit first, makes the pixel
      // transparent; 32-bit entries keep their own alpha.
      if (bpp != 32 && (dib[mask_row + x / 8] >> (7 - x % 8)) & 1) a = 0;
      auto* out = &img.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      out[0] = r, out[1] = g, out[2] = bl, out[3] = a;
    }
  }
  return img;
}

GeneratedContext build_generated_context(assets::AssetTableData table) {
  GeneratedContext ctx;
  ctx.config.product_name = std::string(identity::kProductName);
  ctx.config.version = {identity::kVersionMajor, identity::kVersionMinor, identity::kVersionPatch};
  ctx.config.identifier = std::string(identity::kIdentifier);
  ctx.config.windows.push_back(main_window());
  ctx.config.dev_server_url = std::string(identity::kDevServerUrl);
  ctx.config.front_end_dist = std::string(identity::kFrontEndDist);
  ctx.config.bundle_icons = {std::string(identity::kBundleIcon)};
  ctx.config.inject_shell_api = true;
  ctx.config.frontend_base = KSV_FRONTEND_BASE;
  ctx.config.wp_base = KSV_WP_BASE;
  // AssetTableData holds spans, so the table copies the view over the generated arrays, not the
  // arrays.
  ctx.assets = std::make_unique<assets::AssetTable>(table);
  // A missing or unreadable icon leaves the window with the system's default.
  ctx.default_window_icon = decode_ico(embedded::app_icon(), identity::kDefaultIconSize);
  ctx.package = {std::string(identity::kProductName),
                 ctx.config.version,
                 std::string(identity::kAuthors),
                 std::string(identity::kDescription),
                 std::string(identity::kPackageName)};
  ctx.shell_api_scripts = {std::string(embedded::shell_api_script())};
  ctx.shell_channel_script = std::string(embedded::shell_channel_script());
  return ctx;
}

void run_context_builder(std::optional<GeneratedContext>& out, assets::AssetTableData table) {
  // emplace replaces any context that out already held.
  out.emplace(build_generated_context(table));
}

}  // namespace ksv::context
