// The POSIX layer's text: UTF-8 decoded, and any byte that is not part of a
// valid sequence carried as a lone surrogate, so that every byte string comes
// back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/utf8.h"

namespace {

using platform::utf8::Decode;
using platform::utf8::Encode;

struct TextCase {
  const char *name;
  std::string bytes;
  std::u16string text;
};

TEST(Utf8, BytesRoundTripThroughText) {
  const TextCase cases[] = {
      {"ASCII", "sieve.txt", u"sieve.txt"},
      {"two bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"lone continuation", "a\x80z", u"a\xDC80z"},
      {"lone lead", "\xC3z", u"\xDCC3z"},
      {"never a lead", "\xFF", u"\xDCFF"},
      {"cut at the end", "\xE2\x82", u"\xDCE2\xDC82"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"above the last character", "\xF4\x90\x80\x80",
       u"\xDCF4\xDC90\xDC80\xDC80"},
  };
  for (const TextCase &c : cases) {
    EXPECT_EQ(Decode(c.bytes), c.text) << c.name;
    EXPECT_EQ(Encode(Decode(c.bytes)), c.bytes) << c.name;
  }
}

TEST(Utf8, EveryLoneByteComesBackAsItself) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string bytes(1, static_cast<char>(byte));
    const std::u16string text = Decode(bytes);
    ASSERT_EQ(text, std::u16string(1, static_cast<char16_t>(0xDC00 + byte)));
    EXPECT_EQ(Encode(text), bytes) << byte;
  }
}

// Text that did not come from bytes: a surrogate that is not an escape has no
// byte of its own and goes out in the three-byte form.
TEST(Utf8, SurrogateThatIsNoEscapeIsEncodedAsItIs) {
  EXPECT_EQ(Encode(u"\xD800"), "\xED\xA0\x80");
  EXPECT_EQ(Encode(u"\xDC7F"), "\xED\xB1\xBF");
}

} // namespace
