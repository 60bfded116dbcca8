#pragma once

// The sources' date and time in the compiler's __DATE__ " " __TIME__ form (UTC): the time of the
// checkout's commit, or SOURCE_DATE_EPOCH when set. The build writes it from a file that changes
// only when that time does, so a build with nothing changed relinks nothing.
const char *buildStampText();
