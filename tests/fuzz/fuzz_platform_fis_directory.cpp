// The FIS directory reader. The input is the content of the FIS Directory
// partition. Whatever it holds, the count-only read and the copy into a
// buffer of exactly the reported length agree; every record decoded is the
// input's 256 bytes at its place (re-encoding gives them back) and does not
// start with 0xFF; a buffer one record short is refused. The entry request
// built from any record name keeps byte 15 zero.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexo_mtd.h"

namespace {

std::string gPath;

void init() {
    if (!gPath.empty()) {
        return;
    }
    char tmpl[] = "/tmp/fuzz-fis-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        abort();
    }
    gPath = std::string(tmpl) + "/mtd5";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    init();
    FILE *fp = fopen(gPath.c_str(), "wbe");
    if (fp == nullptr || (size && fwrite(data, 1, size, fp) != size) || fclose(fp) != 0) {
        abort();
    }
    int len = -7;
    int n = VEXOMTDGetPartitionInfo(gPath.c_str(), nullptr, 0, &len);
    if (n < 0) {
        // No terminator within whole records: the copy fails the same way.
        std::vector<VEXO_FIS_RECORD> big(size / 256 + 1);
        int len2 = -9;
        if (len != -7 || VEXOMTDGetPartitionInfo(gPath.c_str(), big.data(), (int)(big.size() * 256), &len2) != -1 ||
            len2 != -9) {
            abort();
        }
        return 0;
    }
    if (len != n * 256 || (size_t)(n + 1) * 256 > size || data[(size_t)n * 256] != 0xFF) {
        abort();
    }
    std::vector<VEXO_FIS_RECORD> recs((size_t)n + 1);
    int len2 = 0;
    if (n > 0) {
        if (VEXOMTDGetPartitionInfo(gPath.c_str(), recs.data(), len, &len2) != n || len2 != len) {
            abort();
        }
        int len3 = -3;
        if (VEXOMTDGetPartitionInfo(gPath.c_str(), recs.data(), len - 256 > 0 ? len - 256 : 1, &len3) != -1 ||
            len3 != -3) {
            abort();
        }
    }
    for (int i = 0; i < n; ++i) {
        uint8_t raw[VEXO_FIS_RECORD_SIZE];
        VEXOFisRecordEncode(&recs[i], raw);
        if (memcmp(raw, data + (size_t)i * 256, 256) != 0 || raw[0] == 0xFF) {
            abort();
        }
        char name[VEXO_FIS_NAME_SIZE + 1];
        memcpy(name, recs[i].name, VEXO_FIS_NAME_SIZE);
        name[VEXO_FIS_NAME_SIZE] = '\0';
        VEXO_FIS_ENTRY_REQ req;
        VEXOFisEntryReqBuild(&req, name, recs[i].flash_base, recs[i].size, recs[i].data_length);
        uint8_t out[VEXO_FIS_ENTRY_REQ_SIZE];
        VEXOFisEntryReqEncode(&req, out);
        size_t cut = strnlen(name, 15);
        if (out[15] != 0 || memcmp(out, name, cut) != 0 || (cut < 16 && out[cut] != 0)) {
            abort();
        }
    }
    return 0;
}
