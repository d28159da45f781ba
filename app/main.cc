// kelmo: proposes a window size from the monitors and the virtual desktop.
#include <iostream>

#include "app/run.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  return runKelmo(argc, argv, std::cout, errorStream());
}
