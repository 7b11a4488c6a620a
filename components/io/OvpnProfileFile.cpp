#include "components/io/OvpnProfileFile.h"

#include "codec/OpenVpnStaticKey.h"
#include "codec/SecretWipe.h"
#include "components/io/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Reads at most `cap` bytes of a regular file; false with a reason.
// Links are followed: keys are commonly linked into the profile's folder.
bool readCapped(const QString &path, qsizetype cap, const QString &what, QByteArray *bytes, QString *reason)
{
    QFile file;
    QString systemError;
    switch (RegularFile::openForReading(path, &file, &systemError)) {
    case RegularFile::Opened::Yes:
        break;
    case RegularFile::Opened::Missing:
        *reason = QStringLiteral("%1 %2 does not exist").arg(what, path);
        return false;
    case RegularFile::Opened::NotRegular:
        *reason = QStringLiteral("%1 %2 is not a regular file").arg(what, path);
        return false;
    case RegularFile::Opened::Failed:
        *reason = QStringLiteral("cannot read %1 %2: %3").arg(what, path, systemError);
        return false;
    }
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
    if (profile.isValid() && !profile.caFile().isEmpty()) {
        const QString caPath = QDir(QFileInfo(path).absolutePath()).filePath(profile.caFile());
        QByteArray ca;
        if (readCapped(caPath, OvpnProfile::kMaxCaBytes, QStringLiteral("the CA file"), &ca, &reason))
            profile.takeCaFile(caPath, ca);
        else
            profile.refuseCaFile(reason);
    }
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
