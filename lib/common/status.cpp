/* The statuses in words, one fixed text each. */
#include "../orvane.h"

// Turns a status into a constant string that the caller must not free. A number outside the cases
// gives a text too, never null, so the result can be printed untested. The wording is general; the
// particulars of a failed delta check or apply are in the message of its orvane_check.
const char *orvane_strerror(int status)
{
	switch (status) {
	case ORVANE_OK:
		return "success";
	case ORVANE_ERANGE:
		return "an argument is out of range";
	case ORVANE_ENOMEM:
		return "out of memory";
	case ORVANE_ESHIFT:
		return "the patch cannot be shifted so";
	case ORVANE_ECREATE:
		return "no patch can express the change";
	case ORVANE_EFORMAT:
		return "not a patch of the format the call reads";
	case ORVANE_EINVALID:
		return "the patch breaks a rule of its format";
	case ORVANE_EDAMAGED:
		return "the patch is damaged: its own checksum is wrong";
	case ORVANE_EWRONGFILE:
		return "the file is not the one the patch is for";
	case ORVANE_ETARGET:
		return "the result's checksum is not the one the patch gives";
	case ORVANE_EUNSUPPORTED:
		return "a part of the format this library does not read";
	case ORVANE_EINCOMPLETE:
		return "the patch ends early: it is incomplete";
	case ORVANE_ECALLBACK:
		return "a callback of the caller's stopped the call";
	default:
		return "unknown status";
	}
}
