// The command-line splitter over arbitrary UTF-16 text ended by a 0.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "max_input.h"

namespace {

using fuzz::Require;
using maxinput::NextArgument;

// Where the command line ends: at its first 0, or at the end of the view.
std::size_t EndOf(std::u16string_view line) {
  return std::min(line.find(u'\0'), line.size());
}

// Every splitting step from the start to the end: the path, then the
// arguments.
std::vector<std::u16string> AllSteps(std::u16string_view line) {
  const std::size_t end = EndOf(line);
  std::vector<std::u16string> steps;
  std::size_t position = 0;
  for (;;) {
    const maxinput::ArgumentStep step = NextArgument(line, position);
    Require(step.next <= end, "a step never passes the end of the line");
    Require(step.text.find(u'"') == std::u16string::npos,
            "no argument holds a double quote");
    Require(step.text.find(u'\0') == std::u16string::npos,
            "no argument holds the ending 0");
    if (position < end)
      Require(step.next > position, "a step before the end advances");
    if (step.text.empty()) {
      Require(step.next == end, "only the end gives an empty result");
      return steps;
    }
    steps.push_back(step.text);
    position = step.next;
  }
}

// Without double quotes the arguments are the runs of characters above 32.
std::vector<std::u16string> RunsAboveBlank(std::u16string_view line) {
  std::vector<std::u16string> runs;
  std::u16string run;
  for (const char16_t c : line) {
    if (c > u' ') {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  if (!run.empty())
    runs.push_back(run);
  return runs;
}

void CheckCountAndTexts(std::u16string_view line,
                        const std::vector<std::u16string> &steps) {
  const auto arguments =
      static_cast<std::int32_t>(steps.empty() ? 0 : steps.size() - 1);
  Require(maxinput::ArgumentCountIn(line) == arguments,
          "the count is the number of non-empty results after the path");
  for (std::int32_t index = 1; index <= arguments; ++index)
    Require(maxinput::ArgumentTextIn(line, index) == steps[index],
            "ArgumentText gives the result of that number");
  Require(maxinput::ArgumentTextIn(line, arguments + 1).empty(),
          "ArgumentText past the last argument is empty");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::u16string text = fuzz::Utf16From(data, size);
  const std::u16string_view line(text.data(), EndOf(text));
  // The line and its ending 0 in a buffer of their own size, so that a read
  // past the 0 is caught by the address sanitizer.
  const auto buffer = std::make_unique<char16_t[]>(line.size() + 1);
  line.copy(buffer.get(), line.size());
  const std::u16string_view ended(buffer.get(), line.size() + 1);

  const std::vector<std::u16string> steps = AllSteps(line);
  Require(AllSteps(ended) == steps, "the ending 0 and the view's end agree");
  Require(AllSteps(text) == steps, "nothing after the ending 0 counts");
  if (line.find(u'"') == std::u16string_view::npos)
    Require(steps == RunsAboveBlank(line), "unquoted arguments are the runs "
                                           "of characters above 32");
  CheckCountAndTexts(ended, steps);
  return 0;
}
