/* orvane_ips_create's engine, which is orvane-diff's, in three phases, each in
 * its own files: the files compared block by block into a window
 * (window.cpp), the smallest set of records planned as the blocks come
 * (plan.h: plan.cpp, rules.cpp, step.cpp, walk.cpp), and the patch read out
 * from them (emit.cpp). */
#ifndef ORVANE_LIB_CREATE_H
#define ORVANE_LIB_CREATE_H

#include "emit.h"
#include "plan.h"
#include "record.h"
#include "window.h"

struct orvane_creator {
	window win;
	planner plan{win};
	readout patch{plan};
	refusal why;
	bool planned = false;

	void took(size_t o, size_t n);
};

#endif
