#include "common/ServerSettings.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "components/io/IniFile.h"

namespace {

const QString kSection = QStringLiteral("GENERAL");
const QString kAddressKeys[] = {QStringLiteral("vservername_ip"), QStringLiteral("vovpnserverip")};
const QString kKnownKeys[] = {
    QStringLiteral("vservername_ip"),  QStringLiteral("vservername"),     QStringLiteral("vovpnserverip"),
    QStringLiteral("vovpnservername"), QStringLiteral("ApplicationName"), QStringLiteral("vovpnprofile"),
    QStringLiteral("vntphost"),
};

// Four decimal numbers 0-255 with dots between them: the form the settings
// hold an address in (inet_aton would also take "10.1" or "0x7f.1").
bool isDottedIpv4(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool isKnownKey(const QString &key)
{
    return std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                       [&](const QString &known) { return known.compare(key, Qt::CaseInsensitive) == 0; });
}

void checkNames(const IniFile &ini, const QString &iniPath, QStringList *warnings)
{
    bool general = false;
    for (const QString &section : ini.sectionNames()) {
        if (section.compare(kSection, Qt::CaseInsensitive) == 0)
            general = true;
        else
            warnings->append(QStringLiteral("%1: unknown section [%2] (only [GENERAL] is read)").arg(iniPath, section));
    }
    if (!general)
        warnings->append(
            QStringLiteral("%1: no section [GENERAL]: the built-in example servers are used").arg(iniPath));
    const QStringList keys = ini.keyNames(kSection);
    const QList<int> lines = ini.keyLines(kSection);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const QString &key = keys[i];
        if (isKnownKey(key))
            continue;
        const QString nearest = ServerSettings::nearestKey(key);
        warnings->append(
            QStringLiteral("%1 line %2: unknown key \"%3\"%4")
                .arg(iniPath)
                .arg(lines.value(i))
                .arg(key, nearest.isEmpty() ? QString() : QStringLiteral(" (did you mean %1?)").arg(nearest)));
    }
}

// Levenshtein distance without regard to case: a misspelt key is most often
// one letter off, or "-" for "_".
int editDistance(const QString &a, const QString &b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    QList<int> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

bool keyPresent(const IniFile &ini, const QString &key)
{
    return ini.keyNames(kSection).contains(key, Qt::CaseInsensitive);
}

} // namespace

ServerSettings ServerSettings::read(const QString &iniPath, QString *error, QStringList *warnings)
{
    ServerSettings s;
    const IniFile ini(iniPath);
    // A file that is there but cannot be decoded must not turn into the
    // built-in documentation defaults: nothing is probed by mistake.
    if (!ini.isValid()) {
        if (error)
            *error = QStringLiteral("Cannot read the settings file %1: %2").arg(iniPath, ini.error());
        s.CheckServerIp = s.CheckServerName = s.VpnServerIp = s.VpnServerName = s.PortalName = QString();
        return s;
    }
    const QString &section = kSection;
    s.CheckServerIp = ini.ReadString(section, QStringLiteral("vservername_ip"), s.CheckServerIp);
    s.CheckServerName = ini.ReadString(section, QStringLiteral("vservername"), s.CheckServerName);
    s.VpnServerIp = ini.ReadString(section, QStringLiteral("vovpnserverip"), s.VpnServerIp);
    s.VpnServerName = ini.ReadString(section, QStringLiteral("vovpnservername"), s.VpnServerName);
    s.PortalName = ini.ReadString(section, QStringLiteral("ApplicationName"), s.PortalName);
    const QString profile = ini.ReadString(section, QStringLiteral("vovpnprofile"), QString()).trimmed();
    if (!profile.isEmpty())
        s.OvpnProfile = QFileInfo(QFileInfo(iniPath).absoluteDir(), profile).absoluteFilePath();
    s.NtpHost = ini.ReadString(section, QStringLiteral("vntphost"), QString()).trimmed();
    s.iniFound = QFileInfo::exists(iniPath);
    s.checkServerGiven = keyPresent(ini, QStringLiteral("vservername_ip"))
                         || keyPresent(ini, QStringLiteral("vservername"));
    s.vpnServerGiven = keyPresent(ini, QStringLiteral("vovpnserverip"))
                       || keyPresent(ini, QStringLiteral("vovpnservername"));
    if (warnings && QFileInfo::exists(iniPath)) {
        checkNames(ini, iniPath, warnings);
        for (const QString &key : kAddressKeys) {
            const QString value = ini.ReadString(section, key, QString());
            if (ini.keyNames(section).contains(key, Qt::CaseInsensitive) && !isDottedIpv4(value))
                warnings->append(QStringLiteral("%1: %2=\"%3\" is not an IPv4 address; it is used as written")
                                     .arg(iniPath, key, value));
        }
    }
    return s;
}

QString ServerSettings::locateIni(const QString &wantedPath, QStringList *warnings)
{
    const QFileInfo wanted(wantedPath);
    const QDir dir = wanted.absoluteDir();
    QStringList matches;
    // Linux names are case-sensitive; Windows editors and copies by hand
    // leave ".ini" as often as ".INI".
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (name.compare(wanted.fileName(), Qt::CaseInsensitive) == 0)
            matches.append(name);
    }
    // The exact name wins even when it cannot be read (a folder, no
    // permission): passing over it to another file would hide that error.
    QString chosen;
    if (wanted.exists() || matches.contains(wanted.fileName()))
        chosen = wanted.fileName();
    else if (!matches.isEmpty())
        chosen = matches.constFirst();
    else
        return wantedPath;
    if (matches.size() > 1 && warnings) {
        warnings->append(QStringLiteral("%1 settings files whose names differ only in case lie in %2 (%3): %4 is read")
                             .arg(matches.size())
                             .arg(QDir::toNativeSeparators(dir.path()), matches.join(QStringLiteral(", ")), chosen));
    }
    return chosen == wanted.fileName() ? wantedPath : dir.filePath(chosen);
}

QString ServerSettings::iniPathFor(const QString &executablePath)
{
    const qsizetype separator = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    if (dot > separator)
        return executablePath.left(dot) + QStringLiteral(".INI");
    return executablePath + QStringLiteral(".INI");
}

QString ServerSettings::titleFor(const QString &executablePath)
{
    const qsizetype separator = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QString name = executablePath.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name = name.left(dot);
    return name + u' ' + Defaults::kVersion;
}

QString ServerSettings::nearestKey(const QString &key)
{
    QString nearest;
    int best = kMaxSuggestDistance + 1;
    for (const QString &known : kKnownKeys) {
        const int distance = editDistance(key, known);
        if (distance < best) {
            best = distance;
            nearest = known;
        }
    }
    return nearest;
}

QString ServerSettings::missingFor(bool needsVpnServer, bool needsCheckServer, const QString &iniPath) const
{
    const QString path = QDir::toNativeSeparators(iniPath);
    if (!iniFound)
        return QStringLiteral("no settings file (%1): the built-in example servers are not checked").arg(path);
    if (needsVpnServer && !vpnServerGiven)
        return QStringLiteral("%1: the VPN server is not set (neither vovpnservername nor vovpnserverip in "
                              "[GENERAL]): the built-in example server is not checked")
            .arg(path);
    if (needsCheckServer && !checkServerGiven)
        return QStringLiteral("%1: the check server that \"Check all ports\" probes is not set (neither vservername "
                              "nor vservername_ip in [GENERAL]): the built-in example server is not checked")
            .arg(path);
    return {};
}
