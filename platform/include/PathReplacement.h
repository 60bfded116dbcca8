#pragma once

#include <string>

// All-or-nothing replacement of a file that a library writes by path (HDF5 opens, writes and
// closes the file itself, so no QSaveFile can stand in between). The rules are those QSaveFile
// keeps for the program's other whole-file writes (SafeFileWrite.h):
// - a symbolic link at the path is written through: its target is replaced, the link stays;
// - an existing file the person cannot write (made read-only) is refused and kept, with a reason;
// - the replacement is written under a temporary name in the target's folder and renamed over the
//   target only when commit() is called, keeping the earlier file's permissions;
// - a failure or abandon() removes the temporary file and leaves the target as it was.
// Beyond QSaveFile:
// - the temporary name is short and of fixed length (".nimbrel-part-<pid>-<16 hex digits>"), so
//   it fits wherever the target's name fits, however long that is;
// - a temporary file left by a writer that died (killed, a crash, a power cut) is removed by the
//   next replacement in the same folder, once the process its name holds is no longer running.
// A folder that takes no new file but holds a target the person may write is written in place,
// as QSaveFile's directWriteFallback does: the one case in which a failure costs the earlier file.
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
    // died and creates the (empty) temporary file. False with the reason in *error (the system's
    // text: "Permission denied", "No such file or directory" ...) when nothing may be written.
    bool begin(std::string *error = nullptr);

    // Where to write, once begin() succeeded: the temporary file, or the target itself when
    // writing in place.
    const std::string &writePath() const { return m_writePath; }
    // The file that is replaced: the path given, or what its symbolic links lead to.
    const std::string &target() const { return m_target; }
    bool inPlace() const { return m_inPlace; }

    // Gives the temporary file the earlier file's permissions and renames it over the target.
    // On failure the temporary file is removed, the target stays as it was and the reason goes
    // to *error. The writer must have closed the file.
    bool commit(std::string *error = nullptr);

    // Throws away what was written: the temporary file is removed (a file written in place is
    // emptied and removed: it cannot be given back).
    void abandon();

    // The prefix every temporary file's name begins with.
    static const char *temporaryPrefix();

private:
    std::string m_given;
    std::string m_target;
    std::string m_writePath;
    bool m_inPlace = false;
    bool m_open = false;
};

} // namespace platform
