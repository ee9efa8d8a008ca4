// The host's error numbers in words, for the meaning lines that follow a message carrying
// a bare code: what happened on the host ("read-only file system", "disk full"), in the
// same words whatever the locale or the C library.
#pragma once

// The words for errno value err: a fixed text for the errors a file operation meets, the C
// library's own text for any other (never none).
const char* HostErrorText(int err);

// The host error behind the last "input/output error" (code 6) of the file manager, which
// stands for every host error it has no code of its own for: noted by the file manager's
// mapping of errno, so that a meaning line can say what happened. 0 when the last error
// mapped had a code of its own, or none was noted.
void HostNoteUnmappedError(int err);
int HostLastUnmappedError();
