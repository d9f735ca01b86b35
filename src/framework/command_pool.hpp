#pragma once
// A bounded set of worker threads for the page's commands. Workers start on demand up to the
// cap and then stay; calls beyond the cap wait their turn in order. A call that cannot be run at
// all (no worker could be started, or too many already waiting) is refused, never fatal.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ksv::fw {

class CommandPool {
 public:
  using Task = std::function<void()>;
  // Starts `body` on a new thread; false when the system cannot start one.
  using ThreadStarter = std::function<bool(std::function<void()> body)>;

  static constexpr std::size_t kDefaultWorkers = 16;
  static constexpr std::size_t kDefaultMaxWaiting = 8192;

  explicit CommandPool(std::size_t max_workers = kDefaultWorkers, std::size_t max_waiting = kDefaultMaxWaiting,
                       ThreadStarter starter = detached_thread_starter());
  CommandPool(const CommandPool&) = delete;
  CommandPool& operator=(const CommandPool&) = delete;
  // Workers still busy keep the shared state alive and end with their task.
  ~CommandPool();

  // True when the task will run; false when it was refused (it is then dropped unrun).
  [[nodiscard]] bool submit(Task task);
  [[nodiscard]] std::size_t workers() const;

  static ThreadStarter detached_thread_starter();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> waiting;
    std::size_t workers = 0;
    std::size_t idle = 0;
    bool closing = false;
  };
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::size_t max_workers_;
  std::size_t max_waiting_;
  ThreadStarter starter_;
};

}  // namespace ksv::fw
