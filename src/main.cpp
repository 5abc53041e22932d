// The process entry: hands the run's exit status to the OS.
#include "platform/platform.h"
#include "run.h"

int main(int argc, char **argv) {
  platform::StartProcess(argc, argv);
  platform::ExitProcess(run::Run());
}
