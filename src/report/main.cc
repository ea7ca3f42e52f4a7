#include "host/posix_host.h"
#include "report/run_sequence.h"

int main() {
  PosixHost host;
  return run_kestiv(host);
}
