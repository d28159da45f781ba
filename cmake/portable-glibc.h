// Included first in each C++ file of the portable build: libstdc++'s headers
// of Debian 11 call pthread_cond_clockwait, which glibc 2.30 brought, and the
// portable kelmo is for glibc 2.28 and later.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
