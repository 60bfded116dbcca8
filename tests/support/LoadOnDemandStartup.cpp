#include "LoadOnDemand.h"

#include <QCoreApplication>

// Compiled into every program that links the test-support library, not taken from its archive:
// the linker takes an archive's member only for a symbol the program calls, so a test that calls
// nothing else of the library would leave this registration out and run without load on demand
// when its environment asks for it.
static void startLoadOnDemandWithTheApplication()
{
    nimbrel::test::startLoadOnDemand();
}
Q_COREAPP_STARTUP_FUNCTION(startLoadOnDemandWithTheApplication)
