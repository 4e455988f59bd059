// Moving a stored password from the older stored form (base64 of the
// scrambled text, possibly with its zero byte) to the current one
// (VLIBCryptSzEncrypt of the text).
#pragma once

#include <cstddef>

// Converts szStored into szOut (cbWork bytes, the size the caller read the
// value with). Returns 0; -1 after logging "VEXOEncodingBase64Decode failed"
// or "VLIBCryptSzEncrypt failed".
// Scratch buffers are wiped before returning.
int pass_re_encrypt(const char *szStored, char *szOut, size_t cbWork);
