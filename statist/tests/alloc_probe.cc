// Preloaded into statist by a test: counts calls of the C library's
// allocation functions and writes the count at exit to $ALLOC_PROBE_OUT.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
// The C library's own entry points, so each counted wrapper below still returns a real allocation.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

// Raised by every wrapper, realloc and the aligned forms included, so it counts calls rather than
// live blocks; free is not wrapped.
static int allocations;

void* malloc(size_t n) {
  ++allocations;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  ++allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  ++allocations;
  return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
  ++allocations;
  return __libc_memalign(align, n);
}
int posix_memalign(void** p, size_t align, size_t n) {
  ++allocations;
  *p = __libc_memalign(align, n);
  return *p ? 0 : 12;
}
void* aligned_alloc(size_t align, size_t n) {
  ++allocations;
  return __libc_memalign(align, n);
}
}

// Runs at exit; without ALLOC_PROBE_OUT nothing is written, otherwise the file is truncated and
// gets the count and a newline.
__attribute__((destructor)) static void write_count() {
  const char* path = getenv("ALLOC_PROBE_OUT");
  if (!path) return;
  char text[32];
  const int len = snprintf(text, sizeof text, "%d\n", allocations);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (write(fd, text, static_cast<size_t>(len)) < 0) {
  }
  close(fd);
}
