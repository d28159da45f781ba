// XdmcpWrap looked up in libXdmcp.so.6, loaded for the call and let go
// after it: the shared build does not link libXdmcp.
#include "display/x11/xdmcp-wrap.h"

#include <dlfcn.h>

#include <memory>

// Xdmcp.h declares XdmcpWrap only for those who say they use it.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

namespace {

struct Unload {
  void operator()(void* library) const { dlclose(library); }
};

// What the loader says of its last failure.
std::string loaderError() {
  const char* said = dlerror();
  return said ? said : "libXdmcp.so.6 has no XdmcpWrap";
}

}  // namespace

bool xdmcpWrap(std::string plain, std::string key, std::string* wrapped,
               std::string* error) {
  std::unique_ptr<void, Unload> library(
      dlopen("libXdmcp.so.6", RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    *error = loaderError();
    return false;
  }
  // The header's own declaration types the pointer.
  auto* wrap = reinterpret_cast<decltype(&XdmcpWrap)>(
      dlsym(library.get(), "XdmcpWrap"));
  if (!wrap) {
    *error = loaderError();
    return false;
  }
  wrapped->assign(plain.size(), '\0');
  wrap(reinterpret_cast<unsigned char*>(&plain[0]),
       reinterpret_cast<unsigned char*>(&key[0]),
       reinterpret_cast<unsigned char*>(&(*wrapped)[0]),
       static_cast<int>(plain.size()));
  return true;
}
