// Sectioned configuration files: "[name]" header lines, each followed by a
// body of key=value lines up to the next line that begins with '['.
//
// A header line begins with '[' and its last non-white character is ']'.
// A header matches name N when it is exactly "[N]" followed by white space
// only (case-sensitive, no trimming inside the brackets). Body pairs are
// split at the first '='; key and value are trimmed as key-value lines are
// (vlibc_file.h). Sections are written as "[%s]\n" and one line per hash
// record in the hash's slot order through a format holding "%s", then '=',
// then "%s", then a newline ("%s=%s\n" by default, or "\t%s=%s\n",
// "\t%s=\"%s\"\n").
//
// Every failure sets the process-wide last-error record (vlibc_error.h).
// Rewrites are all or nothing and keep the owner and mode of the file.
#pragma once

#include <cstddef>
#include <cstdio>

struct VLIBC_SZHASH;
struct VLIBC_SZLIST;

// Appends every section name of szFile, in file order, to *ppList (which may
// move). Returns the item count of the list afterwards; -1 with 0x0D00 (null
// argument), 0x0900 (open), -1 for a header line longer than 1023 bytes or a
// failed append.
int VLIBCFileEnumSection(const char *szFile, VLIBC_SZLIST **ppList);

// Stores the pairs of the first section szSection of szFile into *ppHash
// (which may move); a later pair of the same key overwrites an earlier one.
// Returns the record count of the hash afterwards (0 when the section is
// missing or empty and the hash was empty); -1 with 0x0D00, 0x0200, 0x0900
// or the hash's code when storing fails.
int VLIBCFileGetSection(const char *szFile, const char *szSection, VLIBC_SZHASH **ppHash);

// VLIBCFileGetSection for many sections with one read of szFile: the pairs
// of the first section pszSections[i] go into ppHashes[i] (which may move;
// a name may be given more than once). A missing section leaves its hash as
// it was. Returns 0; -1 with 0x0D00 (null argument, nSections below 0),
// 0x0900, 0x0A00, 0x0200 or the hash's code when storing fails (the hashes
// may then hold part of the pairs).
int VLIBCFileGetSections(const char *szFile, const char *const *pszSections, int nSections, VLIBC_SZHASH **ppHashes);

// VLIBCFileEnumSection and VLIBCFileGetSection over the len bytes at buf (a
// file's content already read; need not be terminated, never modified), for
// a caller that looks up many sections of one read of a file.
// Return values and codes as those two, without the file's own (0x0900).
int VLIBCSectionsEnum(const char *buf, size_t len, VLIBC_SZLIST **ppList);
int VLIBCSectionsGet(const char *buf, size_t len, const char *szSection, VLIBC_SZHASH **ppHash);

// Copies the value of szKey in section szSection into szValue (cut to
// cbValue-1 characters). Returns 0; -1 with 0x0D00 (logged), 0x2200 when the
// section is missing or has no pair, 0x2000 when the key is missing, or the
// code of the read.
int VLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue,
                             size_t cbValue);

// Appends section szSection with the records of pHash through szFormat (null:
// "%s=%s\n") to szFile, created when missing.
// Returns 1 when appended; 0 when a header of that name exists (no change,
// no code); -1 with 0x0D00 (null argument, bad format), 0x0900, 0x0B00, or on
// a read error. On failure the file is unchanged.
int VLIBCFileAddSection(const char *szFile, const char *szSection, VLIBC_SZHASH *pHash, const char *szFormat);

// Replaces every section szSection of szFile with the records of pHash under
// szNewSection (null: keep the name) through szFormat (null: "%s=%s\n").
// Comment lines of the old bodies are kept after the new section.
// Returns 1; 0 with 0x2000 when there is no such section; -1 with 0x0D00,
// 0x0900, 0x0A00, 0x0B00, 0x2700, 0x2800. On failure the file is unchanged.
int VLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewSection, VLIBC_SZHASH *pHash,
                        const char *szFormat);

// Sets szKey to szValue in the existing, non-empty section szSection through
// szFormat (must not be null). Returns 0; -1 with 0x0D00 (logged) or the code
// of the read or the rewrite, or when the section is missing or empty.
int VLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat);

// One section change of VLIBCFileEditSections / VLIBCSectionsEditWrite.
struct VLIBC_SECTION_EDIT {
    const char *szSection;  // the section's name
    VLIBC_SZHASH *pHash;    // its new pairs; null removes the section
    int addMissing;         // non-zero: appended when the file has no such section
    int done;               // set by the edit: 1 when the section was met or added
};

// Writes the len bytes at buf (need not be terminated) to out with the
// nEdits changes applied, as VLIBCFileSetSection (pHash given) or
// VLIBCFileRemoveSection (pHash null) would apply them one after the other,
// followed by VLIBCFileAddSection for each edit with addMissing whose section
// was not met, in edit order. The names must differ from one another.
// Returns the number of edits done; -1 with 0x0D00 (null argument, equal
// names, bad format), 0x0B00 (write) or the hash's code.
int VLIBCSectionsEditWrite(FILE *out, const char *buf, size_t len, VLIBC_SECTION_EDIT *pEdits, int nEdits,
                           const char *szFormat);

