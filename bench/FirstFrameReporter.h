#pragma once

#include <QQuickWindow>

#include <cstdio>

// Writes "first-frame WIDTHxHEIGHT" to standard output once the window has shown its first frame;
// the start-up benchmark reads that line and compares the sizes of the windows it measures.
inline void reportFirstFrame(QQuickWindow *window)
{
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window] {
            static bool reported = false;
            if (reported)
                return;
            reported = true;
            std::printf("first-frame %dx%d\n", window->width(), window->height());
            std::fflush(stdout);
        },
        Qt::DirectConnection);
}
