#include "sieve/sieve_pass.h"

#include <algorithm>
#include <cstring>

#include "precondition.h"
#include "sieve/sieve.h"
#include "sieve/small_prime_masks.h"
#include "sieve/spread.h"
#include "sieve/wheel_sieve.h"

namespace sieve {

namespace {

// The bits of the last word that stand for numbers above max keep what they
// had before the pass, which writes whole words.
void RestoreBitsAboveMax(std::uint32_t &lastWord, std::uint32_t savedLastWord,
                         std::uint32_t max) {
  const std::uint64_t limitBit = (std::uint64_t{max} + 1) >> 1;
  const std::uint64_t kept = limitBit - 32 * std::uint64_t{WordOf(max)};
  const auto below = static_cast<std::uint32_t>((std::uint64_t{1} << kept) - 1);
  lastWord = (lastWord & below) | (savedLastWord & ~below);
}

// The wheel sieve has the numbers 1 to 13 as its layout and pattern leave
// them (1 set, 3 and 5 clear, 7, 11 and 13 cleared with the pattern), and the
// masks clear their own primes: the pass puts them right last, 1 to 13 above
// max too.
void PutSmallNumbersRight(std::uint32_t *words, std::uint32_t max) {
  FixUpSmallNumbers(words);
  for (const std::uint32_t p : MaskPrimes)
    if (p <= max)
      words[WordOf(p)] |= MaskOf(p);
}

// The wheel primes of a pass, the small ones first, and how far past a
// segment's end the last turns of each part reach.
struct WheelPrimeList {
  WheelPrime *primes;
  std::size_t smallCount;
  std::size_t count;
  std::size_t smallReach;
  std::size_t largeReach;
};

// A bound on how far the last turns of primes below 30 × quotients reach
// past a segment's end: less than the largest prime, in bytes; whole chunks
// of the masks, so that the bytes filled ahead of time keep the masks'
// pieces whole.
std::size_t ReachFor(std::size_t quotients) {
  constexpr std::size_t Step = 1024;
  return (NumbersPerByte * quotients + Step - 1) / Step * Step;
}

std::size_t ReachOf(const WheelPrime *primes, std::size_t count) {
  std::size_t largest = 0;
  for (std::size_t i = 0; i < count; ++i)
    largest = std::max<std::size_t>(largest, primes[i].quotient + 1);
  return ReachFor(largest);
}

// The wheel sieve's bytes for the bitmap's words, in whole groups.
std::size_t GroupBytesOf(std::size_t words) {
  return (words + GroupWords - 1) / GroupWords * GroupBytes;
}

// Where the parts of a pass's room lie: the large segment and its reach from
// the start, as the OS layer aligns it, then the wheel primes and their
// flags.
struct RoomLayout {
  std::size_t segmentBytes;
  std::size_t primesAt;
  std::size_t flagsAt;
  std::size_t bytes;
};

RoomLayout LayoutOf(std::uint32_t max, const SegmentSizes &sizes) {
  RoomLayout layout{};
  const std::size_t sieveBytes = GroupBytesOf(BitmapWords(max));
  const std::uint32_t root = SievingRoot(max);
  layout.segmentBytes = std::min(sizes.largeBytes, sieveBytes) +
                        ReachFor(root / NumbersPerByte + 1);
  layout.primesAt =
      (layout.segmentBytes + GroupBytes - 1) / GroupBytes * GroupBytes;
  layout.flagsAt = layout.primesAt + MaxWheelPrimes * sizeof(WheelPrime);
  layout.bytes = layout.flagsAt + FlagsUpTo(root);
  return layout;
}

// The room of one large segment of the wheel sieve and, past its end, the
// first bytes of the next, which the primes' last turns reach into: those
// are given their pattern and masks ahead of time, and carried to the room's
// start once the segment is stored.
class SegmentRoom {
public:
  SegmentRoom(std::uint8_t *bytes, std::size_t sieveBytes)
      : bytes_(bytes), sieveBytes_(sieveBytes) {}

  std::uint8_t *Bytes() const { return bytes_; }

  // Gives the bytes of the room below end their pattern and masks, those
  // that have not had them, up to the sieve's end.
  void FillUpTo(std::size_t end) {
    end = std::min(end, sieveBytes_ - first_);
    if (end <= filled_)
      return;
    std::uint8_t *const from = Bytes() + filled_;
    FillFreeOfSevenToThirteen(from, first_ + filled_, end - filled_);
    AndSmallPrimeMasks(from, first_ + filled_, end - filled_);
    filled_ = end;
  }

