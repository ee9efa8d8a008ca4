/* The services of the reference loader ksbrun and the routine of the stand-in library,
   for code resources built with either route. Name a service in subrNames and ksbrun
   points its slot at the host routine of that name.

   Every service takes its arguments on the stack, the caller removes them, and the
   result comes back in EAX; the service keeps every register but EAX. That is the GNU
   compilers' own convention. The Watcom compiler's own convention passes arguments in
   registers, and a pointer to a function always has that convention, so for it each
   service is a small function of the Watcom convention that calls the glue's function
   (PrintTxt_) with the stack convention: a service then works when it is called through
   a pointer of the usual type as well. */
#ifndef KSBRUN_H
#define KSBRUN_H

#ifdef __WATCOMC__
/* clang-format off */
#pragma aux KrsbService parm caller [] value [eax] modify [eax ecx edx];
#pragma aux (KrsbService) KrsbSvcPrintTxt "PrintTxt_";
#pragma aux (KrsbService) KrsbSvcPrintNum "PrintNum_";
#pragma aux (KrsbService) KrsbSvcHostNum "HostNum_";
#pragma aux (KrsbService) KrsbSvcAddNums "AddNums_";
long KrsbSvcPrintTxt(const char *text);
long KrsbSvcPrintNum(long n);
long KrsbSvcHostNum(void);
long KrsbSvcAddNums(long a, long b);
/* The callers' functions are local to each source, under names of their own. */
#pragma aux PrintTxt "KrsbCall_PrintTxt";
#pragma aux PrintNum "KrsbCall_PrintNum";
#pragma aux HostNum "KrsbCall_HostNum";
#pragma aux AddNums "KrsbCall_AddNums";
static __inline long PrintTxt(const char *text) { return KrsbSvcPrintTxt(text); }
static __inline long PrintNum(long n) { return KrsbSvcPrintNum(n); }
static __inline long HostNum(void) { return KrsbSvcHostNum(); }
static __inline long AddNums(long a, long b) { return KrsbSvcAddNums(a, b); }
/* clang-format on */
#else
long PrintTxt(const char *text); /* prints the text and a line end; answers its length */
long PrintNum(long n);           /* prints the number and a line end; answers it */
long HostNum(void);              /* answers 1000 */
long AddNums(long a, long b);    /* answers a + b */
#endif

long KrsbStrLen(const char *text); /* from the stand-in library krlib */

#endif
