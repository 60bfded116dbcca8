#include "logfile/MatExport.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// The conversion itself lives in the MAT writer module (see MatWriterModule.cpp), loaded here at
// the first conversion and kept for the rest of the run.

namespace logfile {

namespace {

using ExportFunction = void (*)(const std::string &, const LogFile &, const ProgressCallback &,
                                const std::atomic<bool> *);

constexpr char ModuleName[] = "libNimbrelMatWriter.so";

ExportFunction loadWriter()
{
    // Beside the program first, as installed and in the build tree; then the folder it was built
    // in, for the test and benchmark programs that live elsewhere in the build tree. Full paths:
    // under AddressSanitizer dlopen is called from the sanitizer's library, and the program's
    // own run path would not be searched.
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        candidates.push_back((program.parent_path() / ModuleName).string());
    candidates.push_back(
        (std::filesystem::path(NIMBREL_MAT_WRITER_BUILD_DIR) / ModuleName).string());
    std::string reasons;
    for (const std::string &candidate : candidates) {
        // Never closed: HDF5 registers exit handlers in it.
        void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        const char *reason = nullptr;
        if (module) {
            if (void *entry = dlsym(module, "nimbrel_exportToMat"))
                return reinterpret_cast<ExportFunction>(entry);
        }
        reason = dlerror();
        if (!reasons.empty())
            reasons += "; ";
        reasons += reason ? reason : candidate;
    }
    throw std::runtime_error("Could not load the MAT writer: " + reasons);
}

} // namespace

void exportToMat(const std::string &outputPath, const LogFile &file,
                 const ProgressCallback &progress, const std::atomic<bool> *cancel)
{
    // Conversions run on several threads at once; the first to get here loads the module and
    // the others wait for it. A failed load is tried again by the next conversion.
    static const ExportFunction writer = loadWriter();
    writer(outputPath, file, progress, cancel);
}

} // namespace logfile
