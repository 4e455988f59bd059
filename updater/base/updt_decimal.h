// The number conversions of the version files: decimal text that never
// wraps, whatever a package's VERSION holds.
#pragma once

#include <cstdint>

// Decimal text as a 32-bit number, atoi style: optional blanks and sign,
// digits up to the first other character; 0 when there are no digits.
// Values past the 32-bit range saturate.
int32_t UPDTDecimal32(const char *sz);

// Decimal text as a signed 64-bit number, the same way. Returns 0 and the
// value in *pValue; -1 when the value does not fit 64 bits.
int UPDTDecimal64(const char *sz, int64_t *pValue);
