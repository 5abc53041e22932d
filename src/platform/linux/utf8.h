// UTF-8 text for the Linux layer. Bytes that are not UTF-8 are carried
// through as lone low surrogates (0xDC80 to 0xDCFF), so that any file name
// or argument survives the round trip from bytes to text and back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace platform::utf8 {

std::u16string Decode(std::string_view bytes);
std::string Encode(std::u16string_view text);

} // namespace platform::utf8
