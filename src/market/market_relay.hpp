#pragma once
// Every `market_get` exchange of the program on one thread of its own that drives all transfers
// at once without blocking: a stalled call holds only its own transfer, never another call, and
// a call the page gave up on is dropped at once with its connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "market/held_bodies.hpp"
#include "market/relay_settings.hpp"
#include "market/market_error.hpp"
#include "market/market_exchange.hpp"
#include "market/market_request.hpp"
#include "market/market_response.hpp"

namespace ksv::market {

struct RelayLimits {
  // Transfers at once, far above what the page asks for (a few dozen); a call beyond it is
  // answered "Market service unavailable" at once rather than made to wait behind stalled ones.
  std::size_t max_transfers = 4096;
  // Reply text held at once across all calls, arriving or waiting for the page. A long reply
  // (beyond one piece) is let in with its whole share, its declared length or else the largest
  // body read, so as many arrive at once as have room, and one more takes what room is left as
  // its bytes come; the next waits on this thread (paused), in the order of the calls, until
  // answers are taken or shares freed. A reply no longer than one piece never waits, and the
  // first pieces take no room from the long ones.
  std::size_t max_reply_bytes = 128u << 20;
  // Each call's time, counted from when it was sent, while its transfer runs: the time a
  // transfer waits for the budget is not counted. Tests shorten it.
  std::chrono::milliseconds deadline{kTotalDeadlineMs};
  // Long bodies the page reads in pieces of this size; one it stops reading is dropped after
  // `body_lifetime` without a piece taken, and every body of a document when that document goes.
  std::size_t body_piece_bytes = kBodyPieceBytes;
  std::chrono::milliseconds body_lifetime = kBodyIdleLifetime;
};

struct RelayAnswer {
  std::variant<MarketResponse, MarketError> outcome;
  std::shared_ptr<const void> hold;  // the reply's bytes stay counted until the last copy of this goes
};
using RelayDone = std::function<void(RelayAnswer)>;

class MarketRelay {
 public:
  using CallId = std::uint64_t;
  // Starts `body` on a new thread; false when the system cannot start one.
  using ThreadStarter = std::function<bool(std::function<void()> body)>;

  explicit MarketRelay(RelaySettings settings, RelayLimits limits = {}, ThreadStarter starter = {});
  // Transfers still running are dropped unanswered.
  ~MarketRelay();
  MarketRelay(const MarketRelay&) = delete;
  MarketRelay& operator=(const MarketRelay&) = delete;

  // Sends one accepted request; its 30 s start from now. `done` runs once, on the relay's thread,
  // or before this returns when the call cannot be taken (beyond the cap, no thread): then 0.
  CallId send(const AcceptedRequest& request, RelayDone done);
  // The call ends unanswered: its transfer and connection go, its place and bytes are freed.
  void cancel(CallId id);

  [[nodiscard]] std::size_t transfers() const;   // taken and neither answered nor cancelled
  [[nodiscard]] std::size_t bytes_held() const;  // reply bytes counted against the budget
  [[nodiscard]] std::size_t max_transfers() const;
  // Where long bodies wait for the page; the relay's thread drops those that expire.
  [[nodiscard]] const std::shared_ptr<HeldBodies>& bodies() const;

  static ThreadStarter detached_thread_starter();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ksv::market
