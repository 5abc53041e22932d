// Failures that end the run. They are thrown where they arise and caught only
// by the fatal path at the entry, which turns them into the failure report.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace failure {

// A failure carries its kind name, its message and the code address that
// raised it. It holds no heap memory, so raising one never needs any.
class Failure : public std::exception {
public:
  Failure(const char *kind, std::string_view message, const void *site);
  const char *what() const noexcept override { return message_; }
  const char *Kind() const { return kind_; }
  const void *Site() const { return site_; }

private:
  const char *kind_;
  char message_[64];
  const void *site_;
};

class EInOutError : public Failure {
public:
  EInOutError(std::int32_t code, const void *site);
  std::int32_t Code() const { return code_; }

private:
  std::int32_t code_;
};

class EOutOfMemory : public Failure {
public:
  explicit EOutOfMemory(const void *site);
};

// The message the I/O check gives for an I/O error code.
std::string IoErrorMessage(std::int32_t code);

// The place of a failure as the report writes it: eight upper-case
// hexadecimal digits of its offset's low 32 bits, made without memory.
std::array<char, 8> OffsetDigits(std::uintptr_t offset);

// The two lines of the failure report, each ended by CR LF.
std::u16string FailureReport(std::string_view kind, std::u16string_view module,
                             std::uintptr_t offset, std::string_view message);

[[noreturn]] void RaiseInOutError(std::int32_t code, const void *site);
[[noreturn]] void RaiseOutOfMemory(const void *site);

} // namespace failure
