/*
 * Runs submitted tasks on worker threads that share one State through a shared_ptr. submit queues
 * a task and either wakes an idle worker or starts a new one under the cap. Each worker loops,
 * taking tasks from the front of the queue until the pool closes. The destructor sets closing and
 * drops queued tasks; a worker in mid-task finishes it, then exits.
 */
#include "framework/command_pool.hpp"

#include <system_error>
#include <thread>

namespace ksv::fw {

// A max_workers of 0 is taken as 1, and a max_waiting of 0 refuses every submit.
CommandPool::CommandPool(std::size_t max_workers, std::size_t max_waiting, ThreadStarter starter)
    : state_(std::make_shared<State>()),
      max_workers_(max_workers == 0 ? 1 : max_workers),
      max_waiting_(max_waiting),
      starter_(std::move(starter)) {}

CommandPool::~CommandPool() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->waiting.clear();
  }
  state_->wake.notify_all();
}

CommandPool::ThreadStarter CommandPool::detached_thread_starter() {
  return [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
}

bool CommandPool::submit(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->closing) return false;
  // Waiting calls beyond the idle workers are the backlog the cap holds back.
  const std::size_t backlog = state_->waiting.size() >= state_->idle ? state_->waiting.size() - state_->idle : 0;
  if (backlog >= max_waiting_) return false;
  state_->waiting.push_back(std::move(task));
  if (state_->waiting.size() <= state_->idle) {
    lock.unlock();
    state_->wake.notify_one();
    return true;
  }
  if (state_->workers < max_workers_) {
    // Counted with the lock held, before the thread starts, so concurrent submits cannot together
    // pass the cap.
    ++state_->workers;
    lock.unlock();
    if (starter_([state = state_] { work(state); })) return true;
    lock.lock();
    --state_->workers;
    // Without any worker the call would wait forever: refuse it. Otherwise it waits its turn.
    if (state_->workers == 0) {
      state_->waiting.pop_back();
      return false;
    }
  }
  return true;
}

std::size_t CommandPool::workers() const {
  const std::lock_guard lock(state_->mutex);
  return state_->workers;
}

void CommandPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->wake.wait(lock, [&] { return state->closing || !state->waiting.empty(); });
    --state->idle;
    if (state->closing) break;
    Task task = std::move(state->waiting.front());
    state->waiting.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --state->workers;
}

}  // namespace ksv::fw
