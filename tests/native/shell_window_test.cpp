// The real shell in a real window. These need a display: ctest runs them under xvfb-run
// with KSV_DISPLAY_TESTS=1; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/shell.hpp"
#include "market_fixture_process.hpp"
#include "process.hpp"

namespace {

using ksv::test::make_temp_dir;
using ksv::test::run_process;
using ksv::test::write_temp_file;

// KSV_BINARY_DIR is a compile-time definition giving the build tree that holds the harness.
const std::string kHarness = std::string(KSV_BINARY_DIR) + "/tests/native/ksv_shell_harness";

class DisplayShell : public ::testing::Test {
 protected:
  // Each fixture test is skipped unless KSV_DISPLAY_TESTS is exactly "1"; otherwise it gets a
  // fresh data directory, so page storage starts empty for each test.
  void SetUp() override {
    const char* enabled = std::getenv("KSV_DISPLAY_TESTS");
    if (enabled == nullptr || std::string(enabled) != "1") GTEST_SKIP() << "needs KSV_DISPLAY_TESTS=1 and a display";
    data_home_ = make_temp_dir("ksv-data-");
  }

  // Runs the harness with one script per page load; returns the JSON lines it printed.
  std::vector<nlohmann::json> run_scripts(const std::vector<std::string>& scripts, ksv::test::ProcessResult* raw = nullptr,
                                         const std::string& market_base = "") {
    // Scripts are written as s0.js, s1.js, … and passed in that order, which is the order of the
    // page loads.
    const std::string dir = make_temp_dir("ksv-scripts-");
    std::vector<std::string> argv{kHarness};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      argv.push_back(write_temp_file(dir, "s" + std::to_string(i) + ".js", scripts[i]));
    }
    // XDG_DATA_HOME puts the shell's storage in the test's directory, so two runs within one test
    // share it; an empty market_base leaves KSV_TEST_MARKET_BASE unset, because run_process
    // removes variables with empty values. The harness gets 90 seconds.
    auto result = run_process(argv,
                              {{"XDG_DATA_HOME", data_home_},
                               {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                               {"KSV_TEST_MARKET_BASE", market_base}},
                              90);
    std::vector<nlohmann::json> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
      // Blank lines are skipped; any other line must be JSON, since parse throws otherwise.
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    if (raw != nullptr) *raw = result;
    // The exit check is only an EXPECT, so the lines still come back for the caller's checks, with
    // stderr shown when the code is not 0.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return lines;
  }

