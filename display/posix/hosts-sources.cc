// The hosts lookup of a static glibc kept to its built-in sources.
#include "display/posix/hosts-sources.h"

#ifdef KELMO_STATIC_GLIBC
#include <nss.h>

#include <mutex>
#endif

bool keepHostsToFilesAndDns(std::string* err) {
#ifdef KELMO_STATIC_GLIBC
  // Once, before any lookup runs: glibc keeps each line it is given.
  static std::once_flag once;
  static bool kept = false;
  std::call_once(once, [] {
    kept = __nss_configure_lookup("hosts", "files dns") == 0;
  });
  if (!kept)
    *err = "cannot keep the host lookup to /etc/hosts and DNS";
  return kept;
#else
  (void)err;
  return true;
#endif
}
