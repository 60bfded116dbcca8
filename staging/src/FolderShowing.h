#pragma once

#include <QString>

namespace platform {
class DesktopShell;
}

// Asks the desktop, through `shell`, to show `folder` in a file manager. What came of it is
// logged; when nothing could take the request (no file manager, nothing to start one with) the
// person is also told in the notification list, naming the folder, since nothing appears on the
// screen either way. `origin`: the notification's origin. True when the desktop took the request.
bool showFolder(platform::DesktopShell &shell, const QString &folder, const QString &origin);
