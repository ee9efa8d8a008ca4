; Stand-in for the start-up object of CIN code resources: it adds nothing, so that a
; link file that names it links.
.386p
.model flat
_TEXT segment dword public use32 'CODE'
_TEXT ends
end
