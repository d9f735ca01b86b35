#include "market/market_relay.hpp"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "market/ca_bundle.hpp"
#include "market/market_exchange.hpp"
#include "market/proxy.hpp"
#include "market/reply_budget.hpp"
#include "market/trusted_roots.hpp"
#include "market/upstream_address.hpp"

namespace ksv::market {
namespace {

using Clock = std::chrono::steady_clock;

// Open files the rest of the program keeps for itself (WebKit's channels, storage, fonts).
constexpr rlim_t kFilesKeptForTheProgram = 1024;

// Each transfer holds a socket: the open-file limit is raised (within the hard limit) to make room
// for the cap, and the cap shrinks where it cannot be.
std::size_t transfers_the_file_limit_allows(std::size_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return wanted;
  const rlim_t needed = static_cast<rlim_t>(wanted) + kFilesKeptForTheProgram;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= needed) return wanted;
  const rlim_t room = files.rlim_cur > 2 * kFilesKeptForTheProgram ? files.rlim_cur - kFilesKeptForTheProgram
                                                                    : files.rlim_cur / 2;
  return std::max<std::size_t>(1, static_cast<std::size_t>(room));
}

}  // namespace

struct MarketRelay::State {
  struct Start {
    CallId id;
    std::string address;
    Clock::time_point asked;
    RelayDone done;
  };
  // How a transfer counts against the budget.
  enum class Share {
    first_piece,  // no more than one piece so far: never waits
    whole,        // a long reply let in with all it can come to, taken at once: never waits again
    // The one long reply let in while its whole share had no room: it takes bytes as they come
    // and waits when none are left.
    as_it_comes,
  };
  struct Transfer {
    std::unique_ptr<MarketExchange> exchange;
    RelayDone done;
    std::size_t charged = 0;  // bytes of this transfer counted against the budget
    Share share = Share::first_piece;
    bool paused = false;
    // The call's time counts only while the transfer runs: waiting for the budget is the
    // program's doing, not the service's.
    Clock::duration used{};
    Clock::time_point running_since;
  };

  RelaySettings settings;
  std::size_t max_transfers;
  std::chrono::milliseconds deadline{kTotalDeadlineMs};
  std::size_t small_reply_bytes = kBodyPieceBytes;
  ThreadStarter starter;
  std::shared_ptr<const TrustedRoots> roots;
  std::shared_ptr<ReplyBudget> budget;
  std::shared_ptr<HeldBodies> bodies;
  CURLM* multi = nullptr;

  std::mutex mutex;  // guards the fields up to `thread_running`
  std::deque<Start> starts;
  std::deque<CallId> cancels;
  bool stopping = false;
  bool thread_running = false;

  std::set<CallId> live;  // sent, neither answered nor cancelled; guarded by `mutex`
  std::atomic<std::size_t> active = 0;
  std::atomic<CallId> next_id = 1;
  std::atomic<bool> budget_freed = false;

  // The relay thread's own.
  std::map<CallId, Transfer> transfers;  // ordered: the oldest first
  // What transfers not let in as long replies hold: one piece each at most, and never made to wait,
  // so it is no room a long reply could wait for.
  std::size_t first_piece_bytes = 0;

