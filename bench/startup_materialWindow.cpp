// Baseline of the start-up benchmark: an empty Material ApplicationWindow in a QApplication, as
// the program runs it, opened as the program opens: three quarters of the screen, then maximized,
// so its frame has the size of the program's with or without a window manager.
#include "FirstFrameReporter.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls.Material\n"
                    "ApplicationWindow { "
                    "width: Math.max(Screen.width, Screen.height) * 0.75\n"
                    "height: Screen.height * 0.75\n"
                    "Component.onCompleted: showMaximized() }");
    if (engine.rootObjects().isEmpty())
        return 1;
    reportFirstFrame(qobject_cast<QQuickWindow *>(engine.rootObjects().first()));
    return app.exec();
}
