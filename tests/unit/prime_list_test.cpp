/*
 * Tests the Output phase, which writes the primes up to the bound into a list file. It covers how
 * the file name is built from the executable path, the exact bytes for small bounds, how the lines
 * are grouped into writes, and how failures to create or write the file are raised. PrimeList runs
 * the Initial and Generate phases from SieveTest and then OutputPhase against the fake system. The
 * fake records the file's bytes, each write's size and the number of closes.
 */
#include <string>
#include <vector>

#include "failure.h"
#include "sieve_fixture.h"

namespace {

struct NameCase {
  std::u16string path;
  std::u16string delimiters;
  std::u16string listFile;
};

TEST(ListFileName, ExtensionGivesWayToTxt) {
  const std::u16string Windows = u"\\:";
  const std::u16string Posix = u"\\:/";
  // ListFileNameFor replaces the text from the last dot after the last delimiter with ".txt", or
  // appends ".txt" when there is no such dot. With only the Windows delimiters, a slash does not
  // count, so the dot in "v1.2" is taken as the start of the extension.
  const NameCase cases[] = {
      {u"D:\\Work\\sieve.exe", Windows, u"D:\\Work\\sieve.txt"},
      {u"D:\\Work\\sieve.new.exe", Windows, u"D:\\Work\\sieve.new.txt"},
      {u"D:\\Work.new\\sieve", Windows, u"D:\\Work.new\\sieve.txt"},
      {u"D:\\Work\\sieve.", Windows, u"D:\\Work\\sieve.txt"},
      {u"D:sieve", Windows, u"D:sieve.txt"},
      {u"", Windows, u".txt"},
      {u"/opt/v1.2/sieve.exe", Windows, u"/opt/v1.2/sieve.txt"},
      {u"/opt/v1.2/sieve", Windows, u"/opt/v1.txt"}, // a slash is no delimiter
      {u"/opt/v1.2/sieve", Posix, u"/opt/v1.2/sieve.txt"}, // here it is
      {u"/home/user/bin/sieve", Posix, u"/home/user/bin/sieve.txt"},
      {u"/home/user/.local/sieve", Posix, u"/home/user/.local/sieve.txt"},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(output::ListFileNameFor(c.path, c.delimiters), c.listFile);
}

class PrimeList : public SieveTest {
protected:
  static void RunPhases(std::uint32_t max) {
    RunInitialAndGenerate(max);
    output::OutputPhase();
  }
};

// Each prime goes on its own line ended by CR LF, 2 is listed even for bounds 1 and 2, and the
// file is closed once.
TEST_F(PrimeList, SmallBoundsGiveTheseExactBytes) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {1, "2\r\n"},
      {2, "2\r\n"},
      {3, "2\r\n3\r\n"},
      {10, "2\r\n3\r\n5\r\n7\r\n"},
      {100, "2\r\n3\r\n5\r\n7\r\n11\r\n13\r\n17\r\n19\r\n23\r\n29\r\n31\r\n"
            "37\r\n41\r\n43\r\n47\r\n53\r\n59\r\n61\r\n67\r\n71\r\n73\r\n"
            "79\r\n83\r\n89\r\n97\r\n"},
  };
  for (const auto &[max, bytes] : cases) {
    ResetProgram();
    RunPhases(max);
    EXPECT_EQ(System().file, bytes) << max;
    EXPECT_EQ(System().closes, 1) << max;
  }
}

struct WriteCase {
  std::uint32_t max;
  std::uint32_t primeCount;
  std::vector<std::uint32_t> writes;
};

TEST_F(PrimeList, WritesWholeLinesInBlocksOfAboutOneKilobyte) {
  const std::vector<std::uint32_t> TenThousand = {3,    1018, 1014, 1014, 1014,
                                                  1014, 1014, 1014, 72};
  // The first write holds "2\r\n" alone. The odd primes follow in blocks of whole lines, and a
  // final write carries what is left. Up to 1248 the odd primes make 1018 bytes in one final
  // write. At 1249 that 1018-byte block goes out first, and the 6 bytes of "1249\r\n" make the
  // final write.
  const WriteCase cases[] = {
      {1, 1, {3}}, // no odd prime: no final write
      {3, 2, {3, 3}},
      {100, 25, {3, 93}},
      {1000, 168, {3, 808}},
      {1248, 203, {3, 1018}},
      {1249, 204, {3, 1018, 6}}, // the first full block when 1249 arrives
      {10000, 1229, TenThousand},
  };
  for (const WriteCase &c : cases) {
    ResetProgram();
    RunPhases(c.max);
    EXPECT_EQ(output::PrimeCount, c.primeCount) << c.max;
    EXPECT_EQ(System().fileWrites, c.writes) << c.max;
  }
}

TEST_F(PrimeList, OneMillionListsEveryPrimeOnce) {
  RunPhases(1000000);
  EXPECT_EQ(output::PrimeCount, 78498u);
  EXPECT_EQ(System().file.size(), 616966u);
  EXPECT_EQ(System().fileWrites.size(), 609u);
  EXPECT_EQ(System().file.substr(System().file.size() - 8), "999983\r\n");
  // The first and last writes can be short, so only the writes between them are held to the 1013
  // to 1024 byte range.
  for (std::size_t i = 1; i + 1 < System().fileWrites.size(); ++i) {
    EXPECT_GE(System().fileWrites[i], 1013u);
    EXPECT_LE(System().fileWrites[i], 1024u);
  }
}

TEST_F(PrimeList, FileBesideTheExecutableUnderItsName) {
  // "v1.2" stays whole in the created path, so the delimiters the fake platform gives include the
  // slash.
  System().executablePath = u"/opt/v1.2/sieve";
  RunPhases(10);
  EXPECT_EQ(System().createdPath, u"/opt/v1.2/sieve.txt");
  EXPECT_EQ(output::ListFileName, u"/opt/v1.2/sieve.txt");
}

// AccessDenied reaches the caller as code 5 with its message, and no write is made.
TEST_F(PrimeList, FileThatCannotBeCreatedRaisesWithItsCode) {
  System().createError = platform::error::AccessDenied;
  try {
    RunPhases(100);
    FAIL() << "no failure raised";
  } catch (const failure::EInOutError &error) {
    EXPECT_EQ(error.Code(), 5);
    EXPECT_STREQ(error.what(), "File access denied");
  }
  EXPECT_TRUE(System().fileWrites.empty());
}

TEST_F(PrimeList, FailedWriteClosesTheFileAndKeepsWhatWasWritten) {
  // The third write fails. The file is still closed exactly once, and the first two writes of 3
  // and 1018 bytes remain in it.
  System().failWriteNumber = 3;
  EXPECT_THROW(RunPhases(10000), failure::EInOutError);
  EXPECT_EQ(System().closes, 1);
  EXPECT_EQ(System().fileWrites.size(), 3u); // nothing after the failure
  EXPECT_EQ(System().file.size(), 3u + 1018u);
}

} // namespace
