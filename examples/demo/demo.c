/* The demo code resource: two subroutines that the host reaches through the markers
   gKRSBalpha and gKRSBbeta of the glue source that linkgen writes. */

long alpha(long x) { return x + 1; }

long beta(long x, long y) { return x * y; }
