/* A module without vmMain. */
int Helper(int x);
int Helper(int x) { return x + 1; }
