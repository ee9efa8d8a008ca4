; Stand-in start-up object of a code resource, for the Watcom tools: the image header
; that codepack stamps and the entry point. It is the first object of the link file, so
; its code lies at offset 0 of the image. Layout as in krsbstrt.S: a jump to the entry
; code at 0, n = 1 at 8, the stamped fields at 24, 28, 40 and 44.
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
        dd      0, 0
        dd      0
        dd      0
        extrn   KrsbMain_ : near
; The host calls offset 0 with no arguments; KrsbMain's result in EAX is the answer.
KrsbEntry:
        jmp     KrsbMain_
_TEXT ends
end
