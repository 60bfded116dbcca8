// Any bytes as a device log, converted to a MAT 7.3 file in a temporary folder. A log the reader
// accepts either converts or fails with one of the conversion's own messages and leaves no file,
// not even one it wrote on its way.
// A finding is anything else: a crash, a sanitizer report, another exception (such as a variable
// HDF5 refused, which matio only logs and the conversion then reports), a file left behind by a
// failure or missing after a success.
#include "logfile/LogFile.h"
#include "logfile/MatExport.h"

#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

std::string matPath;

void removeFolder()
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(matPath).parent_path(), error);
}

bool isConversionMessage(const char *text)
{
    for (const char *known :
         { "Data is complex", "Unknown data type", "Dimension error", "Out of range",
           "Too many records" }) {
        if (std::strcmp(text, known) == 0)
            return true;
    }
    return false;
}

bool exists(const std::string &path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Files in the folder: log.mat after a success, nothing after a failure (no file the
// conversion wrote on its way).
std::size_t filesInFolder()
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(std::filesystem::path(matPath).parent_path(),
                                                error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A warning per odd signal would drown the fuzzer's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("Staging.LogConversion.warning=false\n"
                                                    "Staging.LogConversion.info=false"));
    const char *base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/fuzz_logConversion.XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    matPath = folder + "/log.mat";
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char *>(data), size));
    bool converted = false;
    try {
        const logfile::LogFile file(stream);
        logfile::exportToMat(matPath, file, [](ConversionStage, float) { });
        converted = true;
    } catch (const FileFormatException &) {
    } catch (const std::ios_base::failure &) {
    } catch (const std::runtime_error &e) {
        if (!isConversionMessage(e.what())) {
            std::fprintf(stderr, "unexpected conversion failure: %s\n", e.what());
            __builtin_trap();
        }
    }
    if (converted != exists(matPath) || filesInFolder() != (converted ? 1 : 0)) {
        std::fprintf(stderr,
                     converted ? "converted without its file alone\n" : "failure left a file\n");
        __builtin_trap();
    }
    std::remove(matPath.c_str());
    return 0;
}
