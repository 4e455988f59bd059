// The record of a transformation made in place, for the steps whose values
// cannot tell whether they were already transformed (a rotated threshold,
// an encrypted password). The versioned steps run at the end of the update
// and again at each stage of the first boot with the same pre-upgrade
// build, and once more after a power cut; such a step must transform only
// once per upgrade.
//
// The record is one key holding the pre-upgrade build, written in the same
// all-or-nothing rewrite as the values it vouches for: a cut leaves either
// both or neither, a step that failed wrote neither, and a file the new
// firmware's root file system replaced has lost the record together with
// the values, so the step runs on it again. A record of another build (an
// older upgrade) does not count.
#pragma once

#include <cstddef>

#include "vlibc_strlist.h"

// The record's value for the run in progress into szOut ("%d" of the build).
// Returns false when no table run is in progress (nothing is recorded then).
bool step_record_value(char *szOut, size_t cbOut);

// True when szValue (may be null) is the record of the run in progress.
bool step_record_matches(const char *szValue);

// True when key szKey of key-value file szFile is the record of the run.
bool step_record_in_file(const char *szFile, const char *szKey);

// True when pair szKey of pHash is the record of the run.
bool step_record_in_hash(VLIBC_SZHASH *pHash, const char *szKey);

// Sets szKey of *ppHash to the record. Returns false when there is no run
// in progress (the hash is left as it is) or the hash cannot grow.
bool step_record_set(VLIBC_SZHASH **ppHash, const char *szKey);

// Sets the pairs of pHash in "/etc/vexoinfo.conf" ("%s=\"%s\"\n") in one
// rewrite under the settings lock. Returns 0; -1 (file unchanged) when the
// lock cannot be taken or the rewrite fails.
int step_info_set_keys(VLIBC_SZHASH *pHash);
