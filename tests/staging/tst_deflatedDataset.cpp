#include "logfile/DeflatedDataset.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <hdf5.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <numeric>

Q_DECLARE_METATYPE(std::vector<std::size_t>)

using namespace nimbrel::test;

namespace {

// An array whose last byte is the last of a readable page; the next page can be neither read
// nor written. A compressor that reads past the array stops the program there (AddressSanitizer
// does not watch the libraries it calls, so it would not see such a read).
class GuardedBuffer
{
public:
    explicit GuardedBuffer(std::size_t bytes)
        : m_page(std::size_t(sysconf(_SC_PAGESIZE)))
        , m_mapped((bytes + m_page - 1) / m_page * m_page + m_page)
    {
        void *map
            = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            qFatal("mmap failed");
        m_base = static_cast<std::uint8_t *>(map);
        if (mprotect(m_base + m_mapped - m_page, m_page, PROT_NONE) != 0)
            qFatal("mprotect failed");
        m_data = m_base + m_mapped - m_page - bytes;
    }
    ~GuardedBuffer() { munmap(m_base, m_mapped); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    std::uint8_t *data() const { return m_data; }

private:
    std::size_t m_page;
    std::size_t m_mapped;
    std::uint8_t *m_base = nullptr;
    std::uint8_t *m_data = nullptr;
};

struct ClassOf
{
    const char *matlab;
    hid_t hdf5;
    const char *numpy;
};

ClassOf classOf(std::size_t elementBytes)
{
    switch (elementBytes) {
    case 1:
        return { "uint8", H5T_NATIVE_UINT8, "<u1" };
    case 2:
        return { "uint16", H5T_NATIVE_UINT16, "<u2" };
    default:
        return { "double", H5T_NATIVE_DOUBLE, "<f8" };
    }
}

// h5py reads the dataset back and compares it with the column-major array in RAW, which holds
// MATLAB's dimensions DIMS: HDF5 lists them the other way round.
const char *const ReadBack = R"(
import sys
import h5py
import numpy as np
path, name, raw, dtype, matlab_class = sys.argv[1:6]
dims = [int(d) for d in sys.argv[6].split(',')]
want = np.fromfile(raw, dtype=dtype).reshape(list(reversed(dims)))
with h5py.File(path, 'r') as f:
    ds = f[name]
    got = ds[()]
    cls = ds.attrs['MATLAB_class']
    cls = cls.decode() if isinstance(cls, bytes) else cls
    if cls != matlab_class:
        sys.exit('MATLAB_class %r, expected %r' % (cls, matlab_class))
    if ds.compression != 'gzip':
        sys.exit('compression %r' % ds.compression)
    # MATLAB_empty would make MATLAB and matio take the stored values for the dimensions.
    if 'MATLAB_empty' in ds.attrs:
        sys.exit('MATLAB_empty set')
if got.dtype != want.dtype or got.shape != want.shape:
    sys.exit('%s %s, expected %s %s' % (got.dtype, got.shape, want.dtype, want.shape))
bad = np.flatnonzero(got.reshape(-1) != want.reshape(-1))
if bad.size:
    sys.exit('%d of %d elements differ, the first at %d' % (bad.size, want.size, bad[0]))
)";

} // namespace

class TestDeflatedDataset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readBackEqual_data();
    void readBackEqual();
};

void TestDeflatedDataset::initTestCase()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

