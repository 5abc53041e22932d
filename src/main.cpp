// The process entry: hands the run's exit status to the OS.
#include "platform/platform.h"
#include "run.h"

int main(int argc, char **argv) {
  platform::ExitProcess(run::Run(argc, argv));
}
