// The flash plan's reading of the checksum tool's answer. Against a plain
// model: the first line (ended by a newline or a NUL) split at blanks gives
// the words; the call succeeds exactly when it has at least two and neither
// is longer than 15 characters, and then returns those two words whole. On
// failure both words are empty, so two failed answers never compare equal as
// checksums.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updt_patch.h"

namespace {

[[noreturn]] void breach(const char *what) {
    fprintf(stderr, "checksum answer: %s\n", what);
    abort();
}

std::vector<std::string> model_words(const uint8_t *data, size_t size) {
    std::vector<std::string> words;
    std::string cur;
    for (size_t i = 0; i < size && data[i] != '\n' && data[i] != '\0'; ++i) {
        if (isspace(data[i])) {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += (char)data[i];
        }
    }
    if (!cur.empty()) words.push_back(cur);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Not NUL-terminated: the routine must stay within size bytes.
    std::vector<char> text(data, data + size);
    char crc[UPDT_CKSUM_WORD_SIZE], length[UPDT_CKSUM_WORD_SIZE];
    memset(crc, 'x', sizeof(crc));
    memset(length, 'y', sizeof(length));
    int rc = UPDTParseChecksumOutput(text.data(), text.size(), crc, length);
    std::vector<std::string> words = model_words(data, size);
    bool want = words.size() >= 2 && words[0].size() < UPDT_CKSUM_WORD_SIZE && words[1].size() < UPDT_CKSUM_WORD_SIZE;
    if ((rc == 0) != want) breach("accepted what the model refuses, or the other way round");
    if (memchr(crc, '\0', sizeof(crc)) == nullptr || memchr(length, '\0', sizeof(length)) == nullptr) {
        breach("a word is not terminated within its buffer");
    }
    if (rc == 0) {
        if (words[0] != crc || words[1] != length) breach("the words are not the first two of the line");
    } else if (crc[0] != '\0' || length[0] != '\0') {
        breach("a refused answer left a word behind");
    }
    return 0;
}
