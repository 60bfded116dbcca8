/*
 * Passes the arguments to runNimbrelLab and returns its result as exit code.
 */
#include "ProgramQmlModules.h"
#include "Startup.h"

int main(int argc, char *argv[])
{
    return runNimbrelLab(argc, argv);
}
