#include "runstate.h"

/* A record that starts where the last one ended needs no seek. */
static void seeksource()
{
	if (address != position && fseek(sourcefile, address, SEEK_SET) != 0)
		sourcefailed();
	position = address;
}

static void writesource(uint32_t length)
{
	if (fwrite(chunkarray, 1, length, sourcefile) < length)
		sourcefailed();
	position += static_cast<long>(length);
}

void applypatch()
{
	seeksource();
	writesource(numbytes);
}

/* A run is at most 65535 bytes, so one buffer-full at most is split off. */
void applyrle()
{
	seeksource();
	if (rlebytes > maxchunk) {
		for (count = 0; count < maxchunk; count++)
			chunkarray[count] = rlebyte;
		writesource(maxchunk);
		rlebytes -= maxchunk;
	}
	for (count = 0; count < rlebytes; count++)
		chunkarray[count] = rlebyte;
	writesource(rlebytes);
}
