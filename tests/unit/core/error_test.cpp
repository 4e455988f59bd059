/*
 * Exercises the library's last-error record, its append-only error log file and the VLIBC_MRESULT
 * result block. The last-error record is shared state that any call below may overwrite, so each
 * check reads it right after the call it is about. VLIBCErrSetEx stores a file and line that plain
 * VLIBCErrSet resets to null and 0. The result-block test follows one allocation through init,
 * resize, slot writes and free.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "vlibc_error.h"

namespace {

// Reads the whole file in binary mode so the newline bytes the log writes appear exactly; an empty
// file gives an empty string.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LastError, SetClearsFileAndLineAndSuccessLeavesRecord) {
    VLIBCErrSetEx(0x0900, "somewhere", 42);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_STREQ(VLIBCErrGetFile(), "somewhere");
    EXPECT_EQ(VLIBCErrGetLine(), 42);
    VLIBCErrSet(0x2000);
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    EXPECT_EQ(VLIBCErrGetFile(), nullptr);
    EXPECT_EQ(VLIBCErrGetLine(), 0);

    // A failure, then a success: the record still names the failure.
    VLIBC_MRESULT *r = VLIBCMResultAlloc();
    ASSERT_NE(r, nullptr);
    // A null record makes this call fail, which stores a file and line for the failure; the
    // following steps check that a later successful call keeps them.
    EXPECT_EQ(VLIBCMResultSetCoreError(nullptr, 0, 1), -1);
    const char *file = VLIBCErrGetFile();
    int line = VLIBCErrGetLine();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(VLIBCMResultSetPluginError(r), 0);
    // The code is still the one the null-record failure set, so a success leaves the whole record,
    // pointer included, untouched.
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCErrGetFile(), file);
    EXPECT_EQ(VLIBCErrGetLine(), line);
    VLIBCMResultFree(r);
}

TEST(ErrorLog, AppendsLiterallyAndClears) {
    char path[] = "/tmp/errlogXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The message holds printf conversions on purpose: the expected content shows they are written
    // as text, not expanded, and each call appends one newline-terminated line.
    EXPECT_EQ(VLIBCErrorLogSet(path, "a %d %s line"), 0);
    EXPECT_EQ(VLIBCErrorLogSet(path, "second"), 0);
    EXPECT_EQ(slurp(path), "a %d %s line\nsecond\n");
    EXPECT_EQ(VLIBCErrorLogClear(path), 0);
    EXPECT_EQ(slurp(path), "");
    unlink(path);

    // A null path and an unopenable path fail with different codes, while clearing either one
    // still returns 0.
    EXPECT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCErrorLogSet("/nonexistent-dir/x/log", "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCErrorLogClear(nullptr), 0);
    EXPECT_EQ(VLIBCErrorLogClear("/nonexistent-dir/x/log"), 0);
}

TEST(MResult, SizesFollowTheThirtyTwoBitLayout) {
    VLIBC_MRESULT *r = VLIBCMResultAlloc();
    ASSERT_NE(r, nullptr);
    // A fresh block already reports 80 bytes with no items, and its plugin flag reads as success.
    EXPECT_EQ(r->cbAlloc, 80u);
    EXPECT_EQ(r->nItems, 0u);
    EXPECT_EQ(r->pluginError, 0);
    EXPECT_EQ(VLIBCMResultPluginSuccess(r), 1);

    // With zero items there is no core-error array, and asking for it returns null without setting
    // an error code.
    r = VLIBCMResultInit(r, 0, 5);
    ASSERT_NE(r, nullptr);
    VLIBCErrSet(0);
    EXPECT_EQ(VLIBCMResultCoreErrorsGet(r), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0);

    // Sixteen items still fit in the 80-byte block; seventeen raise it to 88, and every slot takes
    // the fill value passed as the third argument (7 here).
    r = VLIBCMResultInit(r, 16, -1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cbAlloc, 80u);
    r = VLIBCMResultInit(r, 17, 7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cbAlloc, 88u);
    EXPECT_EQ(r->nItems, 17u);
    int32_t *items = VLIBCMResultCoreErrorsGet(r);
    ASSERT_NE(items, nullptr);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(items[i], 7);

    // Index 16 is the last valid slot of 17; index 17 fails with the same code as the null-record
    // call and does not grow the block.
    EXPECT_EQ(VLIBCMResultSetCoreError(r, 16, 3), 0);
    EXPECT_EQ(items[16], 3);
    EXPECT_EQ(VLIBCMResultSetCoreError(r, 17, 9), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(r->nItems, 17u);

    EXPECT_EQ(VLIBCMResultSetPluginError(r), 0);
    EXPECT_EQ(VLIBCMResultPluginSuccess(r), 0);
    // Re-initialising clears the plugin error, so success reads 1 again.
    r = VLIBCMResultInit(r, 2, 0);
    EXPECT_EQ(VLIBCMResultPluginSuccess(r), 1);
    VLIBCMResultFree(r);

    // Each entry point returns null or 0 for a null block; afterwards the error code is the one
    // seen for null arguments above.
    EXPECT_EQ(VLIBCMResultExpand(nullptr, 100), nullptr);
    EXPECT_EQ(VLIBCMResultInit(nullptr, 1, 0), nullptr);
    EXPECT_EQ(VLIBCMResultCoreErrorsGet(nullptr), nullptr);
    EXPECT_EQ(VLIBCMResultPluginSuccess(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

}  // namespace
