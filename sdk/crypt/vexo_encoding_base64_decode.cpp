/*
 * Decodes base64 text by passing every argument straight to VLIBCBase64Decode.
 */
#include "vexo_crypt.h"
#include "vlibc_base64.h"

int VEXOEncodingBase64Decode(const char *szIn, void *pOut, size_t cbOut)
{
    return VLIBCBase64Decode(szIn, pOut, cbOut);
}
