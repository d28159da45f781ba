// A shared object that loads and holds no XdmcpWrap: what a libXdmcp.so.6 of
// the wrong kind is to kelmo. Empty on purpose.
