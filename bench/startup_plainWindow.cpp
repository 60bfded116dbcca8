// Baseline of the start-up benchmark: a plain Qt Quick window with nothing in it, opened as the
// program opens (three quarters of the screen, then maximized).
#include "FirstFrameReporter.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { "
                    "width: Math.max(Screen.width, Screen.height) * 0.75\n"
                    "height: Screen.height * 0.75\n"
                    "Component.onCompleted: showMaximized() }");
    if (engine.rootObjects().isEmpty())
        return 1;
    reportFirstFrame(qobject_cast<QQuickWindow *>(engine.rootObjects().first()));
    return app.exec();
}