  ~State() {
    transfers.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  void wake() {
    if (multi != nullptr) curl_multi_wakeup(multi);
  }

  bool ensure_thread(const std::shared_ptr<State>& self) {
    const std::lock_guard lock(mutex);
    if (thread_running) return true;
    if (multi == nullptr || !starter) return false;
    thread_running = starter([self] { self->run(); });
    return thread_running;
  }

  // Long replies are let in in the order of their calls: none passes one that waits.
  bool an_older_one_waits(CallId id) const {
    for (const auto& [other, t] : transfers) {
      if (other >= id) return false;
      if (t.paused) return true;
    }
    return false;
  }

  bool one_arrives(Share share) const {
    return std::any_of(transfers.begin(), transfers.end(), [share](const auto& entry) { return entry.second.share == share; });
  }

  void charge(Transfer& t, std::size_t wanted) {
    budget->take(wanted - t.charged, true);
    if (t.share == Share::first_piece) first_piece_bytes += wanted - t.charged;
    t.charged = wanted;
  }

  // A long reply that ends changes who may go on, even when it gives no bytes back.
  void uncount(const Transfer& t) {
    if (t.share == Share::first_piece) {
      first_piece_bytes -= t.charged;
    } else {
      budget_freed = true;
      wake();
    }
  }

  bool wait(Transfer& t) {
    t.paused = true;
    t.used += Clock::now() - t.running_since;
    return false;
  }

  bool admit(CallId id, std::size_t more) {
    const auto found = transfers.find(id);
    if (found == transfers.end()) return true;
    Transfer& t = found->second;
    const std::size_t wanted = t.exchange->held_bytes() + more;
    if (wanted <= t.charged) return true;
    // A reply that fits one piece never waits: it goes to the page whole and at once, so long
    // bodies held for the page can never hold up the small calls. Text already kept (grown by
    // replacement characters) and a long reply growing past its whole share (a budget below the
    // largest body) are counted as they are: neither can wait any more.
    if (wanted <= small_reply_bytes || more == 0 || t.share == Share::whole) {
      charge(t, wanted);
      return true;
    }
    if (t.share == Share::first_piece) {
      if (an_older_one_waits(id)) return wait(t);
      // A long reply is let in with all it can come to, its declared length or else the largest
      // body read (never more than the whole budget): those never wait for each other, so as
      // many go on at once as the budget has room for, where bytes taken as they come would
      // spread it over every transfer until none could finish. The first pieces of the others
      // take no room from it: they never wait, so it could not wait for them.
      const std::size_t whole = std::max(
          wanted, t.exchange->declared_length().value_or(std::min(budget->limit(), kMaxBodyBytes)));
      if (budget->take_leaving_out(whole - t.charged, first_piece_bytes - t.charged)) {
        first_piece_bytes -= t.charged;
        t.charged = whole;
        t.share = Share::whole;
        return true;
      }
      // Without room for its whole share, one at a time goes on with what there is, so that
      // unread answers that leave room for a shorter reply do not hold it up.
      if (one_arrives(Share::as_it_comes)) return wait(t);
      first_piece_bytes -= t.charged;
      t.share = Share::as_it_comes;
    }
    // Only when nothing that frees the budget by itself holds it (answers the page will take,
    // whole shares still arriving) does it go on whatever is left.
    if (budget->take_leaving_out(wanted - t.charged, first_piece_bytes) ||
        budget->take(wanted - t.charged, budget->held_by_answers() == 0 && !one_arrives(Share::whole))) {
      t.charged = wanted;
      return true;
    }
    return wait(t);
  }

  [[nodiscard]] Clock::duration time_left(const Transfer& t, Clock::time_point now) const {
    return deadline - t.used - (t.paused ? Clock::duration{} : now - t.running_since);
  }

  // The answer goes out unless the call was cancelled first: exactly one of the two wins.
  void answer(CallId id, RelayDone& done, RelayAnswer answer) {
    {
      const std::lock_guard lock(mutex);
      if (live.erase(id) == 0) return;
    }
    active.fetch_sub(1);
    if (done) done(std::move(answer));
  }

  void take_requests() {
    std::deque<Start> new_starts;
    std::deque<CallId> new_cancels;
    {
      const std::lock_guard lock(mutex);
      new_starts.swap(starts);
      new_cancels.swap(cancels);
    }
    for (Start& start : new_starts) {
      const auto left = (deadline - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start.asked)).count();
      if (left <= 0) {
        answer(start.id, start.done, {MarketError::unavailable, nullptr});
        continue;
      }
      const CallId id = start.id;
      // The relay keeps each call's time itself (see Transfer); the client has none of its own.
      auto prepared = MarketExchange::prepare(start.address, roots, &process_environment, 0,
                                              [this, id](std::size_t more) { return admit(id, more); });
      if (auto* error = std::get_if<MarketError>(&prepared)) {
        answer(start.id, start.done, {*error, nullptr});
        continue;
      }
      auto exchange = std::move(std::get<std::unique_ptr<MarketExchange>>(prepared));
      CURL* handle = exchange->handle();
      Transfer& t = transfers[id];
      t.exchange = std::move(exchange);
      t.done = std::move(start.done);
      t.running_since = Clock::now();
      t.used = t.running_since - start.asked;
      curl_easy_setopt(handle, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
      if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        RelayDone done = std::move(t.done);
        transfers.erase(id);
        answer(id, done, {MarketError::client_creation, nullptr});
      }
    }
    for (const CallId id : new_cancels) {
      const auto found = transfers.find(id);
      if (found == transfers.end()) continue;  // already answered
      curl_multi_remove_handle(multi, found->second.exchange->handle());
      const std::size_t charged = found->second.charged;
      uncount(found->second);
      transfers.erase(found);
      budget->give_back(charged);
    }
  }

  void resume_paused() {
    if (!budget_freed.exchange(false)) return;
    std::vector<CallId> paused;
    for (const auto& [id, t] : transfers) {
      if (t.paused) paused.push_back(id);
    }
    for (const CallId id : paused) {
      const auto found = transfers.find(id);
      if (found == transfers.end()) continue;
      found->second.paused = false;
      found->second.running_since = Clock::now();
      // May hand the held-back bytes over at once, and pause again when they still do not fit.
      curl_easy_pause(found->second.exchange->handle(), CURLPAUSE_CONT);
    }
  }

