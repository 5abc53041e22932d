// The blank, code 32: the numeral readers pass over it before a numeral, and
// the command line and the prompt end an argument or a numeral at any code
// from it down.
#pragma once

namespace maxinput {

constexpr char16_t Blank = 32;

} // namespace maxinput
