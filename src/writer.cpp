#include "orvane.h"

void applypatch()
{
	if (fseek(sourcefile, address, SEEK_SET) != 0)
		sourcefailed();
	if (fwrite(chunkarray, 1, numbytes, sourcefile) < numbytes)
		sourcefailed();
}

/* A run is at most 65535 bytes, so one buffer-full at most is split off. */
void applyrle()
{
	if (fseek(sourcefile, address, SEEK_SET) != 0)
		sourcefailed();
	if (rlebytes > maxchunk) {
		for (count = 0; count < maxchunk; count++)
			chunkarray[count] = rlebyte;
		if (fwrite(chunkarray, 1, maxchunk, sourcefile) < maxchunk)
			sourcefailed();
		rlebytes -= maxchunk;
	}
	for (count = 0; count < rlebytes; count++)
		chunkarray[count] = rlebyte;
	if (fwrite(chunkarray, 1, rlebytes, sourcefile) < rlebytes)
		sourcefailed();
}
