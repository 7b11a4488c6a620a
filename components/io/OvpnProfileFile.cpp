#include "components/io/OvpnProfileFile.h"

#include "codec/OpenVpnStaticKey.h"
#include "codec/SecretWipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Reads at most `cap` bytes of a regular file; false with a reason.
bool readCapped(const QString &path, qsizetype cap, const QString &what, QByteArray *bytes, QString *reason)
{
    QFile file;
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) {
        *reason = QStringLiteral("%1 %2 does not exist").arg(what, path);
        return false;
    }
    if (!info.isFile()) {
        *reason = QStringLiteral("%1 %2 is not a regular file").arg(what, path);
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("cannot read %1 %2: %3").arg(what, path, file.errorString());
        return false;
    }
#else
    // Opened first, its type checked on the descriptor: a check by name
    // followed by an open by name lets a FIFO or a device be swapped in
    // between. O_NONBLOCK keeps the open of a FIFO from waiting for a writer
    // (it means nothing for a regular file). Links are followed: keys are
    // commonly linked into the profile's folder.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        *reason =
            error == ENOENT
                ? QStringLiteral("%1 %2 does not exist").arg(what, path)
                : QStringLiteral("cannot read %1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("%1 %2 is not a regular file").arg(what, path);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = QStringLiteral("cannot read %1 %2: %3").arg(what, path, file.errorString());
        return false;
    }
#endif
    // The size is checked on what was read, not on what the directory says:
    // a file may grow, and /proc files say 0.
    *bytes = file.read(cap + 1);
    if (bytes->size() > cap) {
        SecretWipe::wipe(*bytes);
        *reason = QStringLiteral("%1 %2 is larger than %3 bytes").arg(what, path).arg(cap);
        return false;
    }
    return true;
}

} // namespace

namespace OvpnProfileFile {

OvpnProfile read(const QString &path)
{
    QByteArray text;
    QString reason;
    if (!readCapped(path, OvpnProfile::kMaxFileBytes, QStringLiteral("the profile"), &text, &reason)) {
        OvpnProfile unread;
        unread.refuse(reason);
        return unread;
    }
    OvpnProfile profile = OvpnProfile::parse(text);
    SecretWipe::wipe(text);
    if (!profile.isValid() || profile.keyMode() == OvpnProfile::KeyMode::None || profile.keyFile().isEmpty())
        return profile;

    const QString keyPath = QDir(QFileInfo(path).absolutePath()).filePath(profile.keyFile());
    QByteArray key;
    if (!readCapped(keyPath, OpenVpnStaticKey::kMaxTextBytes, QStringLiteral("the key file"), &key, &reason)) {
        profile.refuse(reason);
        return profile;
    }
    profile.takeKeyFile(keyPath, key);
    SecretWipe::wipe(key);
    return profile;
}

} // namespace OvpnProfileFile
