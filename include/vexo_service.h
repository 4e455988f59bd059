// Firewall service registrations: each service is a section of a file under
// "/usr/vexo/etc/services.d", named by the service, with the keys title,
// title_key, desc, desc_key, port_forward, dst.ports and src.ports.
//
// Port text form: "<ports>/<protocol>", ports being one port ("69") or a
// range ("6881:6889"), protocol "tcp", "udp" or "tcp,udp"; several entries
// are separated by blanks. Source ports of a service are any port
// ("1:65535/<protocol>").
#pragma once

#include <cstddef>
#include <cstdint>

#define SERVICE_CONF_DIR "/usr/vexo/etc/services.d"
#define SERVICE_LINE_FORMAT "%s=\"%s\"\n"

// Protocol codes of a port record.
enum : int32_t {
    SERVICE_PROTO_TCP = 1,
    SERVICE_PROTO_UDP = 2,
    SERVICE_PROTO_BOTH = 3,
};

enum : uint32_t {
    SERVICE_NAME_SIZE = 64,   // service and service file names
    SERVICE_TEXT_SIZE = 256,  // titles, descriptions, "section:key" texts
    SERVICE_PORTS_SIZE = 64,  // port texts
};

// One port or port range of a service.
struct SERVICE_PORT_INFO {
    int32_t blPortForward;  // leading flag: the port may be forwarded by the router
    int32_t protocol;       // SERVICE_PROTO_*
    int32_t blRange;        // 0: startPort only; 1: startPort..endPort
    uint32_t startPort;
    uint32_t endPort;
};

// A service as its section holds it.
struct SERVICE_SECTION_INFO {
    char szName[SERVICE_NAME_SIZE];
    char szTitle[SERVICE_TEXT_SIZE];
    char szTitleKey[SERVICE_TEXT_SIZE];  // "<section>:<key>" of the translated title
    char szDesc[SERVICE_TEXT_SIZE];
    char szDescKey[SERVICE_TEXT_SIZE];  // "<section>:<key>" of the translated description
    int32_t blPortForward;
    char szDstPorts[SERVICE_PORTS_SIZE];
    char szSrcPorts[SERVICE_PORTS_SIZE];
};

// Fills *pPort. blRange 0: one port (endPort ignored, stored equal to
// startPort); 1: a range startPort..endPort.
// Returns 0; -1 for a null record, an unknown protocol, a port outside
// 1..65535 or a range whose end is below its start.
int service_compose_port_info(int32_t blPortForward, int32_t protocol, int32_t blRange, uint32_t startPort,
                              uint32_t endPort, SERVICE_PORT_INFO *pPort);

// Fills *pSection from the texts and the port record: the translated title
// and description are named by "<section>:<key>".
// Returns 0; -1 for a null argument, an empty name, a text that does not
// fit, or one holding a line break or a double quote.
int service_compose_section_info(const char *szName, const char *szTitle, const char *szTitleSection,
                                 const char *szTitleKey, const char *szDesc, const char *szDescSection,
                                 const char *szDescKey, const SERVICE_PORT_INFO *pPort, SERVICE_SECTION_INFO *pSection);

// Stores *pSection as the only section of its name in
// "/usr/vexo/etc/services.d/<szServiceFile>" (created when missing; an
// existing section of that name is replaced in one rewrite).
// Returns 0; -1 with errno set: EINVAL for a null argument or a file name
// that is empty or holds '/', EIO (or the system's own errno) when the file
// cannot be rewritten (left unchanged).
int service_conf_section_set(const char *szServiceFile, const SERVICE_SECTION_INFO *pSection);

// Reads the section szName of "/usr/vexo/etc/services.d/<szServiceFile>"
// into *pSection (the reader of the firewall).
// Returns 0; -1 with errno: EINVAL (bad argument), ENOENT (no such section
// or file), EOVERFLOW (a value does not fit).
int service_conf_section_get(const char *szServiceFile, const char *szName, SERVICE_SECTION_INFO *pSection);

// Parses one port text entry "<start>[:<end>]/<protocol>" into *pPort
// (blPortForward 0). Returns 0; -1 when it is not of that form.
int service_parse_ports(const char *szPorts, SERVICE_PORT_INFO *pPort);
