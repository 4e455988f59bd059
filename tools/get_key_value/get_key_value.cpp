// get_key_value FILE KEY: prints the value of KEY in the key-value file FILE
// followed by a newline. Exit status 0 when the key has a value, 1 when it
// has none, 2 on a usage or read error.
#include <cstdio>
#include <cstdlib>

#include "vlibc_file.h"

int main(int argc, char **argv) {
    if (3 != argc) {
        fprintf(stderr, "Usage: %s file key\n", argv[0]);
        return 2;
    }
    int needed = VLIBCFileGetKeyValue(argv[1], argv[2], nullptr, 0, 0);
    if (needed < 0) return 2;
    if (0 == needed) return 1;
    char *value = static_cast<char *>(malloc(static_cast<size_t>(needed)));
    if (nullptr == value) return 2;
    int rc = 2;
    // The file may change between the two reads; a value that grew in
    // between is reported as an error rather than cut.
    int got = VLIBCFileGetKeyValue(argv[1], argv[2], value, static_cast<size_t>(needed), 0);
    if (got > 0) {
        rc = (puts(value) < 0 || 0 != fflush(stdout)) ? 2 : 0;
    } else if (0 == got) {
        rc = 1;
    }
    free(value);
    return rc;
}
