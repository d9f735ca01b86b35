#pragma once
// Runs tests/fixtures/market-server.mjs as a child process for the relay tests. The child serves
// until its stdin pipe closes, so it never outlives a crashed test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <atomic>
#include <future>

#include "market/dispatch.hpp"
#include "market/market_relay.hpp"

extern char** environ;

namespace ksv::market::testing {

class MarketFixtureProcess {
 public:
  explicit MarketFixtureProcess(bool tls) {
    const std::string script = std::string(KSV_SOURCE_DIR) + "/tests/fixtures/market-server.mjs";
    if (tls) ca_file_ = "/tmp/ksv-market-fixture-ca-" + std::to_string(getpid()) + ".pem";
    std::vector<std::string> args = {"node", script};
    if (tls) args.insert(args.end(), {"--tls", "--ca-out", ca_file_});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start node");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];

    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(from_child[0]);
    const auto started = nlohmann::json::parse(line, nullptr, false);
    if (!started.is_object() || !started.contains("base")) throw std::runtime_error("fixture did not start: " + line);
    base_ = started["base"].get<std::string>();
    port_ = started["port"].get<int>();
    if (tls) {
      std::ifstream in(ca_file_);
      std::stringstream pem;
      pem << in.rdbuf();
      ca_pem_ = pem.str();
    }
  }

  // A death test's child is a fork of this process and, leaving through exit(), runs this
  // destructor on its copy: only the process that started the service may stop it.
  ~MarketFixtureProcess() {
    if (getpid() != owner_) return;
    close(stdin_);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (!ca_file_.empty()) std::remove(ca_file_.c_str());
  }

  MarketFixtureProcess(const MarketFixtureProcess&) = delete;
  MarketFixtureProcess& operator=(const MarketFixtureProcess&) = delete;

  [[nodiscard]] const std::string& base() const { return base_; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& ca_pem() const { return ca_pem_; }
  [[nodiscard]] RelaySettings settings() const { return RelaySettings{base_, ca_pem_}; }

 private:
  pid_t owner_ = getpid();
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string base_;
  std::string ca_file_;
  std::string ca_pem_;
};

// One of each per test process, started on first use.
inline MarketFixtureProcess& plain_market() {
  static MarketFixtureProcess fixture(false);
  return fixture;
}
inline MarketFixtureProcess& tls_market() {
  static MarketFixtureProcess fixture(true);
  return fixture;
}

// The service answers a released key's stalls at once from then on, so every run of a test,
// including a repeat in the same process, stalls under a key of its own.
inline std::string fresh_stall_key(std::string_view name) {
  static std::atomic<int> runs = 0;
  return std::string(name) + "-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
}

inline std::string market_args(std::string_view path, std::string_view query) {
  return nlohmann::json{{"path", path}, {"query", query}}.dump();
}

// One command call through a relay of its own, waited for: ok with the MarketResponse record as
// JSON text, or the error string.
struct CallResult {
  bool ok = false;
  std::string value;
};

inline CallResult to_call_result(const CommandResult& result) {
  if (!result.ok) return {false, result.error};
  return {true, to_json_text(result.response)};
}

inline CallResult relay_command(std::string_view command, std::string_view args_json, const RelaySettings& settings) {
  MarketRelay relay(settings);
  std::promise<CommandResult> answered;
  dispatch_command(relay, command, args_json, [&answered](CommandResult r) { answered.set_value(std::move(r)); });
  return to_call_result(answered.get_future().get());
}

}  // namespace ksv::market::testing
