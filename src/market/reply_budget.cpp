/*
 * Tracks reply bytes against one shared limit under a single mutex. Transfers take bytes before
 * holding them and give them back afterwards. hand_over and give_back_answer keep count of the
 * part of in_use_ that belongs to finished answers.
 */
#include "market/reply_budget.hpp"
#include <algorithm>

namespace ksv::market {

ReplyBudget::ReplyBudget(std::size_t limit, std::function<void()> on_release)
    : limit_(limit), on_release_(std::move(on_release)) {}

bool ReplyBudget::take(std::size_t bytes, bool force) {
  const std::lock_guard lock(mutex_);
  // The room left is clamped at zero because a forced take can push in_use_ past limit_. With
  // limit 100 and 120 in use, take(1) returns false instead of wrapping around.
  if (!force && bytes > limit_ - std::min(limit_, in_use_)) return false;
  in_use_ += bytes;
  return true;
}

bool ReplyBudget::take_leaving_out(std::size_t bytes, std::size_t left_out) {
  const std::lock_guard lock(mutex_);
  // Example: with in_use_ 90, left_out 30 and limit 100, counted is 60, so up to 40 bytes fit.
  const std::size_t counted = in_use_ - std::min(in_use_, left_out);
  if (bytes > limit_ - std::min(limit_, counted)) return false;
  in_use_ += bytes;
  return true;
}

void ReplyBudget::give_back(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    in_use_ -= std::min(in_use_, bytes);
  }
  // The callback runs after the lock is released, so it can take bytes from this budget without
  // blocking on mutex_.
  if (on_release_) on_release_();
}

void ReplyBudget::hand_over(std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  answers_ += bytes;
}

void ReplyBudget::give_back_answer(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    answers_ -= std::min(answers_, bytes);
  }
  give_back(bytes);
}

std::size_t ReplyBudget::held_by_answers() const {
  const std::lock_guard lock(mutex_);
  return answers_;
}

std::size_t ReplyBudget::in_use() const {
  const std::lock_guard lock(mutex_);
  return in_use_;
}

}  // namespace ksv::market
