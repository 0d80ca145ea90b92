/* A progress bar on standard error, for a person at a terminal: the bytes
 * done, of how many, and the time left. It shows only when standard error
 * is a terminal, only once a step has run for a second, and never after
 * progressquiet (--quiet). One step at a time; the line is cleared when it
 * ends, so messages after it start on a clean line. */
#ifndef ORVANE_COMMON_PROGRESS_H
#define ORVANE_COMMON_PROGRESS_H

#include <cstdint>

/* Nothing is shown from now on. */
void progressquiet();

/* A step of total bytes begins: what names it on the bar ("applying",
 * "reading"), a string that lives until progressend. */
void progressbegin(const char *what, uint64_t total);

/* n more bytes of the step are done (redrawn at most ten times a second). */
void progressadd(uint64_t n);

/* The step has ended, or failed: its line is cleared. Safe to call when no
 * step runs, and from fail() before a message is written. */
void progressend();

#endif
