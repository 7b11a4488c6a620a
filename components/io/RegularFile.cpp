#include "components/io/RegularFile.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace RegularFile {

Opened openForReading(const QString &path, QFile *file, QString *systemError)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return Opened::Missing;
    if (!info.isFile())
        return Opened::NotRegular;
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly)) {
        *systemError = file->errorString();
        return Opened::Failed;
    }
    return Opened::Yes;
#else
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer (it
    // means nothing for a regular file); O_NOCTTY keeps a terminal from
    // becoming ours.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return Opened::Missing;
        *systemError = QString::fromLocal8Bit(std::strerror(error));
        return Opened::Failed;
    }
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Opened::NotRegular;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *systemError = file->errorString();
        return Opened::Failed;
    }
    return Opened::Yes;
#endif
}

} // namespace RegularFile
