// The line matcher behind VLIBCFileLineMatch, for the routines that must
// tell "no match" from "could not compare".
#pragma once

// As VLIBCFileLineMatch with valid arguments, but returns -1 (no code set)
// when scratch memory for the caseless comparison cannot be had.
int VLIBILineMatch(const char *szLine, const char *szPattern, int flags);
