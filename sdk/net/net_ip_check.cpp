// IPv4 address and net mask texts as the network settings hold them.
//
// Method: the split reads each number the way strtoul with base 0 would
// (0x.. hexadecimal, a leading 0 octal), but by hand, so that a sign, blanks
// or a number beyond 32 bits make the text invalid instead of wrapping
// differently on the 32-bit appliance and on 64-bit hosts.
#include "vexo_net.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Reads one number at *pp with automatic base; advances *pp past it.
// Returns 0, or -1 when no digit is there or the value passes 32 bits.
int read_number(const char **pp, uint32_t *pValue) {
    const char *p = *pp;
    unsigned base = 10;
    if ('0' == p[0] && ('x' == p[1] || 'X' == p[1]) && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if ('0' == p[0]) {
        base = 8;
    }
    if (digit_value(*p) >= static_cast<int>(base)) {
        return -1;
    }
    uint64_t value = 0;
    while (digit_value(*p) < static_cast<int>(base)) {
        value = value * base + static_cast<unsigned>(digit_value(*p));
        if (value > 0xFFFFFFFFu) {
            return -1;
        }
        ++p;
    }
    *pValue = static_cast<uint32_t>(value);
    *pp = p;
    return 0;
}

}  // namespace

int net_ip_split(const char *szIP, uint32_t aParts[4]) {
    if (nullptr == szIP || nullptr == aParts) {
        return -1;
    }
    // A longer text is refused rather than cut: the cut could leave a
    // different, valid-looking address.
    size_t len = strnlen(szIP, NET_IP_TEXT_MAX + 1);
    if (0 == len || len > NET_IP_TEXT_MAX) {
        return -1;
    }
    const char *p = szIP;
    int count = 0;
    for (;;) {
        uint32_t value;
        if (count == 4 || read_number(&p, &value) != 0) {
            return -1;
        }
        aParts[count++] = value;
        if ('\0' == *p) {
            return count;
        }
        if ('.' != *p) {
            return -1;
        }
        ++p;
    }
}

int net_ip_is_valid(const char *szIP) {
    uint32_t parts[4];
    if (net_ip_split(szIP, parts) != 4) {
        return 0;
    }
    if (parts[0] < 1 || parts[0] > 223 || 127 == parts[0]) {
        return 0;
    }
    return (parts[1] <= 255 && parts[2] <= 255 && parts[3] <= 255) ? 1 : 0;
}

int net_ip_to_u32(const char *szIP, uint32_t *pAddr) {
    uint32_t parts[4];
    if (nullptr == pAddr || net_ip_split(szIP, parts) != 4) {
        return -1;
    }
    uint32_t addr = 0;
    for (uint32_t part : parts) {
        if (part > 255) {
            return -1;
        }
        addr = (addr << 8) | part;
    }
    *pAddr = addr;
    return 0;
}

int net_ip_from_u32(uint32_t addr, char *szOut, size_t cbOut) {
    if (nullptr == szOut || 0 == cbOut) {
        return -1;
    }
    int n = snprintf(szOut, cbOut, "%d.%d.%d.%d", static_cast<int>(addr >> 24), static_cast<int>((addr >> 16) & 0xFF),
                     static_cast<int>((addr >> 8) & 0xFF), static_cast<int>(addr & 0xFF));
    if (n < 0 || static_cast<size_t>(n) >= cbOut) {
        szOut[0] = '\0';
        return -1;
    }
    return n;
}

int net_netmask_is_valid(char *szMask, size_t cbMask) {
    uint32_t mask;
    if (nullptr == szMask || net_ip_to_u32(szMask, &mask) != 0) {
        return 0;
    }
    // One run of ones from the top: the inverted mask plus one is a power of
    // two, and at least the top bit is set.
    uint32_t inverted = ~mask;
    if (0 == (mask & 0x80000000u) || 0 != (inverted & (inverted + 1))) {
        return 0;
    }
    char canonical[NET_IP_SIZE];
    if (net_ip_from_u32(mask, canonical, sizeof canonical) < 0 || strlen(canonical) >= cbMask) {
        return 0;
    }
    memcpy(szMask, canonical, strlen(canonical) + 1);
    return 1;
}

int net_ip_is_valid_v4_or_v6(const char *szIP) {
    if (nullptr == szIP) {
        return 0;
    }
    unsigned char buf[sizeof(struct in6_addr)];
    return (1 == inet_pton(AF_INET, szIP, buf) || 1 == inet_pton(AF_INET6, szIP, buf)) ? 1 : 0;
}