void TestDeflatedDataset::readBackEqual_data()
{
    using Dims = std::vector<std::size_t>;
    QTest::addColumn<std::size_t>("elementBytes");
    QTest::addColumn<Dims>("dims");
    // A chunk holds 1 MiB: 131,072 doubles.
    QTest::newRow("one column, a partial row chunk last") << std::size_t(8) << Dims{ 300000 };
    QTest::newRow("one column, whole row chunks") << std::size_t(8) << Dims{ 262144 };
    QTest::newRow("three long columns") << std::size_t(8) << Dims{ 140000, 3 };
    QTest::newRow("short columns, a partial run of columns last")
        << std::size_t(8) << Dims{ 1000, 300 };
    QTest::newRow("short columns in three dimensions") << std::size_t(2) << Dims{ 10, 7, 40000 };
    QTest::newRow("one sample of a vector") << std::size_t(1) << Dims{ 1, 3800 };
    QTest::newRow("one sample of a matrix") << std::size_t(1) << Dims{ 1, 4, 5 };
    QTest::newRow("one element") << std::size_t(8) << Dims{ 1 };
    QTest::newRow("one element in three dimensions") << std::size_t(8) << Dims{ 1, 1, 1 };
    QTest::newRow("rank 1, a few elements") << std::size_t(2) << Dims{ 5 };
    QTest::newRow("a 1 first") << std::size_t(2) << Dims{ 1, 7, 9 };
    QTest::newRow("a 1 in the middle") << std::size_t(2) << Dims{ 7, 1, 9 };
    QTest::newRow("a 1 last") << std::size_t(2) << Dims{ 7, 9, 1 };
    QTest::newRow("a column of exactly one chunk") << std::size_t(8) << Dims{ 131072 };
    QTest::newRow("columns of exactly one chunk") << std::size_t(8) << Dims{ 131072, 3 };
    QTest::newRow("a 1, then a dimension of exactly one chunk")
        << std::size_t(8) << Dims{ 1, 131072, 2 };
    QTest::newRow("columns one element longer than a chunk") << std::size_t(8) << Dims{ 131073, 2 };
    // 65535: the largest size a log gives a signal's dimension.
    QTest::newRow("the largest dimension of a log") << std::size_t(1) << Dims{ 3, 65535 };
    QTest::newRow("the largest dimension of a log, a run across chunks")
        << std::size_t(1) << Dims{ 17, 65535 };
    // No element: HDF5 holds the size and no chunk.
    QTest::newRow("empty, rank 1") << std::size_t(8) << Dims{ 0 };
    QTest::newRow("size 0 first") << std::size_t(2) << Dims{ 0, 4, 5 };
    QTest::newRow("size 0 in the middle") << std::size_t(2) << Dims{ 4, 0, 5 };
    QTest::newRow("size 0 last") << std::size_t(2) << Dims{ 4, 5, 0 };
    QTest::newRow("size 0 beside the largest dimension of a log")
        << std::size_t(1) << Dims{ 3, 0, 65535 };
    QTest::newRow("size 0 beside a dimension longer than a chunk")
        << std::size_t(8) << Dims{ 300000, 0 };
}

// Arrays of every way of cutting them into chunks, each the last thing in readable memory, are
// written and read back equal by h5py: every chunk lands at its place, and no chunk's compression
// reads beyond the array (the last chunk along a dimension is usually partial).
void TestDeflatedDataset::readBackEqual()
{
    QFETCH(std::size_t, elementBytes);
    QFETCH(std::vector<std::size_t>, dims);
    const std::size_t count
        = std::accumulate(dims.begin(), dims.end(), std::size_t(1), std::multiplies<>());
    const std::size_t bytes = count * elementBytes;
    GuardedBuffer buffer(bytes);
    // Every element differs from its neighbours, so a chunk in the wrong place shows.
    for (std::size_t k = 0; k < count; ++k) {
        if (elementBytes == 8) {
            const double value = double(k) + 0.5;
            std::memcpy(buffer.data() + k * 8, &value, 8);
        } else if (elementBytes == 2) {
            const auto value = std::uint16_t(k * 7 + k / 65536);
            std::memcpy(buffer.data() + k * 2, &value, 2);
        } else {
            buffer.data()[k] = std::uint8_t(k * 13 + k / 256);
        }
    }
    const ClassOf cls = classOf(elementBytes);
    const QString h5 = QDir(testRoot()).filePath(QStringLiteral("array.h5"));
    const QString raw = QDir(testRoot()).filePath(QStringLiteral("array.raw"));
    const hid_t file
        = H5Fcreate(QFile::encodeName(h5).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    QVERIFY(file >= 0);
    bool written = false;
    try {
        logfile::writeDeflatedDataset(
            file, "/", "data", { cls.matlab, cls.hdf5, elementBytes, dims, buffer.data() }, 1);
        written = true;
    } catch (const std::runtime_error &e) {
        qWarning("%s", e.what());
    }
    QVERIFY(H5Fclose(file) >= 0);
    QVERIFY(written);

    QFile rawFile(raw);
    QVERIFY(rawFile.open(QIODevice::WriteOnly));
    QCOMPARE(rawFile.write(reinterpret_cast<const char *>(buffer.data()), qint64(bytes)),
             qint64(bytes));
    rawFile.close();
    QStringList dimsText;
    for (std::size_t d : dims)
        dimsText << QString::number(d);
    const auto result
        = runPython(QString::fromLatin1(ReadBack),
                    { h5, QStringLiteral("/data"), raw, QString::fromLatin1(cls.numpy),
                      QString::fromLatin1(cls.matlab), dimsText.join(u',') });
    QVERIFY2(result.finished && result.exitCode == 0, result.out + result.err);
}

QTEST_GUILESS_MAIN(TestDeflatedDataset)
#include "tst_deflatedDataset.moc"
