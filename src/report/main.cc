#include "host/system_host.h"
#include "report/run_sequence.h"

int main() {
  SystemHost host;
  return run_kestiv(host);
}
