#pragma once
// The shell's one native command, `market_get`: blocking, thread-safe, no shared state.
// The framework runs each call on its own thread.
#include <string>
#include <string_view>

namespace ksv::market {

struct RelaySettings {
  std::string base;          // absolute address ending in "/api/market/"
  std::string extra_ca_pem;  // when non-empty, trusted INSTEAD of the compiled-in bundle (tests' CA)
};

RelaySettings default_relay_settings();  // base = MARKET_API_BASE build setting

struct CommandResult {
  bool ok;
  std::string value;  // ok: JSON text of the result; !ok: the plain error string
};

CommandResult dispatch_command(std::string_view command, std::string_view args_json, const RelaySettings&);

}  // namespace ksv::market
