// The command line: split step by step into arguments, where the OS hands
// the program one text, or taken as the OS split it.
#include <vector>

#include "max_input.h"
#include "max_input/blank.h"
#include "platform/platform.h"

namespace maxinput {

namespace {

constexpr char16_t Quote = 34;

// Reads past the view as code 0, so the view's end behaves like the code-0 terminator.
char16_t At(std::u16string_view line, std::size_t position) {
  return position < line.size() ? line[position] : u'\0';
}

// Code 0 is left out because it ends the line rather than separating arguments.
bool IsSeparator(char16_t c) {
  return c >= 1 && c <= Blank;
}

} // namespace

// After separators and "" pairs, characters above Blank are gathered. A quote keeps blanks up to
// its closing quote or the line's end, and the quotes are dropped. For instance, b"c d"e gives bc
// de.
ArgumentStep NextArgument(std::u16string_view line, std::size_t position) {
  for (;;) {
    if (IsSeparator(At(line, position)))
      ++position;
    else if (At(line, position) == Quote && At(line, position + 1) == Quote)
      position += 2;
    else
      break;
  }
  std::u16string argument;
  while (At(line, position) > Blank) {
    if (At(line, position) != Quote) {
      argument += line[position++];
      continue;
    }
    ++position;
    while (At(line, position) != u'\0' && At(line, position) != Quote)
      argument += line[position++];
    if (At(line, position) == Quote)
      ++position;
  }
  return {argument, position};
}

std::int32_t ArgumentCountIn(std::u16string_view commandLine) {
  // The first step is the program's path and is not counted. Counting stops at the first empty
  // step.
  std::size_t position = NextArgument(commandLine, 0).next;
  std::int32_t count = 0;
  for (;;) {
    ArgumentStep step = NextArgument(commandLine, position);
    if (step.text.empty())
      return count;
    ++count;
    position = step.next;
  }
}

std::u16string ArgumentTextIn(std::u16string_view commandLine,
                              std::int32_t index) {
  // An index of 0 or below returns the path. Stepping stops early at an empty step, so an index
  // past the end gives empty text.
  ArgumentStep step = NextArgument(commandLine, 0);
  for (std::int32_t i = 0; i < index; ++i) {
    step = NextArgument(commandLine, step.next);
    if (step.text.empty())
      break;
  }
  return step.text;
}

std::int32_t ArgumentCount() {
  // Without a whole command-line text, the OS's split list is counted as it stands.
  if (const auto line = platform::WholeCommandLine())
    return ArgumentCountIn(*line);
  return static_cast<std::int32_t>(platform::SplitArguments().size());
}

std::u16string ArgumentText(std::int32_t index) {
  if (const auto line = platform::WholeCommandLine())
    return ArgumentTextIn(*line, index);
  const std::vector<std::u16string> arguments = platform::SplitArguments();
  // Argument 1 is element 0 of the split list; any other index gives empty text.
  const bool exists =
      index >= 1 && static_cast<std::size_t>(index) <= arguments.size();
  return exists ? arguments[index - 1] : std::u16string();
}

} // namespace maxinput
