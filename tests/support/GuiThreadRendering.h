#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace nimbrel::test {

// Every Qt Quick Test runner calls this before its application object exists: the scene graph
// then draws and swaps its frames on the GUI thread (the basic render loop), as the offscreen
// software renderer always does.
//
// Qt 6.4's TestCase.waitForRendering waits for the window's frameSwapped() through a QSignalSpy
// on the stack of the GUI thread, connected directly. With the threaded render loop (what Qt
// picks under Xvfb with Mesa) frameSwapped() is emitted on the render thread, which appends to
// the spy's list while the GUI thread polls it and, once a frame has come, destroys it; a frame
// swapped while the spy is being destroyed writes into, or frees again, the list the GUI thread
// has just freed. On a loaded machine that showed as a double free in about one run in sixteen.
// Drawn on the GUI thread, the same frames reach the spy only while the wait is polling it.
//
// Set unconditionally: a QSG_RENDER_LOOP=threaded from outside would bring the crash back.
inline void renderOnGuiThread()
{
    qputenv("QSG_RENDER_LOOP", "basic");
}

} // namespace nimbrel::test
