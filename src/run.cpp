#include "run.h"

#include <cstdlib>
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

template <class Phase> void TimedPhase(Phase phase, std::u16string_view label) {
  timer::Start();
  phase();
  timer::StopAndReport(label);
}

void RunSteps(const Phases &phases) {
  maxinput::ObtainMaxNumber();
  console::PrintLine({u"Max number = ", maxinput::MaxNumber});
  timer::ReadFrequency();
  // The room that the list is written in is taken with the bitmap: memory
  // runs out there or not at all, and never once an old list is cut.
  TimedPhase(
      [&] {
        phases.initial();
        output::TakeListRoom();
      },
      timer::InitialLabel);
  TimedPhase(phases.generate, timer::GenerateLabel);
  TimedPhase(phases.output, timer::OutputLabel);
  console::PrintLine({output::PrimeCount, u" primes."});
  if (!maxinput::MaxFromArgument) {
    console::PrintLine({u"Please type Enter key to exit."});
    console::ReadLine();
  }
  console::FlushAtEndOfRun();
}

// Memory kept from the start for the fatal path. An allocation that fails
// gives it back before the failure is raised: raising it and writing its
// report need a little memory of their own, which the failed allocation may
// have left nowhere else.
// Where the reserve could not be had, or the report has failed for memory
// once already, raising a failure may find no memory at all: the report is
// then written from fixed parts, and the run ends at once.
constexpr std::size_t ReserveBytes = 64 << 10;
void *Reserve = nullptr;

// The place of a failure that the standard library raises, in the run's own
// code: the library's own code may lie outside the program's image.
[[gnu::noinline]] const void *CallSite() {
  return __builtin_return_address(0);
}

void ReleaseReserve() {
  std::free(Reserve);
  Reserve = nullptr;
}

void AllocationFailed() {
  if (Reserve == nullptr)
    platform::ExitProcess(console::FatalPathWithoutMemory(CallSite()));
  ReleaseReserve();
  throw std::bad_alloc();
}

void EndOfRun() {
  ReleaseReserve();
  sieve::ReleaseArrays();
  output::ReleaseMemory();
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

int Run(int argc, char **argv, const Phases &phases) {
  // First, as it needs no memory: the report of memory running out at once
  // names the module.
  platform::StartProcess(argc, argv);
  // malloc: the standard library's new without exceptions raises one of
  // its own inside, which may find no memory.
  Reserve = std::malloc(ReserveBytes);
  if (Reserve == nullptr)
    return console::FatalPathWithoutMemory(CallSite());
  std::set_new_handler(AllocationFailed);
  int status = 0;
  try {
    RunSteps(phases);
  } catch (const failure::Failure &failure) {
    status = EndByFailure(failure);
  } catch (const std::bad_alloc &) {
    // Memory that the standard library could not get ends the run as our
    // own allocations do.
    status = EndByFailure(failure::EOutOfMemory(CallSite()));
  }
  EndOfRun();
  return status;
}

} // namespace run