  void finish_done_transfers() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* tag = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &tag);
      const auto id = static_cast<CallId>(reinterpret_cast<std::uintptr_t>(tag));
      finish(id, message->data.result);
    }
  }

  // Transfers whose running time is used up end as the client's own time-out would end them;
  // the time until the next one would, for the wait.
  Clock::duration end_overdue_transfers() {
    const Clock::time_point now = Clock::now();
    Clock::duration next = std::chrono::seconds(1);
    std::vector<CallId> overdue;
    for (const auto& [id, t] : transfers) {
      if (t.paused) continue;
      const Clock::duration left = time_left(t, now);
      if (left <= Clock::duration{}) overdue.push_back(id);
      else next = std::min(next, left);
    }
    for (const CallId id : overdue) finish(id, CURLE_OPERATION_TIMEDOUT);
    return next;
  }

  void finish(CallId id, CURLcode code) {
    const auto found = transfers.find(id);
    if (found == transfers.end()) return;
    Transfer& t = found->second;
    curl_multi_remove_handle(multi, t.exchange->handle());
    uncount(t);
    {
      std::variant<MarketResponse, MarketError> outcome = t.exchange->finish(code);
      std::shared_ptr<const void> hold;
      if (std::holds_alternative<MarketResponse>(outcome)) {
        // The answer holds its text; what its share kept beyond that goes back at once.
        const std::size_t text = std::get<MarketResponse>(outcome).body.size();
        if (text > t.charged) budget->take(text - t.charged, true);
        else if (text < t.charged) budget->give_back(t.charged - text);
        hold = std::make_shared<BudgetHold>(budget, text);
      } else {
        budget->give_back(t.charged);
      }
      RelayDone done = std::move(t.done);
      transfers.erase(found);
      answer(id, done, {std::move(outcome), std::move(hold)});
    }
  }

  void run() {
    for (;;) {
      take_requests();
      {
        const std::lock_guard lock(mutex);
        if (stopping) break;
      }
      resume_paused();
      int running = 0;
      curl_multi_perform(multi, &running);
      finish_done_transfers();
      const Clock::duration wait = end_overdue_transfers();
      bodies->expire(Clock::now());
      const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait_ms + 1, 1, 1000)), nullptr);
    }
    for (auto& [id, t] : transfers) curl_multi_remove_handle(multi, t.exchange->handle());
    transfers.clear();
  }
};

MarketRelay::ThreadStarter MarketRelay::detached_thread_starter() {
  return [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
}

MarketRelay::MarketRelay(RelaySettings settings, RelayLimits limits, ThreadStarter starter)
    : state_(std::make_shared<State>()) {
  // Before anything touches OpenSSL: its exit-time cleanup must never be registered.
  initialise_http_client();
  State& s = *state_;
  s.settings = std::move(settings);
  s.max_transfers = transfers_the_file_limit_allows(std::max<std::size_t>(1, limits.max_transfers));
  s.deadline = limits.deadline;
  s.small_reply_bytes = limits.body_piece_bytes;
  s.starter = starter ? std::move(starter) : detached_thread_starter();
  s.roots = TrustedRoots::from_pem(s.settings.extra_ca_pem.empty() ? compiled_in_ca_bundle()
                                                                   : std::string_view(s.settings.extra_ca_pem));
  // The budget outlives a relay whose replies are still on their way to the page.
  std::weak_ptr<State> weak = state_;
  s.budget = std::make_shared<ReplyBudget>(limits.max_reply_bytes, [weak] {
    if (auto alive = weak.lock()) {
      alive->budget_freed = true;
      alive->wake();
    }
  });
  s.bodies = std::make_shared<HeldBodies>(limits.body_piece_bytes, limits.body_lifetime);
  s.multi = curl_multi_init();
}

MarketRelay::~MarketRelay() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake();
}

MarketRelay::CallId MarketRelay::send(const AcceptedRequest& request, RelayDone done) {
  State& s = *state_;
  if (s.active.fetch_add(1) >= s.max_transfers || !s.ensure_thread(state_)) {
    s.active.fetch_sub(1);
    if (done) done({MarketError::unavailable, nullptr});
    return 0;
  }
  const CallId id = s.next_id.fetch_add(1);
  {
    const std::lock_guard lock(s.mutex);
    s.live.insert(id);
    s.starts.push_back({id, upstream_address(s.settings.base, request.endpoint, request.query), Clock::now(),
                        std::move(done)});
  }
  s.wake();
  return id;
}

void MarketRelay::cancel(CallId id) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->live.erase(id) == 0) return;  // answered already
    state_->cancels.push_back(id);
  }
  // The place is free at once; the transfer goes on the relay's next turn.
  state_->active.fetch_sub(1);
  state_->wake();
}

std::size_t MarketRelay::transfers() const { return state_->active.load(); }
std::size_t MarketRelay::bytes_held() const { return state_->budget->in_use(); }
std::size_t MarketRelay::max_transfers() const { return state_->max_transfers; }
const std::shared_ptr<HeldBodies>& MarketRelay::bodies() const { return state_->bodies; }

}  // namespace ksv::market
