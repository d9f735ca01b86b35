/*
 * Stores long texts under increasing numeric ids, with piece boundaries worked out once so take
 * can serve any piece by number. All map access is under mutex_. Bodies are freed only after the
 * lock is dropped, through the disposer, which by default frees each on a detached thread. A body
 * leaves the map when its last piece is taken, or on release, release_owner, expire or
 * destruction.
 */
#include "market/held_bodies.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace ksv::market {
namespace {

// UTF-8 continuation bytes have the top two bits 10.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void free_on_a_thread_of_its_own(std::unique_ptr<HeldBodies::Body> body) {
  try {
    std::thread([gone = std::move(body)]() mutable { gone.reset(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the caller pays for the unmapping instead.
  }
}

}  // namespace

// Backs off from a continuation byte to the start of its character. Example: "aé" (61 C3 A9) from
// 0 with max 2 gives 1. When even one character does not fit, as with max 1 at a two-byte
// character, the fallback returns the end of that whole character.
std::size_t piece_end(std::string_view text, std::size_t from, std::size_t max_bytes) {
  if (from >= text.size()) return text.size();
  std::size_t end = from + std::min(max_bytes, text.size() - from);
  while (end > from && end < text.size() && is_continuation(text[end])) --end;
  if (end > from) return end;
  // Narrower than one character: the piece is that character.
  end = from + 1;
  while (end < text.size() && is_continuation(text[end])) ++end;
  return end;
}

// A piece size of 0 becomes 1, so keep's loop always advances; an empty disposer becomes the
// thread one.
HeldBodies::HeldBodies(std::size_t piece_bytes, std::chrono::milliseconds idle_lifetime, Disposer dispose)
    : piece_bytes_(std::max<std::size_t>(1, piece_bytes)),
      idle_lifetime_(idle_lifetime),
      dispose_(dispose ? std::move(dispose) : Disposer(free_on_a_thread_of_its_own)) {}

HeldBodies::~HeldBodies() {
  for (auto& [id, body] : bodies_) dispose(std::move(body));
}

void HeldBodies::dispose(std::unique_ptr<Body> body) {
  if (body) dispose_(std::move(body));
}

// Boundaries are computed before locking so cutting a large text does not block other callers. An
// empty text gets no ends, so pieces is 0 and every take fails.
std::string HeldBodies::keep(std::string text, std::shared_ptr<const void> hold, std::string owner) {
  std::vector<std::size_t> ends;
  for (std::size_t end = 0; end < text.size();) {
    end = piece_end(text, end, piece_bytes_);
    ends.push_back(end);
  }
  auto body = std::make_unique<Body>(
      Body{std::move(hold), std::move(text), std::move(ends), Clock::now() + idle_lifetime_, std::move(owner)});
  const std::lock_guard lock(mutex_);
  std::string id = std::to_string(next_id_++);
  bodies_.emplace(id, std::move(body));
  return id;
}

std::size_t HeldBodies::pieces(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto found = bodies_.find(id);
  return found == bodies_.end() ? 0 : found->second->ends.size();
}

// Each take renews the idle deadline. Pieces may be read in any order or again, but taking the
// last one removes the body even if earlier ones were never read.
std::optional<std::string> HeldBodies::take(std::string_view id, std::size_t index) {
  std::unique_ptr<Body> finished;
  std::optional<std::string> piece;
  {
    const std::lock_guard lock(mutex_);
    const auto found = bodies_.find(id);
    if (found == bodies_.end()) return std::nullopt;
    Body& body = *found->second;
    if (index >= body.ends.size()) return std::nullopt;
    const std::size_t from = index == 0 ? 0 : body.ends[index - 1];
    piece.emplace(body.text, from, body.ends[index] - from);
    body.expires = Clock::now() + idle_lifetime_;
    if (index + 1 == body.ends.size()) {
      finished = std::move(found->second);
      bodies_.erase(found);
    }
  }
  dispose(std::move(finished));
  return piece;
}

void HeldBodies::release(std::string_view id) {
  std::unique_ptr<Body> gone;
  {
    const std::lock_guard lock(mutex_);
    const auto found = bodies_.find(id);
    if (found == bodies_.end()) return;
    gone = std::move(found->second);
    bodies_.erase(found);
  }
  dispose(std::move(gone));
}

// An empty owner matches every body kept without one.
void HeldBodies::release_owner(std::string_view owner) {
  std::vector<std::unique_ptr<Body>> gone;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = bodies_.begin(); it != bodies_.end();) {
      if (it->second->owner == owner) {
        gone.push_back(std::move(it->second));
        it = bodies_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& body : gone) dispose(std::move(body));
}

// A body whose deadline equals `now` counts as expired.
void HeldBodies::expire(Clock::time_point now) {
  std::vector<std::unique_ptr<Body>> gone;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = bodies_.begin(); it != bodies_.end();) {
      if (it->second->expires <= now) {
        gone.push_back(std::move(it->second));
        it = bodies_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& body : gone) dispose(std::move(body));
}

std::size_t HeldBodies::count() const {
  const std::lock_guard lock(mutex_);
  return bodies_.size();
}

}  // namespace ksv::market
