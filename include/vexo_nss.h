// The name-service switch "/etc/nsswitch.conf": which sources (files, ldap,
// winbind, ...) answer each database (passwd, shadow, group, ...).
#pragma once

#define NSS_CONF "/etc/nsswitch.conf"

// Adds (blAdd != 0) or removes (blAdd == 0) the source szSource in the line
// of database szDatabase ("passwd:  files ldap"). An added source goes to
// the end of the line; a removed source takes the "[...]" actions that
// follow it along. Every other line, source and action stays as it was,
// and the file is not rewritten when nothing changes (a source already
// there, or absent).
// Returns 0; -1 with 0x0D00 (null or empty argument, a name holding blanks,
// ':' '[' ']' or '#'), 0x0900 (the file cannot be read), 0x2000 (adding to
// a database that has no line), or the rewrite's codes (file unchanged).
int ldap_nss_set(const char *szDatabase, const char *szSource, int blAdd);
