// The relay's one thread and many transfers: stalled calls never hold up another call, a
// cancelled call gives its place back, the transfer cap answers at once, and the reply budget
// bounds what is held while every reply still arrives whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "market/dispatch.hpp"
#include "market/market_exchange.hpp"
#include "market/market_relay.hpp"
#include "market_fixture_process.hpp"

namespace ksv::market {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::market_args;
using testing::plain_market;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 20s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Answers of calls made through one relay, kept in order of arrival.
struct Answers {
  std::mutex mutex;
  std::vector<CommandResult> results;
  std::atomic<int> count = 0;
  CommandDone sink() {
    return [this](CommandResult r) {
      {
        const std::lock_guard lock(mutex);
        results.push_back(std::move(r));
      }
      ++count;
    };
  }
};

std::future<CommandResult> call(MarketRelay& relay, std::string_view endpoint, std::string_view query,
                                std::function<void()>* cancel = nullptr) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  auto c = dispatch_command(relay, "market_get", market_args("/api/market/" + std::string(endpoint), query),
                            [promise](CommandResult r) { promise->set_value(std::move(r)); });
  if (cancel != nullptr) *cancel = std::move(c);
  return future;
}

TEST(MarketRelay, StalledCallsNeverHoldUpANormalCall) {
  const auto settings = plain_market().settings();
  const std::string key = testing::fresh_stall_key("relay-stall");
  MarketRelay relay(settings);
  Answers stalled;
  for (int i = 0; i < 64; ++i) {
    dispatch_command(relay, "market_get", market_args("/api/market/mvrv", "fixture=stall&key=" + key), stalled.sink());
  }
  auto normal = call(relay, "graphtide-candles", "fixture=echo&n=1");
  ASSERT_EQ(normal.wait_for(10s), std::future_status::ready);
  const auto result = normal.get();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(json::parse(result.response.body)["rawTarget"], "/api/market/graphtide-candles?fixture=echo&n=1");
  EXPECT_EQ(stalled.count.load(), 0) << "the stalled calls are still waiting";

  ASSERT_TRUE(call(relay, "mvrv", "fixture=release&key=" + key).get().ok);
  ASSERT_TRUE(eventually([&] { return stalled.count == 64; }));
  for (const auto& r : stalled.results) EXPECT_EQ(r.response.body, "released");
}

TEST(MarketRelay, ThreeThousandStalledCallsRunOnOneThreadAndANormalCallStillAnswers) {
  const auto settings = plain_market().settings();
  const std::string key = testing::fresh_stall_key("relay-many");
  const std::size_t before = thread_count();
  MarketRelay relay(settings);
  Answers stalled;
  for (int i = 0; i < 3000; ++i) {
    dispatch_command(relay, "market_get", market_args("/api/market/mvrv", "fixture=stall&key=" + key), stalled.sink());
  }
  // Once the service holds all of them (the fixture takes 3,000 connections in a while)...
  const auto held = [&] {
    const auto seen = call(relay, "mvrv", "fixture=requests").get();
    if (!seen.ok) return std::size_t{0};
    std::size_t n = 0;
    for (const auto& record : json::parse(seen.response.body)) {
      n += record["query"].is_string() && record["query"].get<std::string>() == "fixture=stall&key=" + key;
    }
    return n;
  };
  for (int i = 0; i < 600 && held() < 3000; ++i) std::this_thread::sleep_for(200ms);
  ASSERT_EQ(held(), 3000u);
  // ...a normal call still answers within its own deadline.
  const auto normal = call(relay, "mvrv", "fixture=echo").get();
  EXPECT_TRUE(normal.ok) << normal.error;
  EXPECT_LE(thread_count(), before + 1);
  EXPECT_EQ(stalled.count.load(), 0);
  ASSERT_TRUE(call(relay, "mvrv", "fixture=release&key=" + key).get().ok);
  EXPECT_TRUE(eventually([&] { return stalled.count == 3000; }, 60s));
}

TEST(MarketRelay, ACancelledCallGivesItsPlaceBackAndIsNeverAnswered) {
  const auto settings = plain_market().settings();
  const std::string key = testing::fresh_stall_key("relay-cancel");
  MarketRelay relay(settings, RelayLimits{2, 64u << 20});
  Answers stalled;
  std::vector<std::function<void()>> cancels;
  for (int i = 0; i < 2; ++i) {
    cancels.push_back(dispatch_command(relay, "market_get",
                                       market_args("/api/market/mvrv", "fixture=stall&key=" + key), stalled.sink()));
  }
  // The cap is reached: the next call is answered at once, not made to wait.
  auto beyond = call(relay, "mvrv", "fixture=echo");
  ASSERT_EQ(beyond.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(beyond.get().error, "Market service unavailable");

  for (auto& cancel : cancels) {
    ASSERT_TRUE(cancel);
    cancel();
  }
  EXPECT_TRUE(eventually([&] { return relay.transfers() == 0; }));
  const auto normal = call(relay, "mvrv", "fixture=echo").get();
  EXPECT_TRUE(normal.ok) << normal.error;
  // Released now, the cancelled calls have nothing left to answer.
  ASSERT_TRUE(call(relay, "mvrv", "fixture=release&key=" + key).get().ok);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stalled.count.load(), 0);
}

