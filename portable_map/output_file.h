// An output file that appears only when it is complete: its bytes go to a
// hidden temporary file beside it, which takes the file's name only once every
// byte is written and the file closed. A run that fails, or is ended by a
// signal, leaves the file of that name as it was.
#pragma once

#include <functional>
#include <memory>

#include "portable_map/streams.h"

// What the program asks of an output file.
struct pm_output_request {
  const char* path = nullptr;
  // Refuse a name that exists, as anything (EEXIST), and take the name only
  // if nothing has taken it meanwhile, in one step.
  bool no_clobber = false;
  // Called once the finished file has its name, while this thread holds
  // every signal back: the program's policy for the rest of the run (see
  // converter/main.cc). May be empty.
  std::function<void()> after_in_place;
};

// Opens `request.path` for writing as such a file; pm_close gives the
// temporary file the name. Until then, an existing file of that name is
// untouched; a run that fails (the stream is destroyed without a successful
// close) removes the temporary file, and so does a signal whose handler calls
// pm_remove_temporaries.
//
// A symbolic link is followed: the file it points to is replaced, with the
// temporary file beside that file, and the link stays a link. A target that
// exists and is not a regular file (a FIFO, a device) is written directly,
// with no temporary file: it cannot be replaced whole.
//
// A new file gets mode 0666 less the umask; a replaced regular file keeps its
// mode. Failures end the run. Up to kPendingTemporaries such files may be
// open at a time, from any threads. `calls` are the system calls of the
// stream's writes and close.
std::unique_ptr<pm_output> pm_openw_whole(const pm_output_request& request,
                                          const pm_system_calls& calls = pm_real_system_calls());

inline constexpr std::size_t kPendingTemporaries = 256;

// Removes every temporary file that is not finished yet. Safe to call from a
// signal handler: it only reads and clears atomic slots and calls unlink.
void pm_remove_temporaries() noexcept;
