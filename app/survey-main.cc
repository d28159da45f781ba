// kelmo-survey: the display survey alone, the very code kelmo runs, for
// testing it where kelmo itself cannot be built.
#include <iostream>
#include <string>

#include "display/display.h"

int main() {
  DesktopSize desktop;
  std::string error;
  if (!surveyDisplays(std::cout, &desktop, &error)) {
    std::cerr << "kelmo-survey: " << error << std::endl;
    return 1;
  }
  printVirtualDesktop(std::cout, desktop);
  return 0;
}
