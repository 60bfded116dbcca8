#pragma once

#include <string>

// All-or-nothing replacement of a file that a library writes by path (HDF5 opens, writes and
// closes the file itself, so no QSaveFile can stand in between). The rules are those QSaveFile
// keeps for the program's other whole-file writes (SafeFileWrite.h):
// - a symbolic link at the path is written through: its target is replaced, the link stays; a
//   loop or a chain longer than the kernel follows (40 links) is refused (ELOOP) and kept;
// - an existing file the person cannot write (made read-only) is refused and kept, with a reason;
// - the replacement is written under a temporary name in the target's folder, which has the
//   earlier file's permissions from its creation (and the owner's read and write, which the
//   library needs to open it), reaches the disk (fsync) and is renamed over the target only when
//   commit() is called; the folder is synced after the rename;
// - a failure or abandon() removes the temporary file and leaves the target as it was.
// A folder that takes no new file is refused, with the reason: the earlier file stays whole. (A
// write in place, as QSaveFile's directWriteFallback, would cost it to any failure or kill.)
// Beyond QSaveFile:
// - the temporary name is short and of fixed length (".nimbrel-part-<pid>-<16 hex digits>"), so
//   it fits wherever the target's name fits, however long that is;
// - the writer holds an open-file-description lock (F_OFD_SETLK) on its temporary file from its
//   creation to its end, one the library's own descriptors on the file neither take nor release
//   (HDF5's flock() stays apart from it). A temporary file left by a writer that died (killed, a
//   crash, a power cut) is removed by the next replacement in the same folder: a regular file of
//   exactly that name's form whose lock can be taken. The pid in the name judges nothing (it
//   may be another PID namespace's, or taken again); a file whose lock is held or cannot be
//   tried (another user's, a network file system whose locks are the server's), a link, or
//   anything of another form stays.
//
// One object a replacement, used by one thread at a time; several may run at once, in one folder
// too. Plain C++ and POSIX: the MAT writer module links it without the rest of the platform.
namespace platform {

class PathReplacement
{
public:
    explicit PathReplacement(std::string target);
    ~PathReplacement(); // abandons what was not committed
    PathReplacement(const PathReplacement &) = delete;
    PathReplacement &operator=(const PathReplacement &) = delete;

    // Resolves the target, checks it may be replaced, removes temporary files of writers that
    // are gone and creates the (empty) temporary file. False with the reason in *error (the
    // system's text: "Permission denied (...)", "No such file or directory" ...) when nothing may
    // be written.
    bool begin(std::string *error = nullptr);

    // Where to write, once begin() succeeded: the temporary file.
    const std::string &writePath() const { return m_writePath; }
    // The file that is replaced: the path given, or what its symbolic links lead to.
    const std::string &target() const { return m_target; }

    // Syncs the temporary file to the disk, gives it the earlier file's permissions, renames it
    // over the target and syncs the folder. On failure the temporary file is removed, the target
    // stays as it was and the reason goes to *error. The writer must have closed the file.
    bool commit(std::string *error = nullptr);

    // Throws away what was written: the temporary file is emptied (its space comes back even
    // while the writer still holds it open) and removed.
    void abandon();

    // The prefix every temporary file's name begins with.
    static const char *temporaryPrefix();

private:
    std::string m_given;
    std::string m_target;
    std::string m_writePath;
    int m_fd = -1; // the temporary file, open and locked from begin() to its end
};

} // namespace platform
