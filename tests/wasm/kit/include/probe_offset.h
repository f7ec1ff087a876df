/* From the probe module's own include folder. */
#define PROBE_OFFSET 7
