/*
 * Checks that build_generated_context turns the fixture asset table into the window config,
 * package fields, injected scripts, asset lookup and default icon. It also checks that
 * document_connect_sources merges and filters the connect origins, that decode_ico rejects bytes
 * it cannot read, and that find_window matches labels exactly. Each test builds its own context or
 * config, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "context/generated_context.hpp"

namespace ksv::assets {
// Declared here without a header, so its definition must come from another linked object.
AssetTableData fixture_asset_table();
}

namespace {

using ksv::context::build_generated_context;
using ksv::context::find_window;

TEST(GeneratedContext, IdentityAndTheOneWindowRecord) {
  const auto ctx = build_generated_context(ksv::assets::fixture_asset_table());
  EXPECT_EQ(ctx.config.product_name, "Kestrova Desktop");
  EXPECT_EQ(ctx.config.version.text(), "0.1.3");
  EXPECT_FALSE(ctx.config.identifier.empty());
  // ASSERT ends the test on a size mismatch, so front() below never runs on an empty vector.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.create);
  EXPECT_EQ(w.title, "Kestrova Graphtide");
  EXPECT_EQ(w.width, 1600);
  EXPECT_EQ(w.height, 1000);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.visible && w.focus && w.shadow);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_EQ(ctx.package.name, "Kestrova Desktop");
  EXPECT_EQ(ctx.package.authors, "Kestrova");
  EXPECT_EQ(ctx.package.description, "Kestrova Graphtide desktop shell");
  EXPECT_EQ(ctx.package.package_name, "kestrova-desktop");
  EXPECT_TRUE(ctx.config.inject_shell_api);
  ASSERT_EQ(ctx.shell_api_scripts.size(), 1u);
  // The token goes only to the shell's own script world, never to the page's.
  EXPECT_EQ(ctx.shell_api_scripts.front().find("__KSV_TOKEN__"), std::string::npos);
  EXPECT_NE(ctx.shell_channel_script.find("__KSV_TOKEN__"), std::string::npos);
  // Asset keys start with "/", while the window url above has no leading slash.
  ASSERT_TRUE(ctx.assets != nullptr);
  EXPECT_NE(ctx.assets->find("/index.html"), nullptr);
}

TEST(GeneratedContext, DocumentsConnectToTheSettingsOriginsAndThePageServicesOnly) {
  ksv::context::AppConfig config;
  config.frontend_base = "HTTPS://Site.Example:8443/app/";
  config.wp_base = "https://site.example:8443";  // the same origin once
  config.extra_connect_sources = {"ws://127.0.0.1:*"};
  const std::vector<std::string> want{"https://site.example:8443", "https://fapi.binance.com",
                                      "wss://fstream.binance.com", "https://openrouter.ai", "ws://127.0.0.1:*"};
  EXPECT_EQ(ksv::context::document_connect_sources(config), want);
  // A setting that is no plain origin adds no source (and no directive) of its own.
  for (const char* bad : {"https://acct.example; script-src *", "https://a.example b.example", "ftp://a.example",
                          "https://", "javascript:alert(1)", "https://a.example\n"}) {
    config.frontend_base = bad;
    config.wp_base = "";
    config.extra_connect_sources.clear();
    // Three is the fixed page services alone, because a bad frontend_base contributes nothing.
    EXPECT_EQ(ksv::context::document_connect_sources(config).size(), 3u) << bad;
  }
}

TEST(GeneratedContext, DefaultIconIsTheEmbedded32PixelIcon) {
  const auto ctx = build_generated_context(ksv::assets::fixture_asset_table());
  ASSERT_TRUE(ctx.default_window_icon.has_value());
  EXPECT_EQ(ctx.default_window_icon->width, 32);
  EXPECT_EQ(ctx.default_window_icon->height, 32);
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096 bytes.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
  // The corners lie outside the round badge and are transparent.
  EXPECT_EQ(ctx.default_window_icon->rgba[3], 0);
  // (16·32+16)·4+3 = 2115 is the alpha byte of the centre pixel (16,16), which lies inside the
  // badge.
  EXPECT_EQ(ctx.default_window_icon->rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(GeneratedContext, BrokenIconBytesGiveNoIcon) {
  const std::uint8_t garbage[] = {0, 0, 1, 0, 1, 0, 32, 32, 16, 0, 1, 0, 4, 0, 0xff, 0xff, 0, 0, 22, 0, 0, 0};
  // The second argument is the size asked for; neither the malformed bytes nor empty input yield
  // an image.
  EXPECT_FALSE(ksv::context::decode_ico(garbage, 32).has_value());
  EXPECT_FALSE(ksv::context::decode_ico({}, 32).has_value());
}

TEST(GeneratedContext, FirstExactMainLabelWins) {
  ksv::context::AppConfig config;
  // "Main" and "main " differ in case or by a trailing space, so the first exact match is index 2,
  // not the later duplicate at 3.
  for (const char* label : {"Main", "main ", "main", "main"}) {
    ksv::context::WindowConfig w;
    w.label = label;
    // Suffixing the list position keeps the two "main" entries distinguishable.
    w.title = std::string("title of ") + label + std::to_string(config.windows.size());
    config.windows.push_back(w);
  }
  const auto* found = find_window(config, "main");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &config.windows[2]);
  // Only "Main" and "main " remain, so the lookup must return null.
  config.windows.erase(config.windows.begin() + 2, config.windows.end());
  EXPECT_EQ(find_window(config, "main"), nullptr);
}

}  // namespace
