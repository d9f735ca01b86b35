// The bounded workers of the page's commands, and the relay behind them under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "framework/command_pool.hpp"
#include "market/dispatch.hpp"
#include "market_fixture_process.hpp"

namespace {

using ksv::fw::CommandPool;
using namespace std::chrono_literals;

// Each entry under /proc/self/task is one thread of this process, so the count is its thread total
// on Linux.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Holds every task until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate guards against spurious wakeups. release sets open under the lock before
    // notifying, so no waiter can miss it.
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

template <typename Pred>
bool eventually(Pred pred) {
  // Polls for about five seconds, 1000 times at 5 ms, then checks one last time.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(CommandPool, StartsWorkersUpToTheCapAndRunsTheRestWhenOneIsFree) {
  // As the tests below show, the first argument caps the number of workers and the second caps how
  // many calls may wait.
  CommandPool pool(4, 100);
  Gate gate;
  std::atomic<int> started = 0;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      ++started;
      gate.wait();
      ++finished;
    }));
  }
  // Four tasks start and block on the gate while six wait in line.
  ASSERT_TRUE(eventually([&] { return started == 4; }));
  EXPECT_EQ(pool.workers(), 4u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return finished == 10; }));
  // Draining the ten tasks starts no worker beyond the cap.
  EXPECT_EQ(pool.workers(), 4u);
}

TEST(CommandPool, AFreeWorkerTakesACallWhileOthersAreStalled) {
  CommandPool pool(3, 100);
  Gate stalled;
  // Two of the three workers stay blocked, so the third call needs the free one.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.submit([&] { stalled.wait(); }));
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  stalled.release();
}

TEST(CommandPool, RefusesCallsItCannotRunInsteadOfFailing) {
  // No thread can ever start: refused, nothing runs, nothing throws.
  std::atomic<int> ran = 0;
  // The third argument starts a thread for a worker body. Returning false means no thread was
  // started.
  CommandPool none(4, 100, [](std::function<void()>) { return false; });
  EXPECT_FALSE(none.submit([&] { ++ran; }));
  EXPECT_EQ(none.workers(), 0u);

  // One worker started, then the system ran out: later calls wait for that worker.
  int starts = 0;
  CommandPool some(4, 100, [&starts](std::function<void()> body) {
    // Only the first start succeeds, because starts is 0 before it and non-zero afterwards.
    if (starts++ > 0) return false;
    std::thread(std::move(body)).detach();
    return true;
  });
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(some.submit([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 5; }));
  EXPECT_EQ(some.workers(), 1u);

  // A full waiting line refuses the next call.
  CommandPool small(1, 2);
  Gate gate;
  std::atomic<bool> busy = false;
  EXPECT_TRUE(small.submit([&] {
    busy = true;
    gate.wait();
  }));
  ASSERT_TRUE(eventually([&] { return busy.load(); }));
  EXPECT_TRUE(small.submit([] {}));
  EXPECT_TRUE(small.submit([] {}));
  // One call is running and two are waiting, so a third waiting call exceeds the line of 2.
  EXPECT_FALSE(small.submit([] {}));
  gate.release();
}

// The regression: every stalled call used to be a thread of its own.
TEST(CommandPoolRelay, ThreeThousandStalledCallsKeepThePoolSizeAndANormalCallStillAnswers) {
  auto& market = ksv::market::testing::plain_market();
  const auto settings = market.settings();
  // The key carries the process id, so the stall and release fixtures pair up only within this
  // run.
  const std::string key = "pool-" + std::to_string(getpid());
  const std::size_t before = thread_count();
  CommandPool pool;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      const auto r = ksv::market::dispatch_command(
          "market_get", ksv::market::testing::market_args("/api/market/mvrv", "fixture=stall&key=" + key), settings);
      if (r.ok) ++answered;
    }));
  }
  // However many calls are stalled, the worker count stops at kDefaultWorkers and the thread total
  // grows by no more than that.
  ASSERT_TRUE(eventually([&] { return pool.workers() == CommandPool::kDefaultWorkers; }));
  EXPECT_LE(thread_count(), before + CommandPool::kDefaultWorkers);

  // The service comes back: the stalled calls drain, and a normal call behind them answers.
  const auto release = ksv::market::dispatch_command(
      "market_get", ksv::market::testing::market_args("/api/market/mvrv", "fixture=release&key=" + key), settings);
  ASSERT_TRUE(release.ok) << release.value;
  std::promise<ksv::market::CommandResult> normal;
  ASSERT_TRUE(pool.submit([&] {
    normal.set_value(ksv::market::dispatch_command(
        "market_get", ksv::market::testing::market_args("/api/market/mvrv", "fixture=echo"), settings));
  }));
  auto future = normal.get_future();
  // The 120 seconds leave time for the 3000 stalled calls queued ahead to drain first.
  ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
  const auto result = future.get();
  EXPECT_TRUE(result.ok) << result.value;
  EXPECT_TRUE(eventually([&] { return answered == 3000; }));
  EXPECT_LE(thread_count(), before + CommandPool::kDefaultWorkers);
}

}  // namespace
