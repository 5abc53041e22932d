#include <cstdio>
#include <cstring>
#include <random>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "list_against_plain.h"

namespace {

std::uint64_t ByTestBit(std::uint32_t from, std::uint32_t to) {
  std::uint64_t found = 0;
  for (std::uint64_t n = from | 1; n <= to; n += 2)
    found += sieve::TestBit(static_cast<std::uint32_t>(n)) ? 1 : 0;
  return found;
}

// Bit patterns of every density, the full word included, which no word of
// primes reaches, and ranges that start and end on either side of word edges,
// shorter and longer than the eight words a counting turn may take.
TEST_F(ListAgainstPlain, KernelsCountExactlyTheSetBitsOfARange) {
  const std::uint32_t max = 5000;
  std::mt19937_64 random(7);
  const std::uint32_t ends[] = {
      1,   2,   3,    4,    63,   64,   65,   127,  128,  129,  130,  255, 256,
      257, 999, 1000, 1023, 1024, 1025, 2047, 2048, 2049, 2177, 4999, 5000};
  ForEachKernelForced(
      output::CountBits, [&](const output::CountKernel &kernel) {
        for (const BitPattern pattern : BitPatterns) {
          ClearedBitmap(max);
          SetBits(1, max, pattern, random);
          for (const std::uint32_t from : ends)
            for (const std::uint32_t to : ends)
              ASSERT_EQ(output::CountSetBits(kernel, SievedWords(), from, to),
                        ByTestBit(from, to))
                  << kernel.name << " " << from << ".." << to;
        }
      });
}

// Every density of bits across the heads of the five- to seven-digit
// numbers: words with none, with more than eight and with every bit set,
// cut by a head's end at each place, since 10000 is no multiple of 128.
TEST_F(ListAgainstPlain, BitsOfEveryDensityListedAsPlainDoes) {
  std::mt19937_64 random(1216);
  for (const std::uint32_t max : {1000000u, 1000127u}) {
    for (const BitPattern pattern : BitPatterns) {
      ClearedBitmap(max);
      SetBits(3, max, pattern, random);
      ExpectSameListAsPlain(max);
    }
  }
}

class SievedList : public ListAgainstPlain {
protected:
  static void ExpectSameList(std::uint32_t max) {
    RunInitialAndGenerate(max);
    ExpectSameListAsPlain(max);
  }
};

// Digit-length, head, word and buffer edges.
TEST_F(SievedList, SameBytesAndWritesAsPlainAtEdges) {
  for (const std::uint32_t max :
       {1u,       2u,       3u,       10u,       127u,      128u,     129u,
        1248u,    1249u,    9999u,    10000u,    10001u,    10007u,   19999u,
        20000u,   99999u,   100000u,  100001u,   100003u,   999999u,  1000000u,
        1000001u, 1000003u, 9999999u, 10000000u, 10000001u, 10000019u})
    ExpectSameList(max);
}

// Every bound of the small numbers and the first heads: each last line and
// each write's end in turn.
TEST_F(SievedList, SameBytesAndWritesAsPlainAtEveryBoundTo2000) {
  for (std::uint32_t max = 1; max <= 2000; ++max)
    ExpectSameList(max);
}

TEST_F(SievedList, SameBytesAndWritesAsPlainAtRandomBounds) {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::uint32_t> bounds(3, 3000000);
  for (int i = 0; i < 40; ++i)
    ExpectSameList(bounds(random));
}

// Every odd number listed: more lines per word than primes ever give, and
// every head from the small numbers on.
TEST_F(ListAgainstPlain, EveryOddNumberListedAsPlainDoes) {
  for (const std::uint32_t max : {129u, 10000u, 10001u, 100000u, 300001u}) {
    ClearedBitmap(max);
    SetOddRange(3, max);
    ExpectSameListAsPlain(max);
  }
}

#if !defined(_WIN32)
// Room that ends where a page that may be neither read nor written begins.
class GuardedRoom {
public:
  explicit GuardedRoom(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (bytes + page - 1) / page * page + page;
    void *mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    start_ = static_cast<char *>(mapped);
    EXPECT_EQ(mprotect(start_ + size_ - page, page, PROT_NONE), 0);
    end_ = start_ + size_ - page;
  }
  ~GuardedRoom() { munmap(start_, size_); }
  GuardedRoom(const GuardedRoom &) = delete;
  GuardedRoom &operator=(const GuardedRoom &) = delete;
  char *End() const { return end_; }

private:
  char *start_;
  char *end_;
  std::size_t size_;
};
#endif

// Each line kernel on runs whose words end where a page that may not be read
// begins, its lines PutLinesSlack bytes before one that may not be written:
// no load past the words, no store more than the slack past the lines, and
// the plain kernel's bytes, end and head. Runs of one word to more than a
// head's, starting anywhere in a head, with lines of 7, 11 and 12 bytes.
TEST(ListKernelBounds, KernelsStayInsideTheirWordsAndTheirLinesRoom) {
#if defined(_WIN32)
  GTEST_SKIP() << "the guard pages are made with mmap; the byte-exact tests "
                  "run these kernels here too";
#else
  constexpr std::size_t MostWords64 = 80;
  GuardedRoom wordRoom(8 * MostWords64);
  GuardedRoom lineRoom(64 * MostWords64 * 12 + output::PutLinesSlack);
  std::mt19937_64 random(625);
  const output::ListKernel &plain = output::PutLines.Table().back();
  for (const std::uint32_t firstNumber :
       {10113u, 19969u, 123456769u, 4294957057u})
    for (const std::size_t words64 : {1u, 2u, 7u, 40u, 79u, 80u})
      for (int density = 0; density < 3; ++density) {
        auto *words =
            reinterpret_cast<std::uint32_t *>(wordRoom.End() - 8 * words64);
        for (std::size_t i = 0; i < 2 * words64; ++i)
          words[i] =
              density == 0 ? ~0u
              : density == 1
                  ? static_cast<std::uint32_t>(random())
                  : static_cast<std::uint32_t>(random() & random() & random());
        std::vector<char> expected(64 * words64 * 12 + output::PutLinesSlack);
        output::LineHead plainHead = output::HeadOf(firstNumber);
        expected.resize(static_cast<std::size_t>(
            plain.function(words, words64, firstNumber, expected.data(),
                           plainHead) -
            expected.data()));
        ForEachKernelForced(
            output::PutLines, [&](const output::ListKernel &kernel) {
              char *const out = lineRoom.End() - output::PutLinesSlack -
                                static_cast<std::ptrdiff_t>(expected.size());
              output::LineHead head = output::HeadOf(firstNumber);
              const char *end =
                  kernel.function(words, words64, firstNumber, out, head);
              ASSERT_EQ(end - out, static_cast<std::ptrdiff_t>(expected.size()))
                  << kernel.name << " " << firstNumber << " " << words64;
              EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0)
                  << kernel.name << " " << firstNumber << " " << words64;
              EXPECT_EQ(head.start, plainHead.start)
                  << kernel.name << " " << firstNumber << " " << words64;
            });
      }
#endif
}

} // namespace
