// Makes the processor's divide fault happen with the Windows host's fault
// handlers in place, as a run would meet it: the handler must report
// failure 11 on standard output and end the process with status 11.
#include "host/windows_host.h"

int main() {
  WindowsHost host;
  host.install_fault_handlers();
  // Both volatile, so that the compiler cannot turn the division into a test.
  volatile int dividend = 1000;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  host.restore_fault_handlers();
  return quotient == 0 ? 2 : 3;  // not reached
}
