// The name-service switch "/etc/nsswitch.conf": which sources (files, ldap,
// winbind, ...) answer each database (passwd, shadow, group, ...).
#pragma once

#define NSS_CONF "/etc/nsswitch.conf"

// One change of ldap_nss_set_many.
struct NSS_CHANGE {
    const char *szDatabase;
    const char *szSource;
    int blAdd;
};

// Adds (blAdd != 0) or removes (blAdd == 0) the source szSource in the line
// of database szDatabase ("passwd:  files ldap"). An added source goes to
// the end of the line; a removed source takes the "[...]" actions that
// follow it along ("[...]" may hold blanks and may follow its source without
// a blank, as glibc reads it). Every other line, source and action stays as it was,
// and the file is not rewritten when nothing changes (a source already
// there, or absent).
// Returns 0; -1 with 0x0D00 (null or empty argument, a name holding blanks,
// ':' '[' ']' or '#'), 0x0900 (the file cannot be read), 0x2000 (adding to
// a database that has no line), or the rewrite's codes (file unchanged).
int ldap_nss_set(const char *szDatabase, const char *szSource, int blAdd);

// The changes in order, as ldap_nss_set would make them one after the
// other, in one rewrite (none made when one is refused). A database without
// a line is taken as glibc reads it: "shadow" and "gshadow" as the lines of
// "passwd" and "group" (nothing to add to), any other as "files" (a source
// added creates the line "<database>:\tfiles <source>").
// Returns 0; -1 with the codes of ldap_nss_set but 0x2000 (file unchanged).
int ldap_nss_set_many(const NSS_CHANGE *pChanges, int nChanges);