TEST(MarketRelay, WithoutAThreadEveryCallIsUnavailableAtOnce) {
  MarketRelay relay(plain_market().settings(), {}, [](std::function<void()>) { return false; });
  auto answer = call(relay, "mvrv", "fixture=echo");
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answer.get().error, "Market service unavailable");
  EXPECT_EQ(relay.transfers(), 0u);
}

// Replies the page has not taken yet stay counted: the others wait their turn, then arrive whole.
TEST(MarketRelay, TheReplyBudgetBoundsWhatIsHeldAndEveryReplyStillArrives) {
  constexpr std::size_t kReply = 2u << 20;
  constexpr std::size_t kBudget = 4u << 20;
  MarketRelay relay(plain_market().settings(), RelayLimits{64, kBudget});
  Answers answers;
  for (int i = 0; i < 8; ++i) {
    for (const char* mode : {"size", "stream"}) {
      dispatch_command(relay, "market_get",
                       market_args("/api/market/orderbook-heatmap",
                                   std::string("fixture=") + mode + "&bytes=" + std::to_string(kReply) + "&i=" + std::to_string(i)),
                       answers.sink());
    }
  }
  // Answers are held (as if the page had not read them): the budget holds the rest back, with at
  // most one transfer going on past it, beside the first piece of each, which never waits.
  const std::size_t first_pieces = 16 * kBodyPieceBytes;
  ASSERT_TRUE(eventually([&] { return answers.count >= 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(answers.count.load(), 16);
  EXPECT_LE(relay.bytes_held(), kBudget + kReply + first_pieces + (1u << 20));

  // Handed over one by one, every reply arrives whole.
  std::size_t taken = 0;
  while (taken < 16) {
    ASSERT_TRUE(eventually([&] { return answers.count > static_cast<int>(taken); }, 30s)) << taken;
    const std::lock_guard lock(answers.mutex);
    auto& r = answers.results[taken++];
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.body.size(), kReply);
    EXPECT_LE(relay.bytes_held(), kBudget + 2 * kReply + first_pieces + (1u << 20));
    r.hold.reset();
  }
  EXPECT_TRUE(eventually([&] { return relay.bytes_held() == 0; }));
}

// Long replies arriving at once share the budget by whole replies: as many as it has room for
// arrive together, each with its declared length or else the largest body read, while the page
// keeps every answer unread; the rest wait their turn without holding up a small call, and arrive
// whole as answers are taken.
TEST(MarketRelay, AsManyLongRepliesAsTheBudgetHasRoomForArriveAtOnce) {
  constexpr std::size_t kBudget = 4 * kMaxBodyBytes;
  struct Case {
    const char* query;
    std::size_t bytes;
    int calls;
    int at_once;
  };
  const Case cases[] = {
      {"fixture=size", 30u << 20, 6, 4},
      {"fixture=stream", 30u << 20, 6, 4},
      {"fixture=size&declared=1", 20u << 20, 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    MarketRelay relay(plain_market().settings(), RelayLimits{64, kBudget});
    Answers answers;
    for (int i = 0; i < c.calls; ++i) {
      dispatch_command(relay, "market_get",
                       market_args("/api/market/orderbook-heatmap", std::string(c.query) + "&bytes=" +
                                                                        std::to_string(c.bytes) + "&i=" + std::to_string(i)),
                       answers.sink());
    }
    ASSERT_TRUE(eventually([&] { return answers.count >= c.at_once; }, 60s)) << answers.count.load() << " at once";
    EXPECT_LE(relay.bytes_held(), kBudget + c.calls * kBodyPieceBytes);

    auto small = call(relay, "mvrv", "fixture=echo");
    ASSERT_EQ(small.wait_for(20s), std::future_status::ready) << "a small reply waited for the budget";
    EXPECT_TRUE(small.get().ok);

    for (int taken = 0; taken < c.calls; ++taken) {
      ASSERT_TRUE(eventually([&] { return answers.count > taken; }, 60s)) << taken;
      const std::lock_guard lock(answers.mutex);
      auto& r = answers.results[taken];
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.response.body.size(), c.bytes);
      r.hold.reset();
      r.response.body = {};
    }
    EXPECT_TRUE(eventually([&] { return relay.bytes_held() == 0; }));
  }
}

// An answer kept unread leaves less room than a long reply's whole share: the next long reply
// still goes on with the room there is, rather than waiting for the page.
TEST(MarketRelay, ALongReplyGoesOnInTheRoomAnUnreadAnswerLeaves) {
  constexpr std::size_t kReply = 1400u << 10;
  MarketRelay relay(plain_market().settings(), RelayLimits{64, 3u << 20});
  const std::string query = "fixture=size&bytes=" + std::to_string(kReply);
  CommandResult first = call(relay, "orderbook-heatmap", query + "&i=0").get();
  ASSERT_TRUE(first.ok) << first.error;
  auto second = call(relay, "orderbook-heatmap", query + "&i=1");
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready) << "the second reply waited for the unread one";
  const CommandResult r = second.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.response.body.size(), kReply);
  EXPECT_EQ(relay.bytes_held(), 2 * kReply);
}

