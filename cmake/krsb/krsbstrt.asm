; Stand-in start-up object of a code resource, for the Watcom tools: the image header
; that codepack stamps and the entry point. It is the first object of the link file, so
; its code lies at offset 0 of the image. Layout as in krsbstrt.S: a jump to the entry
; code at 0, n = 1 at 8, the stamped fields at 24, 28, 40 and 44, the memory end at 32.
;
; The linker orders the classes as they first appear, so naming the compiler's segments
; here, in the compiler's order, and a last empty segment after _BSS makes KrsbMemEnd the
; end of the zeroed data.
.386p
.model flat
_TEXT segment dword public use32 'CODE'
        public  KrsbHeader
KrsbHeader:
        jmp     near ptr KrsbEntry
        db      0, 0, 0
        dw      1
        db      14 dup (0)
        db      'KRSB'
        dd      0
        dd      offset KrsbMemEnd, 0
        dd      0
        dd      0
        extrn   KrsbMain_ : near
; The host calls offset 0 with no arguments; KrsbMain's result in EAX is the answer.
KrsbEntry:
        jmp     KrsbMain_
_TEXT ends
CONST segment dword public use32 'DATA'
CONST ends
CONST2 segment dword public use32 'DATA'
CONST2 ends
_DATA segment dword public use32 'DATA'
_DATA ends
_BSS segment dword public use32 'BSS'
_BSS ends
KRSBEND segment dword public use32 'KRSBEND'
KrsbMemEnd label byte
KRSBEND ends
end
