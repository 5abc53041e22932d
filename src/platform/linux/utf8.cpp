/*
 * Converts between UTF-8 bytes and UTF-16 text. Decode checks each sequence with SequenceLength
 * and emits one unit or a surrogate pair; each byte of an invalid sequence becomes one escape
 * unit. Encode joins surrogate pairs, turns escape units back into their byte, and writes every
 * other unit through AppendUtf8.
 */
#include "platform/linux/utf8.h"

namespace platform::utf8 {

namespace {

// An invalid byte b, always 0x80 or above, decodes to 0xDC00 + b, so 0xFF becomes 0xDCFF.
constexpr char16_t EscapeBase = 0xDC00;

// Length of the UTF-8 sequence that starts at text[i], or 0 if it is invalid.
std::size_t SequenceLength(std::string_view text, std::size_t i,
                           char32_t &code) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above only values past
  // 0x10FFFF, so they get length 0.
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2, code = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3, code = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4, code = lead & 0x07;
  // A sequence cut short by the end of the text is invalid; only its lead is escaped, and each
  // following byte is examined afresh.
  if (length == 0 || i + length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, so the overlong form is rejected.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < smallest[length] || code > 0x10FFFF || surrogate)
    return 0;
  return length;
}

void AppendUtf8(std::string &out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

} // namespace

std::u16string Decode(std::string_view bytes) {
  std::u16string result;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    char32_t code = lead;
    std::size_t length = lead < 0x80 ? 1 : SequenceLength(bytes, i, code);
    if (length == 0) {
      code = EscapeBase + lead;
      length = 1;
    }
    // F0 9F 98 80 gives 0x1F600; minus 0x10000 is 0xF600, so the units are 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      result += static_cast<char16_t>(0xD800 + (code >> 10));
      result += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<char16_t>(code);
    }
    i += length;
  }
  return result;
}

std::string Encode(std::u16string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // A high surrogate with no low one after it falls through to AppendUtf8 as three bytes.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(result, 0x10000 + ((char32_t(unit) - 0xD800) << 10) +
                             (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
      result += static_cast<char>(unit - EscapeBase);
    } else {
      AppendUtf8(result, unit);
    }
  }
  return result;
}

} // namespace platform::utf8
