#include "components/io/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN

#include <QSaveFile>

namespace AtomicFile {

// Windows: QSaveFile's temporary file and its replacing rename. Creating
// symbolic links there needs a privilege users do not have by default; the
// check by name is what the system offers.
bool write(const QString &path, const QByteArray &data, Mode mode, QString *error)
{
    Q_UNUSED(mode);
    const QFileInfo target(path);
    if (target.isSymLink()) {
        *error = QStringLiteral("\"%1\" is a symbolic link; refusing to write through it").arg(path);
        return false;
    }
    if (target.exists() && !target.isFile()) {
        *error = QStringLiteral("\"%1\" is not a regular file; refusing to replace it").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 n = file.write(data.constData() + written, data.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != data.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace AtomicFile

#else

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A hidden name beside the target that no reader of the target's pattern
// (*.prom, *.rtf) picks up.
QByteArray temporaryName(const QByteArray &name)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(8, 'x');
    for (char &c : suffix)
        c = kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
    return '.' + name + ".tmp-" + suffix;
}

// Closes the folder's descriptor on every way out.
struct FolderDescriptor
{
    int fd;
    ~FolderDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// What stands at the name now, looked at through a descriptor of its own
// (O_PATH: no open of a FIFO or device, nothing read, no link followed).
// Only a regular file or no file at all may be replaced: renaming over a
// device node (/dev/null for root), a FIFO or a socket would put a regular
// file in its place, and the programs that use it would break.
bool targetReplaceable(int folder, const QByteArray &name, const QString &path, QString *error)
{
#ifdef O_PATH
    constexpr int kLookOnly = O_PATH;
#else
    constexpr int kLookOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif
    const int fd = ::openat(folder, name.constData(), kLookOnly | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        // O_NOFOLLOW without O_PATH fails on a link with ELOOP.
        if (errno == ELOOP) {
            *error = QStringLiteral("\"%1\" is a symbolic link; refusing to write through it").arg(path);
            return false;
        }
        *error = QStringLiteral("\"%1\": %2").arg(path, systemText(errno));
        return false;
    }
    struct stat existing
    {};
    const bool looked = ::fstat(fd, &existing) == 0;
    const int failure = errno;
    ::close(fd);
    if (!looked) {
        *error = QStringLiteral("\"%1\": %2").arg(path, systemText(failure));
        return false;
    }
    if (S_ISLNK(existing.st_mode)) {
        *error = QStringLiteral("\"%1\" is a symbolic link; refusing to write through it").arg(path);
        return false;
    }
    if (!S_ISREG(existing.st_mode)) {
        *error = QStringLiteral("\"%1\" is not a regular file; refusing to replace it").arg(path);
        return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool write(const QString &path, const QByteArray &data, Mode mode, QString *error)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) {
        *error = QStringLiteral("\"%1\" names no file").arg(path);
        return false;
    }
    const FolderDescriptor dir{::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        *error = systemText(errno);
        return false;
    }
    if (!targetReplaceable(dir.fd, name, path, error))
        return false;
    // A file its owner made read-only (or immutable) is not replaced behind
    // their back, though the folder would allow the rename; QSaveFile
    // refuses it alike, in these words.
    if (::faccessat(dir.fd, name.constData(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        *error = QStringLiteral("Existing file %1 is not writable").arg(path);
        return false;
    }

    // The mode given to openat() is narrowed by the umask; fchmod() is not.
    constexpr mode_t kMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(name);
        fd = ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
        if (fd < 0 && errno != EEXIST) {
            *error = systemText(errno);
            return false;
        }
    }
    if (fd < 0) {
        *error = systemText(EEXIST);
        return false;
    }
    bool ok = (mode != Mode::Readable644 || ::fchmod(fd, kMode) == 0) && writeAll(fd, data) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok && errno != EINTR) {
        ok = false;
        failure = errno;
    }
    // Looked at once more just before the rename: the write took its time,
    // and what is at the name now is what the rename replaces.
    QString refusal;
    if (ok && !targetReplaceable(dir.fd, name, path, &refusal)) {
        ::unlinkat(dir.fd, temporary.constData(), 0);
        *error = refusal;
        return false;
    }
    if (ok && ::renameat(dir.fd, temporary.constData(), dir.fd, name.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlinkat(dir.fd, temporary.constData(), 0);
        *error = systemText(failure);
    }
    return ok;
}

} // namespace AtomicFile

#endif
