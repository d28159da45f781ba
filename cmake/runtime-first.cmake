# kelmo_look_up_runtime_first(target): most of a run is the dynamic loader
# binding symbols, and most of those are the C++ and C runtimes'. Naming them
# first in the executable's needed libraries finds them in the first place
# searched. libstdc++ on Linux only, and not in the portable build, which
# links the C++ runtime in; elsewhere it does nothing.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
  #include <cstddef>
  #if !defined(__GLIBCXX__) || !defined(__linux__)
  #error not libstdc++ on Linux
  #endif
  int main() {}" KELMO_LIBSTDCXX_ON_LINUX)
function(kelmo_look_up_runtime_first target)
  if(KELMO_LIBSTDCXX_ON_LINUX AND NOT KELMO_PORTABLE)
    target_link_options(${target} PRIVATE
      "LINKER:--push-state,--no-as-needed,-lstdc++,-lc,--pop-state")
  endif()
endfunction()