// Applies the edits (see VLIBCSectionsEditWrite) to szFile in one
// all-or-nothing rewrite, so that many sections cost one write and one
// sync. A missing file counts as empty when an edit may add its section.
// Nothing is written when no edit meets or adds its section.
// Returns the number of edits done (0: file untouched); -1 with the codes of
// VLIBCSectionsEditWrite, 0x0900 (open, or a missing file no edit adds to)
// or those of the rewrite; on failure the file is unchanged.
int VLIBCFileEditSections(const char *szFile, VLIBC_SECTION_EDIT *pEdits, int nEdits, const char *szFormat);

// Removes every section szSection (header and body, comment lines of the
// body kept). Returns 1; 0 with 0x2000 when there is no such section; -1 as
// VLIBCFileSetSection.
int VLIBCFileRemoveSection(const char *szFile, const char *szSection);

// The rewrite behind the two above: writeFlag 1 writes pHash as the section
// (under szNewSection when given) in place of every section szSection,
// writeFlag 0 only drops them. Returns 1 when a section of that name was met;
// 0 with 0x2000 when none was; -1 with 0x0D00, 0x0900, 0x0A00, 0x0B00,
// 0x2700, 0x2800 (target unchanged).
int VLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewSection, VLIBC_SZHASH *pHash,
                           int writeFlag, const char *szFormat);

// Returns 1 when the cbLine bytes at szLine are a header of section
// szSection; 0 otherwise; -1 with 0x0D00 for a null line or name.
int VLIBCFileMatchSection(const char *szLine, size_t cbLine, const char *szSection);

// Returns 1 when the cbLine bytes at szLine are a header line; 0 otherwise
// (also for a null line).
int VLIBCFileIsSectionLine(const char *szLine, size_t cbLine);

// Returns 1 when szFormat is null or holds "%s", then '=', then "%s", then a
// newline; 0 with 0x4000 otherwise.
int VLIBCFileCheckFormat(const char *szFormat);

// Writes "[szSection]\n" (when szSection is given) and one szFormat line
// (null: "%s=%s\n") per record of pHash (may be null) in slot order to fp.
// Returns 0; -1 with 0x0D00 (null stream, bad format) or 0x0B00 (write).
int VLIBCSzHash2File(FILE *fp, const char *szSection, VLIBC_SZHASH *pHash, const char *szFormat);

// How the key edits and the key reader below read a section.
enum : int {
    // As the SMB server reads its configuration: a header or a comment line
    // may be indented; section names compare ignoring letter case, keys
    // ignoring letter case and blanks ("max protocol" is "MaxProtocol"); a
    // line whose last non-blank character is '\' goes on on the next line
    // (the pieces joined by one blank); every section of a name is part of
    // it and a later line of a key overrides an earlier one; values are
    // trimmed of blanks only. An "include" line ends the section's own
    // keys for a writer: what it includes may open other sections, so a key
    // added after it would belong to the last of them.
    // Without it the rules at the top of this header hold, and only the
    // first section of a name is read or edited.
    VLIBC_KEYS_SAMBA = 1,
};

// One key change: szValue null removes the key.
struct VLIBC_KEY_OP {
    const char *szKey;
    const char *szValue;
};

// The key changes of one section for VLIBCSectionsEditKeys.
struct VLIBC_SECTION_KEYS {
    const char *szSection;
    const VLIBC_KEY_OP *pOps;
    int nOps;
    int addMissing;  // non-zero: a missing section is appended with its set keys
    int found;       // set by the edit: 1 when the section was met or added
    int changed;     // set by the edit: lines replaced, removed or added
};

// Writes the len bytes at buf to out with the key changes applied in place:
// the first line of a key set gets the new value after its own "key =" text
// (blanks, case and line end kept), later lines of that key and every line
// of a key removed are dropped (with their continuation lines), every other
// line is copied byte for byte. A line that already holds the value is kept
// as it is and not counted. Keys set that the section lacks are added
// through szFormat (null: "%s=%s\n") after its last key line, or before its
// first "include" (VLIBC_KEYS_SAMBA), in the order of the ops. Names of the
// edits must differ (as the flags compare them).
// Returns the number of lines changed in all (0: the content as it was);
// -1 with 0x0D00 (null argument, equal names, bad format, a value holding a
// line break or, with VLIBC_KEYS_SAMBA, ending in '\'), 0x0200 or 0x0B00.
int VLIBCSectionsEditKeys(FILE *out, const char *buf, size_t len, VLIBC_SECTION_KEYS *pEdits, int nEdits,
                          const char *szFormat, int flags);

// VLIBCSectionsEditKeys on szFile in one all-or-nothing rewrite; the file
// is not written when nothing changes. A missing file counts as empty when
// an edit may add its section. Returns the number of lines changed; -1 with
// the codes above, 0x0900 (open, or a missing file no edit adds to), 0x0A00
// or those of the rewrite (file unchanged).
int VLIBCFileEditSectionKeys(const char *szFile, VLIBC_SECTION_KEYS *pEdits, int nEdits, const char *szFormat,
                             int flags);

// The value of szKey in section szSection of the len bytes at buf, read by
// the rules the flags name (the last line of the key wins), copied into
// szValue. Returns strlen(value)+1; 0 with 0x2000 when the key has no line;
// -1 with 0x0D00 (null argument) or 0x0100 (does not fit; szValue untouched).
// A null szValue with cbValue 0 asks for the size only.
int VLIBCSectionsGetKeyValue(const char *buf, size_t len, const char *szSection, const char *szKey, int flags,
                             char *szValue, size_t cbValue);
