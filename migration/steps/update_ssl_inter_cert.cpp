// UpdateSSLInterCert: the intermediate CA certificate moves from the web
// server's own directory to the certificate store.
#include <cerrno>
#include <cstdio>

#include "updt_config.h"
#include "vlibc_exec.h"
#include "vlibc_lines.h"
#include "vlibc_log.h"

namespace {

#define SSL_INTER_CERT_OLD "/usr/vexo/apache/conf/server-ca.crt"
#define SSL_INTER_CERT_DIR "/usr/vexo/etc/ssl/ssl.intercrt"
constexpr size_t kCmdSize = 4096;

// The command lines are built from fixed paths only.
int run_shell(const char *szCmd) { return VLIBCExec("/bin/sh", "-c", szCmd); }

}  // namespace

int UpdateSSLInterCert(void) {
    if (1 != VLIBCFileIsRegular(SSL_INTER_CERT_OLD)) {
        return 0;
    }
    char szCmd[kCmdSize];
    (void)snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p %s", SSL_INTER_CERT_DIR);
    if (0 != run_shell(szCmd)) {
        VLOG(LOG_ERR, "%s failed.(errno:%d/%m)", szCmd, errno);
        return -1;
    }
    (void)snprintf(szCmd, sizeof szCmd, "/bin/cp " SSL_INTER_CERT_OLD " '%s'", SSL_INTER_CERT_DIR "/server-ca.crt");
    if (0 != run_shell(szCmd)) {
        VLOG(LOG_ERR, "%s failed.(errno:%d/%m)", szCmd, errno);
        return -1;
    }
    (void)run_shell("/bin/rm " SSL_INTER_CERT_OLD);
    return 0;
}
