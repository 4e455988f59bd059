// The log prefixes are the system's own texts and tests grep syslog for
// them: each macro must produce its prefix byte for byte. The lines are
// read back through LOG_PERROR, which copies every message to stderr.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

// Defined before the include because the wanted texts expect "unitname" wherever a macro prints
// the unit name.
#define VUNIT "unitname"
#include "vlibc_log.h"

namespace {

struct LogCapture {
    LogCapture() {
        // With LOG_PERROR each message is also written to stderr under the ident "logt", so stderr
        // can be captured and compared.
        openlog("logt", LOG_PERROR, LOG_USER);
        testing::internal::CaptureStderr();
    }
    std::string take() {
        std::string out = testing::internal::GetCapturedStderr();
        // Each capture closes the log, so the next one reopens it with the same ident.
        closelog();
        return out;
    }
};

// For example, expect_line("x") gives "logt: x\n".
std::string expect_line(const std::string &text) { return "logt: " + text + "\n"; }

int check_arg_fails(int value) {
    VLIBC_CHECK_ARG(value > 0, value, -1);
    return 0;
}

TEST(LogPrefix, EveryFormProducesItsPrefix) {
    struct Case {
        std::string got;
        std::string want;
    };
    std::vector<Case> cases;
    // The lambdas that print a line number set this before they log; run substitutes it only after
    // emit has run.
    int line = 0;
    // "@" in the wanted text stands for the line the message was logged on.
    auto run = [&](auto &&emit, std::string want) {
        LogCapture cap;
        emit();
        std::string got = cap.take();
        // Every '@' is replaced. With two, as in the VLOGLF case, both get the same number because
        // both parts come from one source line.
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, std::to_string(line));
        cases.push_back({got, expect_line(want)});
    };
    // clang-format off
    run([&] { line = __LINE__; VLOG(LOG_ERR, "text %d", 7); }, "unitname:@ text 7");
    run([&] { line = __LINE__; VLOGU(LOG_ERR, "Failed to hup crond"); }, "unitname (@) Failed to hup crond");
    // Inside a lambda the function name the macros print is operator(), as the wanted texts show.
    run([&] { line = __LINE__; VLOGF(LOG_ERR, "parameter error"); }, "operator()(@): parameter error");
    run([&] { line = __LINE__; VLOGLF(LOG_ERR, " failed to execute cmd=[%s], ret = %d", "/bin/true", 1); }, "unitname:@ operator()(@): failed to execute cmd=[/bin/true], ret = 1");
    run([&] { line = __LINE__; VLOGLF(LOG_ERR, "Execute %s Error", "/bin/sh uboot_do_upd.sh"); }, "unitname:@ operator()(@):Execute /bin/sh uboot_do_upd.sh Error");
    run([&] { line = __LINE__; VLOGF_AS(LOG_ERR, "boot_lock", "failed to open %s", "/f"); }, "boot_lock(@): failed to open /f");
    // This form and VLOGT print no line number, so line is left as it was.
    run([&] { VLOGC(LOG_ERR, "Failed"); }, "operator(): Failed");
    run([&] { VLOGC_AS(LOG_ERR, "UPDTRollBack", "unlock [%s] fail", "/dev/mtd1"); }, "UPDTRollBack: unlock [/dev/mtd1] fail");
    run([&] { line = __LINE__; VLOGMF(LOG_ERR, "updater", "open [%s]", "x"); }, "updater:@(operator()) open [x]");
    run([&] { line = __LINE__; VLOGMF_AS(LOG_ERR, "updater", "UPDTCopyFile", "open [%s]", "x"); }, "updater:@(UPDTCopyFile) open [x]");
    // The format's own trailing newline does not show up as a second newline in the output.
    run([&] { line = __LINE__; VLOGB(LOG_ERR, "Failed to set hash for name %s\n", "provider"); }, "[operator() (unitname:@)] Failed to set hash for name provider");
    run([&] { VLOGT(LOG_WARNING, "update zoneinfo: %s", "UTC"); }, "update zoneinfo: UTC");
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(LogPrefix, ArgumentCheckKeepsItsTextAndErrno) {
    LogCapture cap;
    // errno is set before the failing check so the test can show the check leaves it unchanged.
    errno = EPERM;
    EXPECT_EQ(-1, check_arg_fails(-3));
    EXPECT_EQ(EPERM, errno);
    std::string out = cap.take();
    // The line number changes with the source, so only the prefix and the message text are
    // searched for.
    EXPECT_NE(std::string::npos, out.find("logt: unitname:")) << out;
    EXPECT_NE(std::string::npos, out.find(" Invaild Argument (value > 0)=[-3]\n")) << out;
}

}  // namespace
