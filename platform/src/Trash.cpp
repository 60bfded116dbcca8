#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

namespace {

class SystemTrash final : public Trash
{
public:
    bool moveToTrash(const QString &path, QString *error) override
    {
        // Qt 6.4 sets up the home trash only when the data folder is there and its "Trash"
        // folder can be made; otherwise it moves the file into "files" below the working
        // directory and reports success, and the user's file is lost there. The home trash's
        // folders are therefore made here first, and where they cannot be made (a file stands in
        // their place) the move is refused and the file stays.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        const QString trash = data + QStringLiteral("/Trash");
        if (data.isEmpty() || !QDir().mkpath(trash + QStringLiteral("/files"))
            || !QDir().mkpath(trash + QStringLiteral("/info"))) {
            if (error)
                *error = QStringLiteral("the trash folder \"%1\" cannot be made").arg(trash);
            return false;
        }
        QFile file(path);
        if (file.moveToTrash())
            return true;
        if (error)
            *error = file.errorString();
        return false;
    }
};

} // namespace

Trash::~Trash() = default;

Trash *Trash::system()
{
    static SystemTrash trash;
    return &trash;
}

} // namespace platform
