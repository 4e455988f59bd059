// The volume-path reader. The input is the path (cut at its first NUL).
// Whatever it is, the kind is one of the five, and a number is stored only
// for an internal volume, positive.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path(reinterpret_cast<const char *>(data), size);
    path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    int32_t number = -7;
    STORAGE_VOLUME_KIND kind = VEXOVolumePathParse(path.c_str(), &number);
    if ((int)kind < 0 || (int)kind > (int)STORAGE_VOLUME_OTHER) {
        abort();
    }
    if (number != -7 && number < 0) {
        abort();
    }
    return 0;
}
