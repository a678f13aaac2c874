// An output file that appears only when it is complete: its bytes go to a
// hidden temporary file beside it, which takes the file's name only once every
// byte is written and the file closed. A run that fails, or is ended by a
// signal, leaves the file of that name as it was.
#pragma once

#include <time.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "portable_map/streams.h"

// What the program asks of an output file.
struct pm_output_request {
  const char* path = nullptr;
  // Refuse a name that exists, as anything (EEXIST), and take the name only
  // if nothing has taken it meanwhile, in one step.
  bool no_clobber = false;
  // Flush the file, and then its folder, to the disk before the run counts
  // it as written, so that a power loss leaves the old file or the new one.
  bool sync = false;
  // Called once the finished file has its name, while this thread holds
  // every signal back: the program's policy for the rest of the run (see
  // converter/main.cc). May be empty.
  std::function<void()> after_in_place;
  // Refuse a name that is, or leads by links to, anything but a regular
  // file or nothing (a FIFO, a device), before opening it: a batch writes
  // regular files only, and never waits on a FIFO nobody reads.
  bool regular_only = false;
  // The access and modification times the finished file gets, as
  // futimens(2) takes them (the input's, as gzip gives them); none: the
  // file's own.
  std::optional<std::array<timespec, 2>> times;
};

// Opens `request.path` for writing; pm_close finishes the file. A failure
// ends the run with "cannot write 'PATH': REASON", or "error writing output:
// REASON" for a failed write, and leaves what the name held as it was.
//
// - A regular file, new or replaced, is written to a temporary file beside
//   it, which takes the name at the close. A symbolic link is followed: the
//   file it points to is replaced, with the temporary file beside that file,
//   and the link stays a link. As the kernel's fs.protected_symlinks does
//   for the links it follows itself, a link in a sticky folder that others
//   may write (/tmp) is followed only when the effective user or the
//   folder's owner owns it; any other is refused (EACCES). A new file gets mode 0666 less the
//   umask; a replaced one keeps its owner and group where the process may give them (as root), and
//   its permission bits without setuid, setgid and sticky. A file the process may not write is
//   refused (EACCES), as a shell's redirection refuses it.
// - An existing empty regular file is written in place, keeping its inode,
//   so that a program that made it and holds it open (a thumbnail service)
//   reads the result through its descriptor; a run that fails empties it
//   again. It loses setuid and setgid, as a replaced file does.
// - A target that exists and is not a regular file (a FIFO, a device) is
//   written directly: it cannot be replaced whole.
//
// Until the close, a signal whose handler calls pm_undo_unfinished_outputs
// takes back what is unfinished. Up to kUnfinishedOutputs such files may be
// open at a time, from any threads. `calls` are the system calls of the
// stream's writes, flush to the disk, close, rename and link.
std::unique_ptr<pm_output> pm_openw_whole(const pm_output_request& request,
                                          const pm_system_calls& calls = pm_real_system_calls());

inline constexpr std::size_t kUnfinishedOutputs = 256;

// Removes every temporary file that is not finished yet, and empties every
// file written in place that is not. Safe to call from a signal handler: it
// only reads and clears atomic slots and calls unlink and ftruncate.
void pm_undo_unfinished_outputs() noexcept;

// The standard descriptor (0, 1 or 2) that `path` names by one of the
// system's names for it (/dev/stdout, /dev/fd/1, /proc/self/fd/1 and the
// like, also through symbolic links), if any. Such a path is the
// descriptor as it is, not the file behind it.
std::optional<int> pm_standard_descriptor_named(const char* path);

// The name a chain of symbolic links from `path` ends at, which need not
// exist: what an output file of that name replaces. Empty after more links
// than the system follows (ELOOP).
std::string pm_file_behind_links(const char* path);

// The file `path` names, following links; none when nothing is there.
std::optional<pm_file_identity> pm_identity_of_path(const char* path);
