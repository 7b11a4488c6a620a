// The atomic writer behind the report and the metrics file, on a real
// folder: what may stand at the name it writes. A new name and a regular
// file are written; anything else keeps its place and its kind, and the
// error names the path. A rename over a device node or a FIFO would put a
// regular file there (as root, --report /dev/null would replace the
// system's /dev/null).
#include "components/io/AtomicFile.h"
#include "tests/support/TestRequirements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kData = "{\\rtf1 new report}\n";
const QByteArray kOld = "the old content\n";

enum class Kind { None, Regular, Folder, Link, Fifo, Device, Socket };

Kind kindAt(const QString &path)
{
#ifndef Q_OS_WIN
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Kind::None;
    if (S_ISREG(info.st_mode))
        return Kind::Regular;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISLNK(info.st_mode))
        return Kind::Link;
    if (S_ISFIFO(info.st_mode))
        return Kind::Fifo;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return Kind::Device;
    if (S_ISSOCK(info.st_mode))
        return Kind::Socket;
    return Kind::None;
#else
    const QFileInfo info(path);
    if (info.isSymLink())
        return Kind::Link;
    if (!info.exists())
        return Kind::None;
    return info.isDir() ? Kind::Folder : Kind::Regular;
#endif
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestAtomicFile : public QObject
{
    Q_OBJECT
private slots:
    void target_data();
    void target();
};

void TestAtomicFile::target_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("refusal"); // empty: written

    QTest::addRow("new name") << Kind::None << QString();
    QTest::addRow("regular file") << Kind::Regular << QString();
    QTest::addRow("folder") << Kind::Folder << QStringLiteral("is not a regular file");
    QTest::addRow("symbolic link") << Kind::Link << QStringLiteral("is a symbolic link");
#ifndef Q_OS_WIN
    QTest::addRow("FIFO") << Kind::Fifo << QStringLiteral("is not a regular file");
    QTest::addRow("device node") << Kind::Device << QStringLiteral("is not a regular file");
    QTest::addRow("socket") << Kind::Socket << QStringLiteral("is not a regular file");
#endif
}

void TestAtomicFile::target()
{
    QFETCH(Kind, kind);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("checkup.rtf"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, kOld));

    switch (kind) {
    case Kind::None:
        break;
    case Kind::Regular:
        QVERIFY(writeFile(path, kOld));
        break;
    case Kind::Folder:
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("checkup.rtf")));
        break;
    case Kind::Link:
        if (!QFile::link(victim, path))
            VC_REQUIRE_SKIP("this system cannot create a symbolic link here");
        break;
#ifndef Q_OS_WIN
    case Kind::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Kind::Device:
        // A null device of the test's own, never the system's /dev/null.
        if (::geteuid() != 0)
            VC_REQUIRE_SKIP("creating a device node needs root");
        QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
        break;
    case Kind::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::close(fd);
        QCOMPARE(bound, 0);
        break;
    }
#endif
    default:
        QFAIL("no such kind here");
    }

    QString error;
    const bool written = AtomicFile::write(path, kData, AtomicFile::Mode::UserMasked644, &error);
    if (refusal.isEmpty()) {
        QVERIFY2(written, qPrintable(error));
        QCOMPARE(kindAt(path), Kind::Regular);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kData);
    } else {
        QVERIFY(!written);
        QVERIFY2(error.contains(refusal) && error.contains(path), qPrintable(error));
        QCOMPARE(kindAt(path), kind);
    }
    // Nothing written through a link, no temporary file left beside it.
    QFile other(victim);
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), kOld);
    const QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, (QStringList{QStringLiteral("checkup.rtf"), QStringLiteral("victim")}));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
