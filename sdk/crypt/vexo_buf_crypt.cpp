// Method: every non-zero byte goes through P_i = R^-s(i) . T . R^s(i), where
// T is a fixed pairing (an involution) of the values 1..255 and R^s rotates
// 1..255 by s places. A conjugate of an involution is an involution, so the
// scrambling undoes itself; 0 is left alone so that texts keep their end.
#include <array>
#include <cstdint>

#include "vexo_crypt.h"
#include "vlibc_log.h"

namespace {

constexpr std::array<uint8_t, 256> make_pairing()
{
    std::array<uint8_t, 255> order{};
    for (int i = 0; i < 255; ++i) {
        order[i] = static_cast<uint8_t>(i + 1);
    }
    uint32_t seed = 0x7E51C0DEU;
    for (int i = 254; i > 0; --i) {
        seed = seed * 1664525U + 1013904223U;
        const int j = static_cast<int>((seed >> 8) % static_cast<uint32_t>(i + 1));
        const uint8_t t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    std::array<uint8_t, 256> pair{};
    for (int i = 0; i + 1 < 255; i += 2) {
        pair[order[i]] = order[i + 1];
        pair[order[i + 1]] = order[i];
    }
    pair[order[254]] = order[254];
    return pair;
}

constexpr std::array<uint8_t, 256> kPairing = make_pairing();

uint8_t rotate(uint8_t b, uint32_t s)
{
    return static_cast<uint8_t>((static_cast<uint32_t>(b) - 1U + s) % 255U + 1U);
}

}  // namespace

int VEXOBufCrypt(const void *pIn, size_t cb, void *pOut, size_t cbOut)
{
    VLIBC_CHECK_ARG(nullptr != pIn || 0 == cb, pIn, -1);
    VLIBC_CHECK_ARG(nullptr != pOut || 0 == cb, pOut, -1);
    if (cbOut < cb) {
        VLIBC_SET_ERR(VLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    const auto *in = static_cast<const uint8_t *>(pIn);
    auto *out = static_cast<uint8_t *>(pOut);
    for (size_t i = 0; i < cb; ++i) {
        const uint8_t b = in[i];
        if (0 == b) {
            out[i] = 0;
            continue;
        }
        const uint32_t s = static_cast<uint32_t>((i * 37U + 11U) % 255U);
        out[i] = rotate(kPairing[rotate(b, s)], 255U - s);
    }
    return 0;
}
