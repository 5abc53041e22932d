// The program with the plain phases, for timing side by side with sieve.
#include "platform/platform.h"
#include "reference/plain.h"
#include "run.h"

int main(int argc, char **argv) {
  platform::ExitProcess(run::Run(
      argc, argv,
      {plain::InitialPhase, plain::GeneratePhase, plain::OutputPhase}));
}
