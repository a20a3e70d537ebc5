// The flock call of the POSIX instance lock, a variable so that a test can
// make it fail as it does where the file system cannot lock (a folder on
// NFS answers EBADF) without such a file system at hand. Nothing else sets it.
#pragma once

namespace launcher::engine::detail {

using FlockCall = int (*)(int fd, int operation);
extern FlockCall flock_call;

}  // namespace launcher::engine::detail
