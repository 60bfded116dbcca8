#pragma once

#include <QString>

// Moving a file to the desktop's trash: on Linux the freedesktop.org home trash,
// $XDG_DATA_HOME/Trash with its "files" and "info" folders (made where they are missing).
// An interface so that the code which deletes the user's files can be given another one, say one
// that refuses, without touching the real trash.
//
// The system's trash ends every move in bounded work: either the file is in the trash with an
// info file naming its whole original path (so a file manager can restore it), or the move is
// refused with the reason and the file stays where it was, nothing left behind in the trash.
// - A name that does not fit the trash beside its ".trashinfo" is shortened there (the cut marked
//   with "…", the extension kept); the info file still names the whole original path.
// - A name the trash already holds gets a number; only an existing name is retried, and only so
//   many times. Any other failure (a read-only or full file system) refuses at once.
// - A file on another file system than the home trash is refused ("... is on another file system
//   than the trash ..."): it would have to be copied and then deleted, which can fail half-way
//   and, for a large log, takes long on the thread that asked; the person keeps the file and can
//   delete it themselves.
namespace platform {

class Trash
{
public:
    virtual ~Trash();
    // True when the file is gone from `path`; otherwise the reason goes to *error.
    virtual bool moveToTrash(const QString &path, QString *error) = 0;

    // The system's trash; lives as long as the process. Any thread.
    static Trash *system();
};

} // namespace platform
