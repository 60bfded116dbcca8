#include "logfile/MatExport.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

// The names and the array layout of a MAT file; the program and the MAT writer both use them.

namespace logfile {

namespace {

constexpr std::size_t MaxNameLength = 63; // MATLAB's namelengthmax

// Sizes in a log come from a device or an import: a product that wrapped would make a small
// buffer look large enough for the elements it is then filled with.
std::size_t checkedProduct(std::size_t a, std::size_t b)
{
    std::size_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        throw std::range_error("Dimension error");
    return product;
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameCharacter(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

bool isValidName(const std::string &name)
{
    return !name.empty() && name.size() <= MaxNameLength && isLetter(name.front())
        && std::all_of(name.begin(), name.end(), isNameCharacter);
}

std::string validSpelling(const std::string &name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (isNameCharacter(char(c))) {
            out.push_back(char(c));
            continue;
        }
        out.push_back('_');
        // One "_" for a whole UTF-8 sequence.
        if (c >= 0xC0) {
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    if (out.empty() || !isLetter(out.front()))
        out.insert(out.begin(), 'x');
    if (out.size() > MaxNameLength)
        out.resize(MaxNameLength);
    return out;
}

} // namespace

std::vector<std::string> matVariableNames(const std::vector<std::string> &names,
                                          const std::vector<std::string> &taken)
{
    std::set<std::string> used(taken.begin(), taken.end());
    std::vector<std::string> result(names.size());
    std::vector<bool> done(names.size(), false);
    // Valid names keep their spelling; only the first of equal names can.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (isValidName(names[i]) && used.insert(names[i]).second) {
            result[i] = names[i];
            done[i] = true;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (done[i])
            continue;
        const std::string base = validSpelling(names[i]);
        std::string candidate = base;
        for (int k = 2; used.count(candidate); ++k) {
            // Appended, not "_" + ...: GCC 12 warns falsely (-Wrestrict) on that form.
            std::string suffix(1, '_');
            suffix += std::to_string(k);
            candidate = base.substr(0, MaxNameLength - suffix.size()) + suffix;
        }
        used.insert(candidate);
        result[i] = candidate;
    }
    return result;
}

std::vector<std::uint8_t> toColumnMajor(const std::vector<std::uint8_t> &samples,
                                        const std::vector<std::size_t> &dims,
                                        std::size_t sampleSize, std::size_t elementBytes)
{
    std::vector<std::uint8_t> out(samples.size(), 0);
    if (dims.empty() || elementBytes == 0)
        return out;
    const std::size_t count = dims.front();
    std::size_t elements = 1;
    for (std::size_t d = 1; d < dims.size(); ++d)
        elements = checkedProduct(elements, dims[d]);
    // Every element read and written must lie inside both buffers.
    if (checkedProduct(elements, elementBytes) > sampleSize
        || checkedProduct(count, sampleSize) > samples.size())
        throw std::range_error("Dimension error");
    // Element j of a sample (its dimensions flattened first-fastest) goes to column j of the
    // N-row result: position n + N * j.
    for (std::size_t j = 0; j < elements; ++j) {
        const std::uint8_t *source = samples.data() + j * elementBytes;
        std::uint8_t *target = out.data() + count * j * elementBytes;
        for (std::size_t n = 0; n < count; ++n) {
            std::memcpy(target + n * elementBytes, source + n * sampleSize, elementBytes);
        }
    }
    return out;
}

} // namespace logfile