// Answers the page keeps unread hold the whole budget: a small reply still answers at once, and
// a long one waits without its time running (here far past its deadline) and arrives whole once
// the page has taken the answer before it.
TEST(MarketRelay, HeldAnswersNeitherHoldUpSmallRepliesNorUseUpTheTimeOfLongOnes) {
  constexpr std::size_t kReply = 800u << 10;
  RelayLimits limits{64, kReply};
  limits.deadline = 2s;
  MarketRelay relay(plain_market().settings(), limits);
  const std::string query = "fixture=size&bytes=" + std::to_string(kReply);
  CommandResult first = call(relay, "orderbook-heatmap", query + "&i=0").get();
  ASSERT_TRUE(first.ok) << first.error;  // its hold is kept: the page has not taken it yet
  ASSERT_EQ(relay.bytes_held(), kReply);

  auto small = call(relay, "mvrv", "fixture=echo");
  ASSERT_EQ(small.wait_for(1500ms), std::future_status::ready) << "a small reply waited for the budget";
  EXPECT_TRUE(small.get().ok);

  auto second = call(relay, "orderbook-heatmap", query + "&i=1");
  EXPECT_EQ(second.wait_for(3s), std::future_status::timeout) << "the long reply did not wait for the budget";
  first.hold.reset();
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
  const CommandResult r = second.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.response.body.size(), kReply);
}

// Running time still ends a call: a head that does not come, or a body still arriving, at the
// deadline.
TEST(MarketRelay, TheDeadlineEndsATransferThatRunsTooLong) {
  RelayLimits limits;
  limits.deadline = 12s;  // the fixture's slow body has its head after 10 s
  MarketRelay relay(plain_market().settings(), limits);
  const auto started = std::chrono::steady_clock::now();
  auto no_head = call(relay, "mvrv", "fixture=slow-head");
  auto slow_body = call(relay, "mvrv", "fixture=slow-body");
  EXPECT_EQ(no_head.get().error, "Market service unavailable");
  EXPECT_EQ(slow_body.get().error, "Invalid market response");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A document that goes away takes its held bodies with it, and their bytes go back to the budget.
TEST(MarketRelay, TheBodiesOfADocumentGoWithIt) {
  MarketRelay relay(plain_market().settings());
  const std::string query = "fixture=size&bytes=" + std::to_string(3 * kBodyPieceBytes);
  CommandResult mine = call(relay, "orderbook-heatmap", query + "&i=0").get();
  CommandResult other = call(relay, "orderbook-heatmap", query + "&i=1").get();
  ASSERT_TRUE(mine.ok && other.ok);
  hold_long_body(mine, *relay.bodies(), "main#2");
  hold_long_body(other, *relay.bodies(), "main#3");
  ASSERT_EQ(relay.bodies()->count(), 2u);
  relay.bodies()->release_owner("main#2");
  EXPECT_EQ(relay.bodies()->count(), 1u);
  EXPECT_FALSE(relay.bodies()->take(mine.body_id, 1));
  EXPECT_TRUE(relay.bodies()->take(other.body_id, 1));
  relay.bodies()->release_owner("main#3");
  EXPECT_TRUE(eventually([&] { return relay.bytes_held() == 0; }));
}

}  // namespace
}  // namespace ksv::market