  std::string data_home_;
};

TEST_F(DisplayShell, OpensMainFromTheAssetTableWithScriptsInTopDocumentAndFrames) {
  // The frame loads the same origin's page; the script expects the shell API and the bridged fetch
  // inside it too, but the titlebar only in the top document.
  const auto lines = run_scripts({R"js(
    const frame = document.createElement('iframe');
    // Frames of the page load the terminal page only (with any query).
    frame.src = '/?frame-probe';
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
    document.body.appendChild(frame);
    await loaded;
    const fw = frame.contentWindow;
    return {
      origin: location.origin,
      href: location.href,
      title: document.title,
      api: typeof window.KSV_shellScriptApi,
      bridged: !String(window.fetch).includes('[native code]'),
      titlebar: !!document.getElementById('ksv-desktop-titlebar'),
      frameApi: typeof fw.KSV_shellScriptApi,
      // A frame of ours inside our page reaches the shell as the page does.
      frameCall: await fw.KSV_shellScriptApi.currentWindow.setTheme('dark').then((v) => ({ ok: v }), (e) => ({ err: e })),
      frameBridged: !String(fw.fetch).includes('[native code]'),
      frameTitlebar: !!fw.document.getElementById('ksv-desktop-titlebar'),
    };
  )js"});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0]["ok"].get<bool>()) << lines[0].dump();
  const auto& v = lines[0]["value"];
  EXPECT_EQ(v["origin"], "ksv://app.localhost");
  EXPECT_EQ(v["href"], "ksv://app.localhost/index.html");
  EXPECT_EQ(v["api"], "object");
  EXPECT_EQ(v["bridged"], true);
  EXPECT_EQ(v["titlebar"], true);
  EXPECT_EQ(v["frameApi"], "object");
  // setTheme resolving with null shows the frame's call was carried out rather than refused.
  EXPECT_EQ(v["frameCall"], nlohmann::json({{"ok", nullptr}})) << v.dump();
  EXPECT_EQ(v["frameBridged"], true);
  EXPECT_EQ(v["frameTitlebar"], false);
}

// WebKitWebDriver asks for the browsing context as soon as its session starts: the window is
// there before the loop dispatches anything.
TEST_F(DisplayShell, MainWindowExistsBeforeTheLoopDispatchesAnything) {
  const std::string dir = make_temp_dir("ksv-scripts-");
  // With KSV_TEST_FIRST_TURN_PROBE set, the first stdout line is expected to be a firstTurn record
  // saying the main window already exists.
  auto result = run_process({kHarness, write_temp_file(dir, "s0.js", "return 1;")},
                            {{"XDG_DATA_HOME", data_home_},
                             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                             {"KSV_TEST_FIRST_TURN_PROBE", "1"}},
                            90);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream in(result.out);
  std::string first;
  std::getline(in, first);
  // With exceptions off, a line that isn't JSON parses to a discarded value, so contains fails and
  // the whole output is printed instead of the test throwing.
  const auto line = nlohmann::json::parse(first, nullptr, false);
  ASSERT_TRUE(line.contains("firstTurn")) << result.out;
  EXPECT_EQ(line["firstTurn"]["mainWindow"], true);
}

TEST_F(DisplayShell, ReloadInstallsScriptsAgainAndTheHookFiresOncePerLoad) {
  // The first load stores a sessionStorage mark, adds theme-light and schedules a reload; the
  // second runs on the reloaded page, where the mark is still there, exactly one titlebar exists
  // and fetch is bridged again.
  const auto lines = run_scripts({
      R"js(
        sessionStorage.setItem('loads', '1');
        document.documentElement.classList.add('theme-light');
        await new Promise((r) => setTimeout(r, 300));
        setTimeout(() => location.reload(), 50);
        return { titlebar: !!document.getElementById('ksv-desktop-titlebar') };
      )js",
      R"js(
        await new Promise((r) => setTimeout(r, 300));
        return {
          loads: sessionStorage.getItem('loads'),
          titlebar: document.querySelectorAll('#ksv-desktop-titlebar').length,
          bridged: !String(window.fetch).includes('[native code]'),
          light: document.documentElement.classList.contains('theme-light'),
        };
      )js"});
  ASSERT_EQ(lines.size(), 2u);
  // Each printed line also carries the load index and prefersDark next to the value.
  EXPECT_EQ(lines[0]["load"], 0);
  EXPECT_EQ(lines[0]["prefersDark"], false) << "theme-light on the root sets the window theme";
  EXPECT_EQ(lines[1]["load"], 1);
  EXPECT_EQ(lines[1]["value"]["loads"], "1");
  EXPECT_EQ(lines[1]["value"]["titlebar"], 1);
  EXPECT_EQ(lines[1]["value"]["bridged"], true);
}

TEST_F(DisplayShell, LocalStorageSurvivesARestart) {
  // Two separate harness runs share data_home_, so the second reads what the first stored.
  auto first = run_scripts({"localStorage.setItem('ksv_probe', 'kept'); return true;"});
  ASSERT_EQ(first.size(), 1u);
  auto second = run_scripts({"return localStorage.getItem('ksv_probe');"});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["value"], "kept");
}

TEST_F(DisplayShell, WindowCloseFromThePageEndsTheProgramQuietly) {
  ksv::test::ProcessResult raw;
  // The script closes the window after 100 ms and would otherwise wait 5 s and return a value; no
  // line, exit code 0 and empty stderr together show the program ended at the close.
  const auto lines = run_scripts({R"js(
    setTimeout(() => window.KSV_shellScriptApi.currentWindow.close(), 100);
    await new Promise((r) => setTimeout(r, 5000));
    return 'not closed';
  )js"}, &raw);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(raw.exit_code, 0);
  EXPECT_EQ(raw.err, "");
}

TEST_F(DisplayShell, CommandsFromTheAppOriginAreCheckedAndRejectedAsStrings) {
  // Each call becomes {ok} or {err, type}; both refusals must reject with a string, while
  // setDecorations, one of the granted window actions, resolves.
  const auto lines = run_scripts({R"js(
    const api = window.KSV_shellScriptApi;
    const outcome = async (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e, type: typeof e }));
    return {
      unknownWindowOp: await outcome(api.invoke('window:set_size', { width: 10 })),
      badArgs: await outcome(api.invoke('market_get', {})),
      decorations: await outcome(api.currentWindow.setDecorations(false)),
    };
  )js"});
  ASSERT_EQ(lines.size(), 1u);
  const auto& v = lines[0]["value"];
  EXPECT_EQ(v["unknownWindowOp"]["type"], "string");
  EXPECT_EQ(v["badArgs"]["type"], "string");
  EXPECT_TRUE(v["decorations"].contains("ok")) << v.dump();
}

TEST_F(DisplayShell, MarketRequestsGoThroughTheBridgeAndOtherOriginsCannotCallIt) {
  // The fixture's base is both the relay target handed to run_scripts and, with
  // "mvrv?fixture=echo" added, a foreign page the script tries to navigate to.
  ksv::market::testing::MarketFixtureProcess market(false);
  const std::string other_origin = market.base() + "mvrv?fixture=echo";
  // In order: an echo fetch through the bridge, a POST, a stalled fetch that is aborted and then
  // released by key, a market_get with a bad path, navigation to the fixture origin, and a
  // sandboxed data: frame trying to post to the ksvShell channel with a guessed token.
  const auto lines = run_scripts(
      {R"js(
        const out = {};
        const r = await fetch('/api/market/graphtide-candles?timeframe=1h&days=120&fixture=echo');
        out.status = r.status;
        out.type = r.headers.get('content-type');
        const echoed = await r.json();
        out.target = echoed.rawTarget;
        out.header = echoed.headers.filter(([k]) => k.toLowerCase() === 'x-ksv-graphtide-request').map(([, v]) => v);
        out.userAgent = echoed.headers.some(([k]) => k.toLowerCase() === 'user-agent');
        const post = await fetch('/api/market/graphtide-candles?fixture=echo', { method: 'POST', body: 'x' });
        out.postType = post.headers.get('content-type');
        const controller = new AbortController();
        const pending = fetch('/api/market/mvrv?fixture=stall&key=abort', { signal: controller.signal });
        controller.abort();
        out.abort = await pending.then(() => 'resolved', (e) => e && e.name);
        await fetch('/api/market/mvrv?fixture=release&key=abort');
        out.rejection = await window.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/nope', query: '' })
          .then(() => 'resolved', (e) => ({ type: typeof e, text: e }));
        // The main view refuses foreign pages, and the page's policy refuses frames of any other
        // origin: a data: frame that would post to the message channel never loads.
        location.href = )js" + nlohmann::json(other_origin).dump() + R"js(;
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.src = 'data:text/html,' + encodeURIComponent(`<script>
          const channel = window.webkit && window.webkit.messageHandlers.ksvShell;
          if (channel) channel.postMessage({ cmd: 'market_get', args: { path: '/api/market/mvrv', query: '' }, token: 'guess' })
            .then(() => parent.postMessage('resolved', '*'), (e) => parent.postMessage(String(e && e.message), '*'));
        <\/script>`);
        const fromFrame = new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve({ blocked: e.violatedDirective }), { once: true });
          window.addEventListener('message', (e) => resolve({ reason: e.data }), { once: true });
        });
        document.body.appendChild(frame);
        out.other = await fromFrame;
        out.href = location.href;
        return out;
      )js"},
      nullptr, market.base());
  ASSERT_EQ(lines.size(), 1u);
  const auto& v = lines[0]["value"];
  EXPECT_EQ(v["status"], 200) << v.dump();
  EXPECT_EQ(v["type"], "application/json");
  // The fixture saw the page's path and query unchanged, including the fixture parameter.
  EXPECT_EQ(v["target"], "/api/market/graphtide-candles?timeframe=1h&days=120&fixture=echo");
  // The relayed request carries the graphtide header once, with value "1", and no User-Agent.
  EXPECT_EQ(v["header"], nlohmann::json::array({"1"}));
  EXPECT_EQ(v["userAgent"], false);
  EXPECT_EQ(v["postType"], "text/html") << "a POST is not relayed: the asset server answers with the page";
  EXPECT_EQ(v["abort"], "AbortError");
  EXPECT_EQ(v["rejection"]["type"], "string");
  EXPECT_EQ(v["rejection"]["text"], "Invalid market request");
  // href is unchanged, so the navigation to the fixture origin did not happen.
  EXPECT_EQ(v["href"], "ksv://app.localhost/index.html");
  // rfind from position 0 is a starts-with test: the violated directive begins with "frame-src",
  // so the data: frame was stopped by the page's policy before its script could run.
  EXPECT_EQ(v["other"]["blocked"].get<std::string>().rfind("frame-src", 0), 0u) << v["other"].dump();
}

// Not a DisplayShell test, so it checks the variable itself.
TEST(DisplayShellDeathTest, MissingMainWindowConfiguration) {
  const char* enabled = std::getenv("KSV_DISPLAY_TESTS");
  if (enabled == nullptr || std::string(enabled) != "1") GTEST_SKIP() << "needs a display";
  ksv::shell::RunOptions options;
  // Renames the first window to "Main", leaving the configuration with no window labelled exactly
  // "main".
  options.build_context = [](ksv::assets::AssetTableData table) {
    auto ctx = ksv::context::build_generated_context(table);
    ctx.config.windows.front().label = "Main";
    return ctx;
  };
  // The stop comes from the setup step, before the loop runs; run hands the status back to its caller.
  EXPECT_EXIT(
      {
        const int status = ksv::shell::run(options);
        std::fprintf(stderr, "run returned %d\n", status);
        std::fflush(stderr);
        std::exit(status);
      },
      ::testing::ExitedWithCode(101), "^main window configuration missing\nrun returned 101\n$");
}

}  // namespace
