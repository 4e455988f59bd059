// The FIS directory record and the FIS entry request, coded field by field in
// little-endian order so that the bytes are the appliance's on any host.
#include <cstring>

#include "vexo_mtd.h"
#include "vlibc_io.h"

void VEXOFisRecordDecode(const uint8_t *raw, VEXO_FIS_RECORD *rec) {
    if (raw == nullptr || rec == nullptr) {
        return;
    }
    memcpy(rec->name, raw + VEXO_FIS_OFF_NAME, VEXO_FIS_NAME_SIZE);
    rec->flash_base = VLIBCGetLE32(raw + VEXO_FIS_OFF_FLASH_BASE);
    rec->mem_base = VLIBCGetLE32(raw + VEXO_FIS_OFF_MEM_BASE);
    rec->size = VLIBCGetLE32(raw + VEXO_FIS_OFF_SIZE);
    rec->entry_point = VLIBCGetLE32(raw + VEXO_FIS_OFF_ENTRY_POINT);
    rec->data_length = VLIBCGetLE32(raw + VEXO_FIS_OFF_DATA_LENGTH);
    memcpy(rec->reserved, raw + VEXO_FIS_OFF_RESERVED, VEXO_FIS_RESERVED_SIZE);
    rec->desc_cksum = VLIBCGetLE32(raw + VEXO_FIS_OFF_DESC_CKSUM);
    rec->file_cksum = VLIBCGetLE32(raw + VEXO_FIS_OFF_FILE_CKSUM);
}

void VEXOFisRecordEncode(const VEXO_FIS_RECORD *rec, uint8_t *raw) {
    if (raw == nullptr || rec == nullptr) {
        return;
    }
    memcpy(raw + VEXO_FIS_OFF_NAME, rec->name, VEXO_FIS_NAME_SIZE);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_FLASH_BASE, rec->flash_base);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_MEM_BASE, rec->mem_base);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_SIZE, rec->size);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_ENTRY_POINT, rec->entry_point);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_DATA_LENGTH, rec->data_length);
    memcpy(raw + VEXO_FIS_OFF_RESERVED, rec->reserved, VEXO_FIS_RESERVED_SIZE);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_DESC_CKSUM, rec->desc_cksum);
    VLIBCPutLE32(raw + VEXO_FIS_OFF_FILE_CKSUM, rec->file_cksum);
}

void VEXOFisEntryReqBuild(VEXO_FIS_ENTRY_REQ *req, const char *name, uint32_t flashBase, uint32_t size,
                          uint32_t dataLength) {
    if (req == nullptr) {
        return;
    }
    memset(req, 0, sizeof(*req));
    if (name != nullptr) {
        // The driver matches the record by a NUL-terminated name: byte 15
        // must stay 0, so longer names are cut to their first 15 characters.
        size_t len = strnlen(name, VEXO_FIS_NAME_SIZE - 1);
        memcpy(req->name, name, len);
    }
    req->flash_base = flashBase;
    req->size = size;
    req->data_length = dataLength;
}

void VEXOFisEntryReqEncode(const VEXO_FIS_ENTRY_REQ *req, uint8_t *raw) {
    if (req == nullptr || raw == nullptr) {
        return;
    }
    memcpy(raw, req->name, VEXO_FIS_NAME_SIZE);
    VLIBCPutLE32(raw + 16, req->flash_base);
    VLIBCPutLE32(raw + 20, req->size);
    VLIBCPutLE32(raw + 24, req->data_length);
}
