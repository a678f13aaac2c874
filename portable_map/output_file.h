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
// SIGINT, SIGTERM or SIGHUP, remove the temporary file. A new file gets mode
// 0666 less the umask; a replaced regular file keeps its mode. Failures end
// the run. Only one such file is open at a time. `calls` are the system calls
// of the stream's writes and close.
std::unique_ptr<pm_output> pm_openw_whole(const char* path,
                                          const pm_system_calls& calls = pm_real_system_calls());
