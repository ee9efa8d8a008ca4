/* Stand-in start-up object of a code resource, for the GNU tools: the image header that
   codepack stamps and the entry point. The linker script puts the section .krsbhdr at
   offset 0 of the image and defines KrsbMemEnd after the zeroed data.

   offset  size  content
        0     5  jmp to the entry code: the entry point is offset 0
        8     2  n = 1: the fields codepack stamps lie at 8 + 16n
       24     4  code type (stamped)
       28     4  version, big-endian (stamped)
       32     4  memory end, little-endian: the end of .bss, written by the link
       36     4  not touched
       40     4  image size, little-endian (stamped)
       44     4  zero (stamped) */
        .section .krsbhdr,"ax",@progbits
        .globl  KrsbHeader
KrsbHeader:
        .byte   0xe9
        .long   KrsbEntry - (KrsbHeader + 5)
        .byte   0, 0, 0
        .short  1
        .fill   14, 1, 0
        .ascii  "KRSB"
        .long   0
        .long   KrsbMemEnd, 0
        .long   0
        .long   0
/* The host calls offset 0 with no arguments; KrsbMain's result in EAX is the answer. */
KrsbEntry:
        jmp     KrsbMain
        .section .note.GNU-stack,"",@progbits
