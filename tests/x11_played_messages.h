// The X server's messages as the played-server tests write them: in the
// machine's byte order, the one the client asks the server for.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace played {

using Bytes = std::string;

template <typename T>
inline Bytes field(T value) {
  return Bytes(reinterpret_cast<const char*>(&value), sizeof value);
}
inline Bytes u8(uint8_t v) { return field(v); }
inline Bytes u16(uint16_t v) { return field(v); }
inline Bytes s16(int16_t v) { return field(v); }
inline Bytes u32(uint32_t v) { return field(v); }
inline Bytes padded(Bytes b) { return b.append((4 - b.size() % 4) % 4, '\0'); }

// A successful setup of one 1366x768 screen whose root is 0x100.
inline Bytes setup() {
  Bytes body = u32(0) + u32(0x200000) + u32(0x1fffff) + u32(256) + u16(5) +
               u16(0xffff) + u8(1) + u8(1) + Bytes(4, '\0') + u8(8) +
               u8(255) + Bytes(4, '\0') + padded("Kelmo") + u8(24) + u8(32) +
               u8(32) + Bytes(5, '\0');
  body += u32(0x100) + u32(0x20) + u32(0xffffff) + u32(0) + u32(0) +
          u16(1366) + u16(768) + u16(500) + u16(300) + u16(1) + u16(1) +
          u32(0x21) + u8(0) + u8(0) + u8(24) + u8(0);
  return u8(1) + u8(0) + u16(11) + u16(0) +
         u16(static_cast<uint16_t>(body.size() / 4)) + body;
}

// A reply to request `sequence`: `body` after the length, made at least 24
// bytes, its length field honest unless `length` says otherwise.
inline Bytes reply(uint16_t sequence, Bytes body, int64_t length = -1) {
  body = padded(body);
  if (body.size() < 24)
    body.resize(24, '\0');
  uint32_t units = length < 0 ? (body.size() - 24) / 4 : uint32_t(length);
  return u8(1) + u8(0) + u16(sequence) + u32(units) + body;
}

inline Bytes error(uint16_t sequence) {
  return u8(0) + u8(1) + u16(sequence) + Bytes(28, '\0');
}

inline Bytes extension(uint16_t sequence, bool present, uint8_t major) {
  return reply(sequence, u8(present) + u8(major));
}

inline Bytes monitors(uint16_t sequence, uint32_t claimed,
               const std::vector<std::pair<int16_t, uint16_t>>& xw,
               int64_t length = -1) {
  Bytes body = u32(1) + u32(claimed) + u32(0) + Bytes(12, '\0');
  for (const auto& m : xw)
    body += u32(0x200) + u8(1) + u8(1) + u16(0) + s16(m.first) + s16(0) +
            u16(m.second) + u16(600) + u32(500) + u32(300);
  return reply(sequence, body, length);
}

// The extensions' answers, RandR 1.6 and two monitors side by side.
inline Bytes randrSession() {
  return setup() + extension(1, true, 140) + extension(2, true, 150) +
         reply(3, u32(1) + u32(6)) +
         monitors(4, 2, {{0, 800}, {800, 1024}});
}

inline const char kTwoMonitors[] = "0,0,800,600;800,0,1824,600;";

// A KeymapNotify, without a sequence number, and a GenericEvent of 8 more
// bytes.
inline Bytes events() {
  return u8(11) + Bytes(31, '\x7f') + u8(35) + u8(0) + u16(2) + u32(2) +
         Bytes(24 + 8, '\0');
}

}  // namespace played
