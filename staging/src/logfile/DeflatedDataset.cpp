#include "logfile/DeflatedDataset.h"

#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace logfile {

namespace {

// About 1 MiB a chunk: large enough that the per-chunk costs vanish, small enough that a few
// signals keep every core busy.
constexpr std::size_t ChunkBytes = std::size_t(1) << 20;

[[noreturn]] void fail()
{
    throw std::runtime_error("Could not write variable");
}

struct Handle
{
    hid_t id;
    herr_t (*close)(hid_t);
    ~Handle()
    {
        if (id >= 0)
            close(id);
    }
};

struct Chunk
{
    std::vector<hsize_t> offset;
    std::vector<std::uint8_t> compressed;
};

} // namespace

void writeDeflatedDataset(std::int64_t file, const std::string &groupPath, const char *name,
                          const MatArray &array, int level)
{
    const std::size_t rank = array.dims.size();
    if (rank == 0 || array.elementBytes == 0)
        fail();
    // A chunk is one run of the column-major buffer, so no chunk needs gathering: whole
    // columns (and whole planes ...) while they are short, and along the first dimension that
    // no longer fits whole, as many of its slices as fit in ChunkBytes. A long column is cut
    // into runs of rows; short columns share a chunk, so the chunk count follows the bytes, not
    // the number of elements (a vector signal in one record has columns of one element).
    //
    // An array with a size 0 (a signal of a size 0 in a log: data {N, 0}) has no element. It is
    // stored as a dataset of its size with no chunk, which HDF5 readers read as the empty array
    // of that size; its chunk is 1 in every dimension (HDF5 takes no size 0 there).
    const bool empty = std::find(array.dims.begin(), array.dims.end(), 0) != array.dims.end();
    const std::size_t maxElements = std::max<std::size_t>(1, ChunkBytes / array.elementBytes);
    std::size_t split = 0; // the dimension along which a chunk takes part of the array
    std::size_t sliceElements = 1; // the elements of one index along `split`
    std::size_t slicesPerChunk = 1;
    std::size_t splitChunks = 0;
    std::size_t runs = 1; // runs of `split`'s slices, one per index of the later dimensions
    if (!empty) {
        while (split + 1 < rank && array.dims[split] <= maxElements / sliceElements)
            sliceElements *= array.dims[split++];
        slicesPerChunk
            = std::max<std::size_t>(1, std::min(array.dims[split], maxElements / sliceElements));
        splitChunks = (array.dims[split] + slicesPerChunk - 1) / slicesPerChunk;
        for (std::size_t d = split + 1; d < rank; ++d)
            runs *= array.dims[d];
    }

    // HDF5 lists the dimensions slowest first: MATLAB's reversed.
    std::vector<hsize_t> shape(array.dims.rbegin(), array.dims.rend());
    std::vector<hsize_t> chunkShape(rank, 1);
    for (std::size_t d = 0; d < split; ++d)
        chunkShape[rank - 1 - d] = array.dims[d];
    chunkShape[rank - 1 - split] = slicesPerChunk;

    Handle group{ H5Gopen2(hid_t(file), groupPath.c_str(), H5P_DEFAULT), H5Gclose };
    if (group.id < 0)
        fail();
    if (H5Lexists(group.id, name, H5P_DEFAULT) > 0 && H5Ldelete(group.id, name, H5P_DEFAULT) < 0)
        fail();
    Handle space{ H5Screate_simple(int(rank), shape.data(), nullptr), H5Sclose };
    Handle properties{ H5Pcreate(H5P_DATASET_CREATE), H5Pclose };
    if (space.id < 0 || properties.id < 0
        || H5Pset_chunk(properties.id, int(rank), chunkShape.data()) < 0
        || H5Pset_deflate(properties.id, unsigned(level)) < 0
        || H5Pset_fill_time(properties.id, H5D_FILL_TIME_NEVER) < 0)
        fail();
    Handle dataset{ H5Dcreate2(group.id, name, hid_t(array.hdf5Type), space.id, H5P_DEFAULT,
                               properties.id, H5P_DEFAULT),
                    H5Dclose };
    if (dataset.id < 0)
        fail();

    Handle stringType{ H5Tcopy(H5T_C_S1), H5Tclose };
    Handle scalar{ H5Screate(H5S_SCALAR), H5Sclose };
    if (stringType.id < 0 || scalar.id < 0
        || H5Tset_size(stringType.id, array.matlabClass.size()) < 0)
        fail();
    Handle attribute{ H5Acreate2(dataset.id, "MATLAB_class", stringType.id, scalar.id, H5P_DEFAULT,
                                 H5P_DEFAULT),
                      H5Aclose };
    if (attribute.id < 0 || H5Awrite(attribute.id, stringType.id, array.matlabClass.data()) < 0)
        fail();
    if (empty)
        return;

    // Chunks are compressed on every core and written in order by this thread (HDF5 is not
    // thread-safe). The last chunk along `split` is stored at full size, its tail zero: the
    // array ends before the chunk does, so its bytes are copied into a zeroed buffer of the
    // chunk's size first (the compressor reads every byte it is given).
    const std::size_t chunkCount = splitChunks * runs;
    const std::size_t chunkBytes = slicesPerChunk * sliceElements * array.elementBytes;
    const std::size_t sliceBytes = sliceElements * array.elementBytes;
    std::vector<Chunk> chunks(chunkCount);
    std::atomic<std::size_t> next{ 0 };
    std::atomic<bool> failed{ false };
    auto work = [&] {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor(
            libdeflate_alloc_compressor(level), libdeflate_free_compressor);
        if (!compressor) {
            failed = true;
            return;
        }
        std::vector<std::uint8_t> padded;
        for (std::size_t k = next++; k < chunkCount; k = next++) {
            const std::size_t run = k / splitChunks;
            const std::size_t firstSlice = (k % splitChunks) * slicesPerChunk;
            const std::size_t usedSlices = std::min(slicesPerChunk, array.dims[split] - firstSlice);
            const std::uint8_t *source
                = array.data + (run * array.dims[split] + firstSlice) * sliceBytes;
            if (usedSlices < slicesPerChunk) {
                padded.assign(chunkBytes, 0);
                std::memcpy(padded.data(), source, usedSlices * sliceBytes);
                source = padded.data();
            }
            Chunk &chunk = chunks[k];
            chunk.compressed.resize(libdeflate_zlib_compress_bound(compressor.get(), chunkBytes));
            const std::size_t size
                = libdeflate_zlib_compress(compressor.get(), source, chunkBytes,
                                           chunk.compressed.data(), chunk.compressed.size());
            if (size == 0) {
                failed = true;
                return;
            }
            chunk.compressed.resize(size);
            // Offsets in elements, slowest dimension first: the run's index in each of MATLAB's
            // dimensions after `split`, reversed, then the first slice; 0 before `split`.
            chunk.offset.assign(rank, 0);
            std::size_t rest = run;
            for (std::size_t d = split + 1; d < rank; ++d) {
                chunk.offset[rank - 1 - d] = rest % array.dims[d];
                rest /= array.dims[d];
            }
            chunk.offset[rank - 1 - split] = firstSlice;
        }
    };
    // Threads pay off only for arrays of several chunks' worth; most signals of a short log are
    // far smaller than one.
    const std::size_t totalBytes = sliceBytes * array.dims[split] * runs;
    const std::size_t threads = totalBytes < 4 * ChunkBytes
        ? 1
        : std::min<std::size_t>(chunkCount, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto &thread : pool)
        thread.join();
    if (failed)
        fail();
    for (Chunk &chunk : chunks) {
        if (H5Dwrite_chunk(dataset.id, H5P_DEFAULT, 0, chunk.offset.data(), chunk.compressed.size(),
                           chunk.compressed.data())
            < 0)
            fail();
        std::vector<std::uint8_t>().swap(chunk.compressed);
    }
}

} // namespace logfile
