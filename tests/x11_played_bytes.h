// A server played by bytes straight into kelmo's X protocol core, in pieces
// of a chosen size, with no socket: every split is one the client may see,
// and nothing of the input is cut.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/x11/connection.h"

class PlayedBytes : public X11Transport {
 public:
  // `piece` 0: all at once. What the client writes is kept in written().
  PlayedBytes(const uint8_t* bytes, size_t size, size_t piece)
      : bytes_(bytes), size_(size), piece_(piece ? piece : size) {}

  Exchange exchangeUntil(X11Protocol& protocol,
                         const std::function<bool()>& done) override {
    while (!done()) {
      written_.append(reinterpret_cast<const char*>(protocol.output()),
                      protocol.outputSize());
      protocol.wrote(protocol.outputSize());
      if (at_ == size_)
        return Exchange::ended;
      size_t taken =
          protocol.receive(bytes_ + at_, std::min(piece_, size_ - at_));
      // A room that takes nothing would wait for ever: a server gone.
      if (taken == 0)
        return Exchange::ended;
      at_ += taken;
    }
    return Exchange::done;
  }

  const std::string& written() const { return written_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t piece_;
  size_t at_ = 0;
  std::string written_;
};
