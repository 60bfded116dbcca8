#pragma once

#include <QByteArray>

// The object walk's checks of a world against its record (QueueObjectWorld.h lists them), and
// the key that tells its states apart: what the record says and what the objects show.
namespace objectwalk {

class World;

class WorldJudge
{
public:
    // After every step.
    static void step(World &w);
    // Once the event loop is idle.
    static void idle(World &w);
    static QByteArray key(const World &w);

private:
    // The rows against the commands; their queued flags only when `idle` (what the window draws
    // once the event loop has time).
    static void rows(World &w, bool idle);
};

} // namespace objectwalk
