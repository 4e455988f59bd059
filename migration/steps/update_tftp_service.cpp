// UpdateTftpService: the firewall learns the TFTP service (UDP port 69) so
// that it can be opened and forwarded like the other services.
#include "updt_config.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "vexo_service.h"
#include "vlibc_log.h"

namespace {

const char kServicesDir[] = "/usr/vexo/etc/services.d/";
const char kServiceFile[] = "vexo_tftpsys.sc";

// mkdir -p of kServicesDir with mode 0777 (as masked by the process).
int make_services_dir(void) {
    char szPath[sizeof kServicesDir];
    memcpy(szPath, kServicesDir, sizeof kServicesDir);
    for (char *p = szPath + 1; '\0' != *p; ++p) {
        if ('/' != *p) {
            continue;
        }
        *p = '\0';
        if (mkdir(szPath, 0777) != 0 && EEXIST != errno) {
            return -1;
        }
        *p = '/';
    }
    struct stat st;
    return (0 == stat(kServicesDir, &st) && S_ISDIR(st.st_mode)) ? 0 : -1;
}

}  // namespace

int UpdateTftpService(void) {
    if (make_services_dir() != 0) {
        VLOG(LOG_ERR, "failed to mkdir %s", kServicesDir);
    }
    SERVICE_PORT_INFO port;
    SERVICE_SECTION_INFO section;
    if (service_compose_port_info(1, SERVICE_PROTO_UDP, 0, 69, 0, &port) != 0 ||
        service_compose_section_info("TFTP", "TFTP", "firewall", "firewall_service_opt_tftp", "TFTP", "firewall",
                                     "firewall_service_desc_tftp", &port, &section) != 0) {
        return -1;
    }
    if (service_conf_section_set(kServiceFile, &section) != 0) {
        VLOG(LOG_ERR, "set section fail! (%s, %s)\n", kServiceFile, strerror(errno));
        return -1;
    }
    return 0;
}
