// Paths and names shared by the file-sharing, directory-service and security
// steps.
#pragma once

#include <cstddef>
#include <cstring>

// SMS notification settings: the section "vexosms" of a sectioned file.
#define SMS_CONF "/usr/vexo/etc/vexosms.conf"
#define SMS_SECTION "vexosms"

// Clears a buffer that held a password, in a way the compiler keeps.
inline void wipe_secret(void *p, size_t cb) { explicit_bzero(p, cb); }
