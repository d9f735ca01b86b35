#pragma once
// The bytes of market replies the program holds at once, across all calls: bodies arriving and
// answers not yet handed to the page. Thread-safe.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace ksv::market {

class ReplyBudget {
 public:
  // `on_release` runs (on the releasing thread) whenever bytes come back.
  explicit ReplyBudget(std::size_t limit, std::function<void()> on_release = {});

  // Takes `bytes` when they fit; with `force`, takes them whatever is left (the one transfer
  // that must keep moving so the budget always frees up again).
  bool take(std::size_t bytes, bool force = false);
  // Takes `bytes` when they fit beside what is counted, `left_out` of it aside.
  bool take_leaving_out(std::size_t bytes, std::size_t left_out);
  void give_back(std::size_t bytes);
  // Taken bytes that now belong to a finished answer: they come back on their own, as the page
  // takes its answers, whatever the transfers still arriving do.
  void hand_over(std::size_t bytes);
  void give_back_answer(std::size_t bytes);
  [[nodiscard]] std::size_t in_use() const;
  [[nodiscard]] std::size_t held_by_answers() const;
  [[nodiscard]] std::size_t limit() const { return limit_; }

 private:
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::size_t in_use_ = 0;
  std::size_t answers_ = 0;
  std::function<void()> on_release_;
};

// The bytes of one finished answer, given back when the last holder lets go.
class BudgetHold {
 public:
  BudgetHold(std::shared_ptr<ReplyBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {
    budget_->hand_over(bytes_);
  }
  ~BudgetHold() { budget_->give_back_answer(bytes_); }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

 private:
  std::shared_ptr<ReplyBudget> budget_;
  std::size_t bytes_;
};

}  // namespace ksv::market
