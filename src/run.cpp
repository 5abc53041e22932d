#include "run.h"

#include <new>

#include "console.h"
#include "failure.h"
#include "max_input.h"
#include "output/prime_list.h"
#include "phase_timer.h"
#include "platform/platform.h"
#include "sieve/sieve.h"

namespace run {

namespace {

void TimedPhase(void (*phase)(), std::u16string_view label) {
  timer::Start();
  phase();
  timer::StopAndReport(label);
}

void RunSteps(const Phases &phases) {
  maxinput::ObtainMaxNumber();
  console::PrintLine({u"Max number = ", maxinput::MaxNumber});
  timer::ReadFrequency();
  TimedPhase(phases.initial, timer::InitialLabel);
  TimedPhase(phases.generate, timer::GenerateLabel);
  TimedPhase(phases.output, timer::OutputLabel);
  console::PrintLine({output::PrimeCount, u" primes."});
  if (!maxinput::MaxFromArgument) {
    console::PrintLine({u"Please type Enter key to exit."});
    console::ReadLine();
  }
  console::FlushAtEndOfRun();
}

void EndOfRun() {
  sieve::ReleaseArrays();
  output::ReleaseTexts();
  console::CloseChannels();
}

// A debugger, where one is attached, sees the failure before the fatal path
// writes its report.
int EndByFailure(const failure::Failure &failure) {
  platform::OfferToDebugger(failure.Site());
  return console::FatalPath(failure);
}

} // namespace

const Phases ProgramPhases = {sieve::InitialPhase, sieve::GeneratePhase,
                              output::OutputPhase};

int Run(const Phases &phases) {
  int status = 0;
  try {
    RunSteps(phases);
  } catch (const failure::Failure &failure) {
    status = EndByFailure(failure);
  } catch (const std::bad_alloc &) {
    // Memory that the standard library could not get ends the run as our
    // own allocations do.
    status = EndByFailure(failure::EOutOfMemory(nullptr));
  }
  EndOfRun();
  return status;
}

} // namespace run
