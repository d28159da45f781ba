// kelmo: proposes a window size from the monitors and the virtual desktop.
#include "app/run.h"
#include "base/console.h"

int main(int argc, char** argv) {
  return runKelmo(argc, argv, reportStream(), errorStream());
}
