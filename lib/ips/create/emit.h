/* The creator's last phase: the planned records read out as the patch's
 * bytes, in any amounts. */
#ifndef ORVANE_LIB_CREATE_EMIT_H
#define ORVANE_LIB_CREATE_EMIT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan.h"
#include "record.h"

struct readout {
	explicit readout(planner &p) : literals(p) {}

	std::vector<record> records; /* as the planner leaves them, in the patch's order */

	uint64_t size() const;
	size_t read(unsigned char *to, size_t n);

      private:
	planner &literals; /* which holds the literals' bytes */
	/* The next record, and what is left of its bytes in out. */
	size_t next = 0;
	bool started = false, ended = false;
	unsigned char out[8 + maxliteral];
	size_t outat = 0, outheld = 0;
};

#endif
