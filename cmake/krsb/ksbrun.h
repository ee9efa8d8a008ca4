/* The services of the reference loader ksbrun and the routine of the stand-in library,
   for code resources built with either route. Name a service in subrNames and ksbrun
   points its slot at the host routine of that name.

   Every service takes its arguments on the stack, the caller removes them, and the
   result comes back in EAX; the service keeps every register but EAX. That is the GNU
   compilers' own convention; for the Watcom compiler, whose own convention passes
   arguments in registers, the pragma below asks for it while keeping the Watcom name
   (PrintTxt_), which is the name the glue's function has. */
#ifndef KSBRUN_H
#define KSBRUN_H

/* clang-format off */
#ifdef __WATCOMC__
#pragma aux KrsbService "*_" parm caller [] value [eax] modify [eax ecx edx];
#pragma aux (KrsbService) PrintTxt;
#pragma aux (KrsbService) PrintNum;
#pragma aux (KrsbService) HostNum;
#pragma aux (KrsbService) AddNums;
#endif
/* clang-format on */

long PrintTxt(const char *text); /* prints the text and a line end; answers its length */
long PrintNum(long n);           /* prints the number and a line end; answers it */
long HostNum(void);              /* answers 1000 */
long AddNums(long a, long b);    /* answers a + b */

long KrsbStrLen(const char *text); /* from the stand-in library krlib */

#endif
