// An output file that appears only when it is complete: its bytes go to a
// hidden temporary file beside it, which takes the file's name only once every
// byte is written and the file closed. A run that fails, or is ended by a
// signal, leaves the file of that name as it was.
#pragma once

#include <memory>

#include "portable_map/streams.h"

// Opens `path` for writing as such a file; pm_close gives the temporary file
// the name `path`. Until then, an existing file of that name is untouched; a
// run that fails (the stream is destroyed without a successful close), and
// SIGINT, SIGTERM or SIGHUP, remove the temporary file. Once the file has its
// name, those three signals are ignored for the rest of the process, so that
// they no longer change how the run ends; a process that goes on to other
// work restores them itself.
//
// A symbolic link is followed: the file it points to is replaced, with the
// temporary file beside that file, and the link stays a link. A target that
// exists and is not a regular file (a FIFO, a device) is written directly,
// with no temporary file: it cannot be replaced whole. With `no_clobber`, a
// name that exists, as anything, is refused (EEXIST), and the finished file
// takes the name only if nothing has taken it meanwhile, in one step.
//
// A new file gets mode 0666 less the umask; a replaced regular file keeps its
// mode. Failures end the run. Only one such file is open at a time. `calls`
// are the system calls of the stream's writes and close.
std::unique_ptr<pm_output> pm_openw_whole(const char* path, bool no_clobber = false,
                                          const pm_system_calls& calls = pm_real_system_calls());
