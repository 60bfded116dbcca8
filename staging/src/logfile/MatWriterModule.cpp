#include "logfile/MatExport.h"

// The MAT writer is a module of its own that the program loads at its first conversion: matio and
// HDF5 bring some twenty libraries (curl, gnutls, LDAP ...) that nothing else needs, and the
// program would otherwise load them at every start. This is its one entry point; everything else
// in the module stays hidden.
extern "C" __attribute__((visibility("default"))) void
nimbrel_exportToMat(const std::string &outputPath, const logfile::LogFile &file,
                    const logfile::ProgressCallback &progress, const std::atomic<bool> *cancel)
{
    logfile::exportToMat(outputPath, file, progress, cancel);
}
