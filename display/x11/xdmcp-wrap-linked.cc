// XdmcpWrap called directly: the portable build links libXdmcp in.
#include "display/x11/xdmcp-wrap.h"

// Xdmcp.h declares XdmcpWrap only for those who say they use it.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>

bool xdmcpWrap(std::string plain, std::string key, std::string* wrapped,
               std::string*) {
  wrapped->assign(plain.size(), '\0');
  XdmcpWrap(reinterpret_cast<unsigned char*>(&plain[0]),
            reinterpret_cast<unsigned char*>(&key[0]),
            reinterpret_cast<unsigned char*>(&(*wrapped)[0]),
            static_cast<int>(plain.size()));
  return true;
}