namespace ksv::market {
namespace {

CommandResult command_now(MarketRelay& relay, std::string_view command, const json& args) {
  std::promise<CommandResult> answered;
  dispatch_command(relay, command, args.dump(), [&answered](CommandResult r) { answered.set_value(std::move(r)); });
  return answered.get_future().get();
}

// A long body held for the page reads back through market_body exactly as the relay received it
// (multi-byte text, control bytes, a stray invalid byte already replaced), and its bytes stay
// counted until the last piece or the release frees them.
TEST(MarketRelay, ALongBodyReadInPiecesIsTheRelaysBodyAndFreesItsBytesWithTheLastPieceOrARelease) {
  constexpr std::size_t kPiece = 64u << 10;
  RelayLimits limits;
  limits.body_piece_bytes = kPiece;
  MarketRelay relay(plain_market().settings(), limits);
  for (const std::string& query : {std::string("fixture=text&bytes=1000003"), std::string("fixture=text&bytes=1000003&invalid=1"),
                                  "fixture=size&bytes=" + std::to_string(2 * kPiece), "fixture=text&bytes=" + std::to_string(kPiece + 1)}) {
    CommandResult whole = call(relay, "orderbook-heatmap", query).get();
    ASSERT_TRUE(whole.ok) << whole.error;
    const std::string expected = whole.response.body;
    whole.hold.reset();
    ASSERT_TRUE(eventually([&] { return relay.bytes_held() == 0; }));

    for (const bool release_midway : {false, true}) {
      CommandResult first = call(relay, "orderbook-heatmap", query).get();
      ASSERT_TRUE(first.ok) << first.error;
      hold_long_body(first, *relay.bodies());
      ASSERT_FALSE(first.body_id.empty()) << query;
      EXPECT_EQ(first.body_length, expected.size()) << query;
      EXPECT_EQ(first.body_pieces, relay.bodies()->pieces(first.body_id)) << query;
      EXPECT_GE(first.body_pieces * kPiece, expected.size()) << query;
      EXPECT_LE(first.response.body.size(), kPiece) << query;
      EXPECT_FALSE(first.hold) << "the held body carries the budget's count";
      EXPECT_GE(relay.bytes_held(), expected.size()) << query;

      std::string read = first.response.body;
      std::size_t index = 1;
      for (; index < first.body_pieces; ++index) {
        if (release_midway && read.size() > kPiece) {
          EXPECT_TRUE(command_now(relay, "market_body_release", {{"id", first.body_id}}).released);
          break;
        }
        CommandResult piece = command_now(relay, "market_body", {{"id", first.body_id}, {"piece", index}});
        ASSERT_TRUE(piece.ok && piece.piece) << piece.error;
        ASSERT_FALSE(piece.piece->empty());
        read += *piece.piece;
      }
      if (!release_midway) {
        EXPECT_EQ(read, expected) << query;
      }
      EXPECT_EQ(relay.bodies()->count(), 0u) << query;
      // Freed on a thread of its own, then counted back.
      EXPECT_TRUE(eventually([&] { return relay.bytes_held() == 0; })) << query << " " << relay.bytes_held();
      const CommandResult gone = command_now(relay, "market_body", {{"id", first.body_id}, {"piece", index}});
      EXPECT_FALSE(gone.ok);
      EXPECT_EQ(gone.error, "Invalid market response");
    }
  }
}

TEST(MarketRelay, ABodyOfOnePieceStaysWholeInTheAnswer) {
  MarketRelay relay(plain_market().settings());
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{100}, kBodyPieceBytes}) {
    CommandResult result = call(relay, "mvrv", "fixture=text&bytes=" + std::to_string(bytes)).get();
    ASSERT_TRUE(result.ok) << result.error;
    hold_long_body(result, *relay.bodies());
    EXPECT_TRUE(result.body_id.empty()) << bytes;
    EXPECT_EQ(result.response.body.size(), bytes);
    EXPECT_EQ(relay.bodies()->count(), 0u);
  }
}

TEST(MarketRelay, BodyCommandsWithBadArgumentsSayWhich) {
  MarketRelay relay(plain_market().settings());
  const std::pair<const char*, json> rows[] = {
      {"market_body", json::object({{"piece", 1}})},
      {"market_body", json::object({{"id", 7}, {"piece", 1}})},
      {"market_body", json::object({{"id", "1"}})},
      {"market_body", json::object({{"id", "1"}, {"piece", -1}})},
      {"market_body", json::object({{"id", "1"}, {"piece", "1"}})},
      {"market_body_release", json::object()},
  };
  const char* expected[] = {
      "invalid args `id` for command `market_body`: missing required key id",
      "invalid args `id` for command `market_body`: expected a string",
      "invalid args `piece` for command `market_body`: missing required key piece",
      "invalid args `piece` for command `market_body`: expected a non-negative integer",
      "invalid args `piece` for command `market_body`: expected a non-negative integer",
      "invalid args `id` for command `market_body_release`: missing required key id",
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const CommandResult r = command_now(relay, rows[i].first, rows[i].second);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, expected[i]) << rows[i].second.dump();
  }
  EXPECT_EQ(command_now(relay, "market_body", {{"id", "1"}, {"piece", 1}}).error, "Invalid market response");
  EXPECT_TRUE(command_now(relay, "market_body_release", {{"id", "no such"}}).released) << "nothing to let go is no fault";
}

}  // namespace
}  // namespace ksv::market
