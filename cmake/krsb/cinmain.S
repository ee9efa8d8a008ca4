/* Stand-in for the start-up object of CIN code resources: it adds nothing, so that a
   link file or script that names it links. */
        .section .note.GNU-stack,"",@progbits
