/* A preloaded allocator that fails the Nth malloc, calloc or realloc of a
 * process, that one alone or it and every later one:
 *   KELMO_FAIL_ALLOCATION=N   the first to fail, counted from 1
 *   KELMO_FAIL_LATER=1        every later one fails too
 *   KELMO_ALLOCATION_COUNT=path
 *     receives "<made before main> <made in all>" at exit.
 * operator new of libstdc++ allocates through malloc, so it fails alike. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

extern char** environ;

static atomic_ulong made;
static unsigned long madeBeforeMain;
static unsigned long failFrom;
static int failLater;
static int configured;

/* Read once the environment is there: the loader allocates before it. */
static void configure(void) {
  if (configured || !environ)
    return;
  configured = 1;
  const char* n = getenv("KELMO_FAIL_ALLOCATION");
  const char* later = getenv("KELMO_FAIL_LATER");
  failFrom = n ? strtoul(n, NULL, 10) : 0;
  failLater = later && *later == '1';
}

static int fails(void) {
  configure();
  unsigned long n = atomic_fetch_add(&made, 1) + 1;
  if (failFrom == 0 || n < failFrom || (n > failFrom && !failLater))
    return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) {
  return fails() ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  return fails() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  return fails() ? NULL : __libc_realloc(block, size);
}

typedef int Main(int, char**, char**);
static Main* realMain;

static int countedMain(int argc, char** argv, char** envp) {
  madeBeforeMain = atomic_load(&made);
  return realMain(argc, argv, envp);
}

int __libc_start_main(Main* main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtldFini)(void),
                      void* stackEnd) {
  typedef int Start(Main*, int, char**, void (*)(void), void (*)(void),
                    void (*)(void), void*);
  Start* start;
  /* The POSIX way to take a function from dlsym. */
  *(void**)&start = dlsym(RTLD_NEXT, "__libc_start_main");
  realMain = main;
  return start(countedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

/* Written without stdio, which would allocate. */
__attribute__((destructor)) static void writeCount(void) {
  const char* path = getenv("KELMO_ALLOCATION_COUNT");
  if (!path)
    return;
  char line[64];
  int length = snprintf(line, sizeof line, "%lu %lu\n", madeBeforeMain,
                        atomic_load(&made));
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line, (size_t)length) != length)
      unlink(path);
    close(fd);
  }
}
