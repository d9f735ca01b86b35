#pragma once
// Long reply bodies the page reads piece by piece: one string of many MiB made at once on the
// main thread would hold the window for tens of milliseconds, a piece costs a few. Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksv::market {

// Making the page's string of a piece this size costs the main thread about 1 ms (up to 6 ms on
// a loaded machine; bench/reply-pieces.mjs), and a 32 MiB body is read fastest around this size.
inline constexpr std::size_t kBodyPieceBytes = 256u << 10;
// A reader takes a piece every few milliseconds; a body left this long unread is one the page
// will not read. Shorter than the page's own 20 s time-out, so a long call that waits for budget
// behind such bodies gets it before the page gives up on the call.
inline constexpr std::chrono::milliseconds kBodyIdleLifetime{15'000};

// Where the piece of `text` that starts at `from` ends: at most `max_bytes` on, never inside a
// character (a piece always holds at least one whole character when any is left).
std::size_t piece_end(std::string_view text, std::size_t from, std::size_t max_bytes);

class HeldBodies {
 public:
  using Clock = std::chrono::steady_clock;
  struct Body {
    std::shared_ptr<const void> hold;  // released after `text` is gone: the budget counts it until then
    std::string text;
    // Where each piece ends, the first piece (given with the answer) included: a reader asks for
    // pieces by number, so it can ask ahead of the ones it has not read yet.
    std::vector<std::size_t> ends;
    Clock::time_point expires;
    std::string owner;  // the document it is held for
  };
  // Frees a body: a text of many MiB given back to the system stalls the thread doing it.
  using Disposer = std::function<void(std::unique_ptr<Body>)>;

  // A body untouched for `idle_lifetime` (a page that keeps its response unread) is dropped.
  explicit HeldBodies(std::size_t piece_bytes = kBodyPieceBytes,
                      std::chrono::milliseconds idle_lifetime = kBodyIdleLifetime, Disposer dispose = {});
  HeldBodies(const HeldBodies&) = delete;
  HeldBodies& operator=(const HeldBodies&) = delete;
  ~HeldBodies();

  [[nodiscard]] std::size_t piece_bytes() const { return piece_bytes_; }
  // Keeps `text` (valid UTF-8) and `hold` for the document `owner` until its last piece is taken,
  // cut into pieces by piece_end; its id.
  std::string keep(std::string text, std::shared_ptr<const void> hold, std::string owner = {});
  // How many pieces the body under `id` is cut into; 0 when the id is unknown.
  [[nodiscard]] std::size_t pieces(std::string_view id) const;
  // Piece number `index` (the first is 0), which starts where the one before it ends; the body
  // goes with its last piece. Nothing when the id is unknown (taken, released, expired) or the
  // body has no such piece.
  std::optional<std::string> take(std::string_view id, std::size_t index);
  void release(std::string_view id);
  // Drops every body held for `owner`: its document went away.
  void release_owner(std::string_view owner);
  // Drops every body whose lifetime has run out by `now`.
  void expire(Clock::time_point now);
  [[nodiscard]] std::size_t count() const;

 private:
  void dispose(std::unique_ptr<Body> body);

  std::size_t piece_bytes_;
  std::chrono::milliseconds idle_lifetime_;
  Disposer dispose_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Body>, std::less<>> bodies_;
  std::uint64_t next_id_ = 1;
};

}  // namespace ksv::market
