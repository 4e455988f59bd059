// Calls the installed libraries the way an appliance program does: a
// key-value file written and read back, a string list sorted by the ICU
// collator, a FIS record encoded and decoded. Prints what it got; the exit
// status is 0 only when every value came back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "vexo_mtd.h"
#include "vlibc_file.h"
#include "vlibc_strlist.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE\n");
        return 2;
    }
    if (VLIBCFileSetKeyValue(argv[1], "unique", "vexo_consumer", "%s=\"%s\"\n") < 0) {
        fprintf(stderr, "set failed\n");
        return 1;
    }
    char value[64] = {};
    int n = VLIBCFileGetKeyValue(argv[1], "unique", value, sizeof(value), 0);
    printf("unique=%s (%d)\n", value, n);

    VLIBC_SZLIST *list = VLIBCSzListAlloc(256);
    for (const char *s : {"zeta", "Alpha", "beta"}) {
        VLIBCSzListPush(&list, s);
    }
    int sorted = VLIBCSzListSort(list, 16);
    printf("sorted=%s,%s,%s (%d)\n", VLIBCSzListGet(list, 0), VLIBCSzListGet(list, 1), VLIBCSzListGet(list, 2), sorted);
    bool order =
        sorted == 0 && strcmp(VLIBCSzListGet(list, 0), "Alpha") == 0 && strcmp(VLIBCSzListGet(list, 2), "zeta") == 0;
    VLIBCSzListFree(list);

    VEXO_FIS_RECORD rec = {}, back = {};
    strcpy(rec.name, "zImage");
    rec.flash_base = 0x50040000u;
    rec.size = 0x200000u;
    uint8_t raw[VEXO_FIS_RECORD_SIZE];
    VEXOFisRecordEncode(&rec, raw);
    VEXOFisRecordDecode(raw, &back);
    printf("fis=%s 0x%08X 0x%X raw[16]=0x%02X\n", back.name, back.flash_base, back.size, raw[16]);
    bool fis = back.flash_base == rec.flash_base && back.size == rec.size && raw[16] == 0x00 && raw[19] == 0x50;
    return n > 0 && strcmp(value, "vexo_consumer") == 0 && order && fis ? 0 : 1;
}
