// What kelmo-x-proxy follows of an X connection, on bytes alone: the
// framing of the protocol's messages and the rewriting of the server's
// replies that plays a server this machine lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Fields of the X protocol in the byte order the client asked for: least
// significant byte first ('l'), or most (`msbFirst`, 'B').
uint32_t field(const std::string& bytes, size_t at, size_t size,
               bool msbFirst = false);
void setField(std::string* bytes, size_t at, size_t size, uint32_t value,
              bool msbFirst = false);
size_t padded(size_t size);

// The size of the message that starts `bytes`, once its header is there; 0
// while it is not. Setup messages first, then requests or server messages.
size_t clientSetupSize(const std::string& b, bool msbFirst = false);
size_t requestSize(const std::string& b, bool msbFirst = false);
size_t serverSetupSize(const std::string& b, bool msbFirst = false);
size_t serverMessageSize(const std::string& b, bool msbFirst = false);

inline constexpr uint8_t kError = 0, kReply = 1, kGenericEvent = 35;

// A request whose replies the proxy can tell apart: QueryExtension,
// XineramaQueryScreens or one of RandR's, e.g. "RRGetCrtcInfo".
bool knownRequest(const std::string& name);

// Rewrites of the server's replies; empty or negative when not asked.
struct Rewrites {
  long long randrMajor = -1, randrMinor = -1;  // RRQueryVersion answers this
  std::vector<std::string> hidden;  // QueryExtension answers present = 0
  std::string errorFor;  // the first reply to this request becomes an error
  std::string stallIn;   // stall one byte before the end of its first reply
  std::string floodIn;   // after its first reply, zeros without end
  bool shareCrtc = false;  // every output on a CRTC reports the first one
  // A field of SIZE bytes at OFFSET of the first reply to a request set to
  // VALUE, the bytes forwarded as many as the server sent: at offset 4 the
  // length field claims what is not there.
  struct SetField {
    std::string request;
    size_t offset, size;
    uint32_t value;
  };
  std::vector<SetField> setFields;
  // The output counts that the RandR monitors reply claims for its first
  // monitors in turn, its length unchanged.
  std::vector<long long> outputsCounts;
  // Outputs that the server does not have, added to those its screen
  // resources list, the reply's length grown to hold them.
  long long extraOutputs = 0;
  // Screen 0 of the setup claims 255 depths of 65535 visuals and holds
  // only their headers; a second screen is listed and not there.
  bool lyingSetup = false;
  // The setup is refused with REASON, whose length field claims LENGTH
  // bytes; the message's length holds REASON alone, padded. Only the first
  // `refusals` connections are refused when it is not negative.
  bool refuse = false;
  long long refusalLength = 0;
  std::string refusalReason;
  long long refusals = -1;
};

// What the proxy follows of one connection: which request each reply
// answers, by sequence number, and the extensions' opcodes that the server
// tells. It rewrites whole replies as the options ask, in the byte order
// the client asked for; a client that asks for neither passes through
// untouched.
class Conversation {
 public:
  explicit Conversation(const Rewrites& o) : o_(o) {}

  void fromClient(const char* data, size_t size);
  // The server's bytes to forward: whole messages, rewritten.
  std::string fromServer(const char* data, size_t size);
  // Where in the forwarded stream --stall-in strikes; -1 until known.
  long long stallAt() const { return stallAt_; }
  // Where --flood-in strikes; -1 until known.
  long long floodAt() const { return floodAt_; }

 private:
  struct Extension {
    std::string name;
    uint8_t firstError;
  };
  // A request whose reply may be rewritten.
  struct Request {
    const char* name;
    uint8_t major, minor;
    std::string extension;  // the one QueryExtension asks for
  };

  void request(const std::string& bytes);
  void setup(std::string* message) const;
  void reply(std::string* message);
  void outputsCounts(std::string* message) const;
  void extraOutputs(std::string* message) const;
  void answerWithError(const Request& request, std::string* reply);
  // The fields in this connection's byte order.
  uint32_t field(const std::string& bytes, size_t at, size_t size) const {
    return ::field(bytes, at, size, msbFirst_);
  }
  void setField(std::string* bytes, size_t at, size_t size,
                uint32_t value) const {
    ::setField(bytes, at, size, value, msbFirst_);
  }

  const Rewrites& o_;
  bool followed_ = true;
  bool msbFirst_ = false;
  bool clientSetUp_ = false, serverSetUp_ = false;
  std::string client_, server_;  // an unfinished message of each side
  uint16_t sequence_ = 0;
  std::map<uint16_t, Request> pending_;
  std::map<uint8_t, Extension> extensions_;  // by major opcode
  std::string answeredWithError_;
  std::set<std::string> fieldsSet_;  // requests whose first reply was seen
  uint32_t sharedCrtc_ = 0;
  long long forwarded_ = 0;
  long long stallAt_ = -1;
  long long floodAt_ = -1;
};
