// Little-endian 32-bit words of stored records, read and written byte by
// byte so that the layout does not depend on the host.
#pragma once

#include <cstdint>

inline uint32_t VLIBIGetLE32(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

inline void VLIBIPutLE32(void *p, uint32_t v) {
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}
