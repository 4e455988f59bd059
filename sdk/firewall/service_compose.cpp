// Composing a firewall service: the port record and the section record the
// service file stores.
#include "vexo_service.h"

#include <cstdio>
#include <cstring>

namespace {

// Maps a protocol constant to the text used in port strings. A null result marks an unknown
// protocol, and callers use it as their validity test.
const char *protocol_text(int32_t protocol) {
    switch (protocol) {
        case SERVICE_PROTO_TCP:
            return "tcp";
        case SERVICE_PROTO_UDP:
            return "udp";
        case SERVICE_PROTO_BOTH:
            return "tcp,udp";
        default:
            return nullptr;
    }
}

// Section values are written between double quotes on one line.
bool copy_text(char *szOut, size_t cbOut, const char *szIn) {
    // The copy fails instead of truncating, so a stored value is never silently shortened.
    if (nullptr == szIn || strpbrk(szIn, "\"\r\n") != nullptr) {
        return false;
    }
    int n = snprintf(szOut, cbOut, "%s", szIn);
    return n >= 0 && static_cast<size_t>(n) < cbOut;
}

// Builds "section:key". For example, "svc" and "title" give "svc:title". Both parts are refused if
// they contain a quote or a line break.
bool copy_key(char *szOut, size_t cbOut, const char *szSection, const char *szKey) {
    if (nullptr == szSection || nullptr == szKey || strpbrk(szSection, "\"\r\n") != nullptr ||
        strpbrk(szKey, "\"\r\n") != nullptr) {
        return false;
    }
    int n = snprintf(szOut, cbOut, "%s:%s", szSection, szKey);
    return n >= 0 && static_cast<size_t>(n) < cbOut;
}

}  // namespace

// The start port must be 1..65535. Without a range, endPort is ignored, so blRange 0 with start 80
// and end 0 stores 80..80. Both flags are reduced to 0 or 1.
int service_compose_port_info(int32_t blPortForward, int32_t protocol, int32_t blRange, uint32_t startPort,
                              uint32_t endPort, SERVICE_PORT_INFO *pPort) {
    if (nullptr == pPort || nullptr == protocol_text(protocol) || startPort < 1 || startPort > 65535) {
        return -1;
    }
    if (0 != blRange && (endPort < startPort || endPort > 65535)) {
        return -1;
    }
    pPort->blPortForward = 0 != blPortForward ? 1 : 0;
    pPort->protocol = protocol;
    pPort->blRange = 0 != blRange ? 1 : 0;
    pPort->startPort = startPort;
    pPort->endPort = 0 != blRange ? endPort : startPort;
    return 0;
}

int service_compose_section_info(const char *szName, const char *szTitle, const char *szTitleSection,
                                 const char *szTitleKey, const char *szDesc, const char *szDescSection,
                                 const char *szDescKey, const SERVICE_PORT_INFO *pPort,
                                 SERVICE_SECTION_INFO *pSection) {
    // The name must be non-empty and contain no '[' or ']'.
    if (nullptr == pPort || nullptr == pSection || nullptr == szName || '\0' == szName[0] ||
        strpbrk(szName, "[]") != nullptr) {
        return -1;
    }
    const char *szProto = protocol_text(pPort->protocol);
    if (nullptr == szProto) {
        return -1;
    }
    // Fields are built in a local copy, so *pSection is unchanged whenever -1 is returned.
    SERVICE_SECTION_INFO s;
    memset(&s, 0, sizeof s);
    if (!copy_text(s.szName, sizeof s.szName, szName) || !copy_text(s.szTitle, sizeof s.szTitle, szTitle) ||
        !copy_key(s.szTitleKey, sizeof s.szTitleKey, szTitleSection, szTitleKey) ||
        !copy_text(s.szDesc, sizeof s.szDesc, szDesc) ||
        !copy_key(s.szDescKey, sizeof s.szDescKey, szDescSection, szDescKey)) {
        return -1;
    }
    s.blPortForward = pPort->blPortForward;
    // For example, a range of 1000..2000 over TCP gives "1000:2000/tcp", and port 53 over both
    // protocols gives "53/tcp,udp". The source ports are always the full 1:65535 range.
    if (0 != pPort->blRange) {
        (void)snprintf(s.szDstPorts, sizeof s.szDstPorts, "%u:%u/%s", pPort->startPort, pPort->endPort, szProto);
    } else {
        (void)snprintf(s.szDstPorts, sizeof s.szDstPorts, "%u/%s", pPort->startPort, szProto);
    }
    (void)snprintf(s.szSrcPorts, sizeof s.szSrcPorts, "1:65535/%s", szProto);
    *pSection = s;
    return 0;
}

// Parses the destination-port text written by service_compose_section_info back into a port
// record.
int service_parse_ports(const char *szPorts, SERVICE_PORT_INFO *pPort) {
    if (nullptr == szPorts || nullptr == pPort) {
        return -1;
    }
    unsigned start = 0;
    unsigned end = 0;
    char szProto[16] = "";
    int used = 0;
    SERVICE_PORT_INFO port;
    memset(&port, 0, sizeof port);
    // The range form is tried first. "80/tcp" stops matching it at ':' and falls through to the
    // single form. The %n check rejects trailing text, and %5u makes "123456/tcp" fail.
    if (sscanf(szPorts, "%5u:%5u/%15[a-z,]%n", &start, &end, szProto, &used) == 3 && '\0' == szPorts[used]) {
        port.blRange = 1;
    } else if (sscanf(szPorts, "%5u/%15[a-z,]%n", &start, szProto, &used) == 2 && '\0' == szPorts[used]) {
        end = start;
    } else {
        return -1;
    }
    int32_t protocol = 0;
    // Each value from SERVICE_PROTO_TCP to SERVICE_PROTO_BOTH is compared by its text, so
    // "tcp,udp" maps to the both-protocols value.
    for (int32_t p = SERVICE_PROTO_TCP; p <= SERVICE_PROTO_BOTH; ++p) {
        if (0 == strcmp(szProto, protocol_text(p))) {
            protocol = p;
        }
    }
    // Compose repeats the range checks. For example, "0/tcp" and "90:80/udp" both fail. Port
    // forwarding comes out as 0 because the text does not carry it.
    if (0 == protocol || service_compose_port_info(0, protocol, port.blRange, start, end, &port) != 0) {
        return -1;
    }
    *pPort = port;
    return 0;
}
