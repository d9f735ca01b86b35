// Long bodies held for the page: cut only where a character starts, read back byte for byte, and
// freed (with the budget's count) by their last piece, a release or their lifetime, never before.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "market/held_bodies.hpp"
#include "market/reply_budget.hpp"

namespace ksv::market {
namespace {

using namespace std::chrono_literals;

// Frees at once, on the caller's thread, so a test sees the effect when the call returns.
HeldBodies::Disposer at_once() {
  return [](std::unique_ptr<HeldBodies::Body> body) { body.reset(); };
}

bool starts_a_character(const std::string& text, std::size_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Every piece after the first, as the page asks for them.
std::vector<std::string> read_all(HeldBodies& bodies, const std::string& id) {
  std::vector<std::string> pieces;
  for (std::size_t index = 1; bodies.count() > 0; ++index) {
    auto piece = bodies.take(id, index);
    if (!piece) break;
    pieces.push_back(std::move(*piece));
  }
  return pieces;
}

TEST(HeldBodies, PiecesEndOnlyWhereACharacterStarts) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: 1, 2, 3, 4, 1 bytes
  struct Case {
    std::size_t from, max, end;
  };
  const Case cases[] = {
      {0, 1, 1},    {0, 2, 1},    {0, 3, 3},   {0, 4, 3},    {0, 5, 3},   {0, 6, 6},
      {3, 4, 6},    {6, 3, 10},  {6, 4, 10},  {6, 5, 11},  {10, 8, 11}, {11, 4, 11},
      {0, 100, 11}, {1, 1, 3},    // narrower than the character: the whole character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_end(text, c.from, c.max), c.end) << "from " << c.from << " max " << c.max;
  }
}

// Numbered pieces follow one another as piece_end cuts them, so a reader that asks for piece k
// before piece k - 1 has arrived gets the bytes that follow it, whatever characters the body holds.
TEST(HeldBodies, ABodyReadsBackByteForByteAndGoesWithItsLastPiece) {
  const std::string run = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string("\0\x01\x1F\"\\\n", 6);
  struct Case {
    const char* name;
    std::string text;
    std::size_t piece_bytes;
  };
  std::string multibyte;
  for (int i = 0; i < 40; ++i) multibyte += run;
  const Case cases[] = {
      {"multi-byte and control bytes, odd pieces", multibyte, 7},
      {"multi-byte, pieces narrower than a character", multibyte, 2},
      {"exact multiple of the piece", std::string(64, 'x'), 16},
      {"one byte past a piece", std::string(65, 'x'), 16},
      {"only 4-byte characters", [] { std::string s; for (int i = 0; i < 9; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), 6},
  };
  for (const Case& c : cases) {
    auto hold = std::make_shared<int>(0);
    std::weak_ptr<int> watch = hold;
    HeldBodies bodies(c.piece_bytes, 60s, at_once());
    const std::size_t first = piece_end(c.text, 0, c.piece_bytes);
    const std::string id = bodies.keep(c.text, std::move(hold));
    std::size_t cut_count = 0;
    for (std::size_t at = 0; at < c.text.size(); ++cut_count) at = piece_end(c.text, at, c.piece_bytes);
    EXPECT_EQ(bodies.pieces(id), cut_count) << c.name;
    const auto pieces = read_all(bodies, id);
    EXPECT_EQ(pieces.size() + 1, cut_count) << c.name;
    std::string whole = c.text.substr(0, first);
    std::size_t at = first;
    for (const std::string& piece : pieces) {
      EXPECT_TRUE(starts_a_character(c.text, at)) << c.name << " at " << at;
      EXPECT_EQ(at + piece.size(), piece_end(c.text, at, c.piece_bytes)) << c.name << " at " << at;
      EXPECT_FALSE(piece.empty()) << c.name;
      EXPECT_LE(piece.size(), std::max<std::size_t>(c.piece_bytes, 4)) << c.name;
      whole += piece;
      at += piece.size();
    }
    EXPECT_EQ(whole, c.text) << c.name;
    EXPECT_EQ(bodies.count(), 0u) << c.name;
    EXPECT_TRUE(watch.expired()) << c.name << ": the hold went with the last piece";
    EXPECT_FALSE(bodies.take(id, cut_count - 1)) << c.name << ": taken once";
    EXPECT_EQ(bodies.pieces(id), 0u) << c.name;
  }
}

TEST(HeldBodies, AnUnknownIdOrAPiecePastTheLastGetsNothingAndKeepsTheBody) {
  HeldBodies bodies(4, 60s, at_once());
  const std::string id = bodies.keep("ab\xE2\x82\xAC" "cdef", nullptr);  // "ab", euro sign + "c", "def"
  EXPECT_FALSE(bodies.take("nope", 0));
  EXPECT_FALSE(bodies.take(id, 3)) << "past the last piece";
  EXPECT_FALSE(bodies.take(id, 99));
  EXPECT_EQ(bodies.count(), 1u);
  EXPECT_EQ(bodies.take(id, 1), "\xE2\x82\xAC" "c") << "asked before the piece ahead of it";
  EXPECT_EQ(bodies.take(id, 0), "ab");
  EXPECT_EQ(bodies.count(), 1u);
  EXPECT_EQ(bodies.take(id, 2), "def");
  EXPECT_EQ(bodies.count(), 0u);
}

// The budget counts a held body until its bytes are freed, whichever way it goes.
TEST(HeldBodies, ReleaseExpiryAndTheLastPieceGiveTheBudgetItsBytesBack) {
  constexpr std::size_t kBytes = 1000;
  auto budget = std::make_shared<ReplyBudget>(1u << 20);
  auto kept = [&](HeldBodies& bodies) {
    EXPECT_TRUE(budget->take(kBytes));
    return bodies.keep(std::string(kBytes, 'x'), std::make_shared<BudgetHold>(budget, kBytes));
  };
  {
    HeldBodies bodies(100, 60s, at_once());
    const std::string id = kept(bodies);
    ASSERT_TRUE(bodies.take(id, 1));
    EXPECT_EQ(budget->in_use(), kBytes) << "a piece read frees nothing yet";
    bodies.release(id);
    EXPECT_EQ(budget->in_use(), 0u) << "released";
    EXPECT_EQ(budget->held_by_answers(), 0u);
  }
  {
    HeldBodies bodies(100, 10s, at_once());
    const std::string id = kept(bodies);
    const auto start = HeldBodies::Clock::now();
    bodies.expire(start + 5s);
    EXPECT_EQ(budget->in_use(), kBytes) << "within its lifetime";
    bodies.expire(start + 11s);
    EXPECT_EQ(budget->in_use(), 0u) << "expired";
    EXPECT_FALSE(bodies.take(id, 0));
  }
  {
    HeldBodies bodies(600, 60s, at_once());
    const std::string id = kept(bodies);
    ASSERT_TRUE(bodies.take(id, 0));
    EXPECT_EQ(budget->in_use(), kBytes);
    ASSERT_TRUE(bodies.take(id, 1));
    EXPECT_EQ(budget->in_use(), 0u) << "the last piece taken";
  }
  {
    auto bodies = std::make_unique<HeldBodies>(100, 60s, at_once());
    kept(*bodies);
    bodies.reset();
    EXPECT_EQ(budget->in_use(), 0u) << "the relay went";
  }
}

// A reader that keeps taking pieces keeps its body, however long the whole read takes.
TEST(HeldBodies, EachPieceTakenRenewsTheLifetime) {
  HeldBodies bodies(1, 10s, at_once());
  const std::string id = bodies.keep("abc", nullptr);
  const auto kept = HeldBodies::Clock::now();  // the body expires by kept + 10 s unless renewed
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(bodies.take(id, 0));
  bodies.expire(kept + 10s + 1ms);
  EXPECT_EQ(bodies.count(), 1u);
  bodies.expire(HeldBodies::Clock::now() + 11s);
  EXPECT_EQ(bodies.count(), 0u);
}

}  // namespace
}  // namespace ksv::market
