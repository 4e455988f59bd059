// Decimal text of the version files as numbers that never wrap.
#include "updt_decimal.h"

#include <cstdint>
#include <cstring>

namespace {

// Shared scan: blanks, sign, digits. Returns -1 on 64-bit overflow.
int scan_decimal(const char *sz, int64_t *pValue)
{
    *pValue = 0;
    // A null string reads as 0 and succeeds, the same as text with no digits.
    if (!sz) {
        return 0;
    }
    while (*sz == ' ' || *sz == '\t' || *sz == '\n' || *sz == '\r' || *sz == '\f' || *sz == '\v') {
        ++sz;
    }
    int negative = 0;
    if (*sz == '+' || *sz == '-') {
        negative = *sz == '-';
        ++sz;
    }
    int64_t value = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz) {
        int digit = *sz - '0';
        // Checked before multiplying, so value*10+digit never passes INT64_MAX; the magnitude is
        // built positive and negated at the end, so "-9223372036854775808" also counts as
        // overflow.
        if (value > (INT64_MAX - digit) / 10) {
            return -1;
        }
        value = value * 10 + digit;
    }
    *pValue = negative ? -value : value;
    return 0;
}

}  // namespace

int32_t UPDTDecimal32(const char *sz)
{
    int64_t value = 0;
    if (scan_decimal(sz, &value) != 0) {
        // Overflow saturates by sign: a '-' after any spaces or tabs gives INT32_MIN, anything
        // else INT32_MAX.
        return (sz && sz[strspn(sz, " \t")] == '-') ? INT32_MIN : INT32_MAX;
    }
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)value;
}

int UPDTDecimal64(const char *sz, int64_t *pValue)
{
    int64_t value = 0;
    if (scan_decimal(sz, &value) != 0) {
        return -1;
    }
    // With a null pValue the call still tells whether the text fits 64 bits.
    if (pValue) {
        *pValue = value;
    }
    return 0;
}