  // The next segment, bytes on: what was filled past this one moves to the
  // room's start.
  void MoveOn(std::size_t bytes) {
    SIEVE_ASSERT(bytes <= filled_);
    std::memmove(Bytes(), Bytes() + bytes, filled_ - bytes);
    filled_ -= bytes;
    first_ += bytes;
  }

private:
  std::uint8_t *bytes_;
  std::size_t sieveBytes_;
  std::size_t first_ = 0;  // the sieve's byte at the room's start
  std::size_t filled_ = 0; // the bytes from there with pattern and masks
};

// Sieves the bytes [0, bytes) of the room's segment: the small wheel primes
// small segment by small segment, each segment and the reach past it filled
// just before, then the large wheel primes over the whole.
void SieveLargeSegment(SegmentRoom &room, std::size_t bytes,
                       std::size_t smallBytes, const WheelPrimeList &wheel) {
  for (std::size_t small = 0; small < bytes; small += smallBytes) {
    const std::size_t smallLength = std::min(bytes - small, smallBytes);
    room.FillUpTo(small + smallLength + wheel.smallReach);
    std::uint8_t *const segment = room.Bytes() + small;
    for (std::size_t i = 0; i < wheel.smallCount; ++i)
      ClearMultiples(segment, static_cast<std::uint32_t>(smallLength),
                     wheel.primes[i]);
  }
  room.FillUpTo(bytes + wheel.largeReach);
  for (std::size_t i = wheel.smallCount; i < wheel.count; ++i)
    ClearMultiples(room.Bytes(), static_cast<std::uint32_t>(bytes),
                   wheel.primes[i]);
}

} // namespace

std::size_t PassRoomBytes(std::uint32_t max, const SegmentSizes &sizes) {
  return LayoutOf(max, sizes).bytes;
}

void SievePass(std::uint32_t *words, std::uint32_t max,
               const SegmentSizes &sizes, const WorkingRoom &passRoom) {
  SIEVE_ASSERT(words != nullptr && max >= 1);
  SIEVE_ASSERT(sizes.smallBytes > 0 && sizes.largeBytes > 0 &&
               sizes.largeBytes % GroupBytes == 0);
  const RoomLayout layout = LayoutOf(max, sizes);
  SIEVE_ASSERT(passRoom.Bytes() >= layout.bytes);
  std::uint8_t *const roomBytes = passRoom.As<std::uint8_t>();
  const std::size_t length = BitmapWords(max);
  const std::uint32_t savedLastWord = words[length - 1];
  // Primes with several multiples per small segment are sieved there, in the
  // first-level cache; the rest once per large segment.
  WheelPrimeList wheel{
      reinterpret_cast<WheelPrime *>(roomBytes + layout.primesAt), 0, 0, 0, 0};
  wheel.count = PrepareWheelPrimes(
      max, sizes.smallPrimeLimit, wheel.primes, wheel.smallCount,
      reinterpret_cast<bool *>(roomBytes + layout.flagsAt));
  wheel.smallReach = ReachOf(wheel.primes, wheel.smallCount);
  wheel.largeReach = ReachOf(wheel.primes, wheel.count);
  // A large segment's room, no more than the bitmap needs, and the reach.
  SIEVE_ASSERT(std::min(sizes.largeBytes, GroupBytesOf(length)) +
                   wheel.largeReach <=
               layout.segmentBytes);
  SegmentRoom room(roomBytes, GroupBytesOf(length));
  const std::size_t wordsPerLarge = sizes.largeBytes / GroupBytes * GroupWords;
  for (std::size_t large = 0; large < length; large += wordsPerLarge) {
    const std::size_t largeEnd = std::min(length, large + wordsPerLarge);
    const std::size_t bytes = GroupBytesOf(largeEnd - large);
    SieveLargeSegment(room, bytes, sizes.smallBytes, wheel);
    StoreIntoBitmap(room.Bytes(), words + large, largeEnd - large);
    room.MoveOn(bytes);
  }
  RestoreBitsAboveMax(words[length - 1], savedLastWord, max);
  PutSmallNumbersRight(words, max);
}

} // namespace sieve
