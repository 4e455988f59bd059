// The FIS record and FIS entry request codecs: field by field, little-endian,
// names cut to 15 characters.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "vexo_mtd.h"

namespace {

// Checks the 256-byte FIS record codec and the FIS entry request builder and encoder against
// hand-laid byte images; put32 writes a value low byte first. The decode test puts a distinct
// value at each field offset (name at 0, then words at 16, 20, 24, 28 and 32, reserved bytes 36
// through 247, checksums at 248 and 252), so a swapped or shifted field shows. The round trip over
// 50 random images needs encode to restore every byte. The request tests need names over 15
// characters cut, the rest of the 16-byte name zeroed, and a null name to give all zeros.
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

TEST(FisRecord, DecodesEveryFieldLittleEndian) {
    uint8_t raw[VEXO_FIS_RECORD_SIZE];
    memset(raw, 0, sizeof(raw));
    // No terminator is copied: the memset leaves bytes 6 to 15 zero, and that ends the decoded
    // name.
    memcpy(raw, "zImage", 6);
    put32(raw + 16, 0x50040000u);
    put32(raw + 20, 0x00008000u);
    put32(raw + 24, 0x00200000u);
    put32(raw + 28, 0x00008040u);
    put32(raw + 32, 0x0018A2B1u);
    raw[36] = 0x5A;
    raw[247] = 0xA5;
    put32(raw + 248, 0xDEADBEEFu);
    put32(raw + 252, 0x01020304u);

    VEXO_FIS_RECORD rec;
    VEXOFisRecordDecode(raw, &rec);
    EXPECT_STREQ(rec.name, "zImage");
    EXPECT_EQ(rec.flash_base, 0x50040000u);
    EXPECT_EQ(rec.mem_base, 0x00008000u);
    EXPECT_EQ(rec.size, 0x00200000u);
    EXPECT_EQ(rec.entry_point, 0x00008040u);
    EXPECT_EQ(rec.data_length, 0x0018A2B1u);
    EXPECT_EQ(rec.reserved[0], 0x5A);
    EXPECT_EQ(rec.reserved[VEXO_FIS_RESERVED_SIZE - 1], 0xA5);
    EXPECT_EQ(rec.desc_cksum, 0xDEADBEEFu);
    EXPECT_EQ(rec.file_cksum, 0x01020304u);
}

TEST(FisRecord, EncodeIsTheInverseOfDecode) {
    // A fixed seed makes every run test the same 50 images.
    std::mt19937 rng(42);
    for (int round = 0; round < 50; ++round) {
        uint8_t raw[VEXO_FIS_RECORD_SIZE], back[VEXO_FIS_RECORD_SIZE];
        for (auto &b : raw) {
            b = (uint8_t)rng();
        }
        VEXO_FIS_RECORD rec;
        VEXOFisRecordDecode(raw, &rec);
        VEXOFisRecordEncode(&rec, back);
        // Random bytes give names with no NUL or with bytes after a NUL, so the round trip holds
        // only if both directions carry all 16 name bytes as they are.
        ASSERT_EQ(0, memcmp(raw, back, sizeof(raw))) << "round " << round;
    }
}

TEST(FisEntryRequest, NameIsCutTo15AndNulPadded) {
    struct Case {
        const char *name;
        const char *expect;
    } cases[] = {
        {"zImage", "zImage"},
        {"RedBoot Config", "RedBoot Config"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},        // 15: kept whole
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO"},       // 16: cut
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},   // 20: cut
        {"", ""},
    };
    for (const auto &c : cases) {
        VEXO_FIS_ENTRY_REQ req;
        // The 0x77 fill shows any name byte the builder leaves unset.
        memset(&req, 0x77, sizeof(req));
        VEXOFisEntryReqBuild(&req, c.name, 0x50040000u, 0x220000u, 0x1234u);
        uint8_t raw[VEXO_FIS_ENTRY_REQ_SIZE];
        VEXOFisEntryReqEncode(&req, raw);
        size_t len = strlen(c.expect);
        EXPECT_EQ(0, memcmp(raw, c.expect, len)) << c.name;
        // Every byte after the kept characters up to the end of the name field must be zero,
        // including byte 15 of a name cut at 15.
        for (size_t i = len; i < VEXO_FIS_NAME_SIZE; ++i) {
            EXPECT_EQ(raw[i], 0) << c.name << " byte " << i;
        }
        // The bytes after the 16-byte name must be the same for every name, so a long name cannot
        // spill into the numeric fields.
        const uint8_t tail[12] = {0x00, 0x00, 0x04, 0x50, 0x00, 0x00, 0x22, 0x00, 0x34, 0x12, 0x00, 0x00};
        EXPECT_EQ(0, memcmp(raw + 16, tail, sizeof(tail))) << c.name;
    }
}

TEST(FisEntryRequest, NullNameGivesAnEmptyName) {
    VEXO_FIS_ENTRY_REQ req;
    VEXOFisEntryReqBuild(&req, nullptr, 1, 2, 3);
    for (char ch : req.name) {
        EXPECT_EQ(ch, 0);
    }
    EXPECT_EQ(req.flash_base, 1u);
    EXPECT_EQ(req.size, 2u);
    EXPECT_EQ(req.data_length, 3u);
}

}  // namespace
