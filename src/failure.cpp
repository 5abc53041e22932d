/*
 * Builds the failures that end the run and the text of their report. Each failure copies its
 * message into a fixed 64-byte array, so raising one needs no heap memory. The report takes two CR
 * LF lines: the kind, the module and eight hexadecimal digits of the offset, then the message with
 * a full stop added where it lacks one.
 */
#include "failure.h"

#include <algorithm>

namespace failure {

Failure::Failure(const char *kind, std::string_view message, const void *site)
    : kind_(kind), message_{}, site_(site) {
  // At most 63 bytes are copied, so the zero that message_{} put in the last byte always ends the
  // text.
  const std::size_t length = std::min(message.size(), sizeof message_ - 1);
  std::copy_n(message.data(), length, message_);
}

EInOutError::EInOutError(std::int32_t code, const void *site)
    : Failure("EInOutError", IoErrorMessage(code), site), code_(code) {}

EOutOfMemory::EOutOfMemory(const void *site)
    : Failure("EOutOfMemory", "Out of memory", site) {}

std::string IoErrorMessage(std::int32_t code) {
  switch (code) {
  case 2:
    return "The specified file was not found";
  case 4:
    return "Too many open files";
  case 5:
    return "File access denied";
  case 100:
    return "Read beyond end of file";
  case 101:
    return "Disk full";
  case 106:
    return "Invalid numeric input";
  default:
    // Codes without their own message give the number instead; for example, 105 gives "I/O error
    // 105".
    return "I/O error " + std::to_string(code);
  }
}

namespace {

std::u16string Widen(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

} // namespace

std::array<char, 8> OffsetDigits(std::uintptr_t offset) {
  std::array<char, 8> digits{};
  // Fills from the last digit backward, four bits at a time, so only the low 32 bits appear; for
  // example, 0x1A2B gives "00001A2B".
  for (auto at = digits.rbegin(); at != digits.rend(); ++at, offset >>= 4)
    *at = "0123456789ABCDEF"[offset & 0xF];
  return digits;
}

std::u16string FailureReport(std::string_view kind, std::u16string_view module,
                             std::uintptr_t offset, std::string_view message) {
  // "Disk full" becomes "Disk full."; a message already ending in a full stop is left as it is,
  // and an empty message gets no stop and leaves the second line blank.
  const bool needsStop = !message.empty() && message.back() != '.';
  std::u16string report = u"Exception " + Widen(kind) + u" in module ";
  report += module;
  const std::array<char, 8> digits = OffsetDigits(offset);
  report += u" at " + Widen({digits.data(), digits.size()}) + u".\r\n";
  report += Widen(message) + (needsStop ? u"." : u"") + u"\r\n";
  return report;
}

void RaiseInOutError(std::int32_t code, const void *site) {
  throw EInOutError(code, site);
}

void RaiseOutOfMemory(const void *site) {
  throw EOutOfMemory(site);
}

} // namespace failure
