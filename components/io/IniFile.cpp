#include "components/io/IniFile.h"

#include "components/io/RegularFile.h"

#include <functional>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

QString decodeLine(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

// UTF-16 text without a byte-order mark: an ASCII character and a NUL as the
// first two bytes ("[\0" or "\0["). No INI file in UTF-8 or Latin-1 starts so.
bool looksLikeUtf16WithoutMark(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return false;
    const auto a = quint8(bytes[0]);
    const auto b = quint8(bytes[1]);
    return (a != 0 && a < 0x80 && b == 0) || (a == 0 && b != 0 && b < 0x80);
}

// The decoder passes a surrogate without its partner through; such text
// was not written by a Unicode editor.
bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

} // namespace

IniFile::IniFile(const QString &path)
{
    // Only a regular file is read: a FIFO in its place would hold the start
    // for ever (past every time-out and signal), a device is no settings.
    QFile file;
    QString systemError;
    switch (RegularFile::openForReading(path, &file, &systemError)) {
    case RegularFile::Opened::Yes:
        decode(file.read(kMaxFileBytes));
        return;
    case RegularFile::Opened::Missing:
        return;
    case RegularFile::Opened::NotRegular:
        m_error = QStringLiteral("the settings file cannot be opened: %1 is not a regular file").arg(path);
        return;
    case RegularFile::Opened::Failed:
        // A missing file gives the defaults (a path through a file counts
        // as missing, as it always did); one that is there but cannot be
        // opened (permissions) must not.
        if (QFileInfo::exists(path))
            m_error = QStringLiteral("the settings file cannot be opened: %1").arg(systemError);
        return;
    }
}

IniFile IniFile::fromBytes(const QByteArray &contents)
{
    IniFile ini;
    ini.decode(contents.left(kMaxFileBytes));
    return ini;
}

void IniFile::decode(const QByteArray &contents)
{
    QByteArrayView bytes(contents);
    // Byte-order marks (Unicode section 23.8); UTF-32's first, as its LE
    // mark begins with UTF-16 LE's.
    if (bytes.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4))
        || bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4))) {
        m_error = QStringLiteral("the settings file is in UTF-32, which is not read: save it as UTF-8 or UTF-16");
        return;
    }
    const bool le = bytes.startsWith("\xFF\xFE");
    const bool be = bytes.startsWith("\xFE\xFF");
    if (le || be) {
        QStringDecoder utf16(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const QString text = utf16(bytes.sliced(2));
        if (utf16.hasError() || bytes.size() % 2 != 0 || hasLoneSurrogate(text)) {
            m_error = QStringLiteral("the settings file is not valid UTF-16 (broken characters or an odd number "
                                     "of bytes): save it again as UTF-8 or UTF-16");
            return;
        }
        m_lines = text.split(u'\n');
        return;
    }
    if (looksLikeUtf16WithoutMark(bytes)) {
        m_error = QStringLiteral("the settings file looks like UTF-16 without a byte-order mark: save it as UTF-8, "
                                 "or as UTF-16 with its byte-order mark");
        return;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        m_lines.append(decodeLine(end < 0 ? bytes : bytes.first(end)));
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
    }
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (const QString &line : m_lines) {
        const QString text = line.trimmed();
        const qsizetype close = text.indexOf(u']');
        if (text.startsWith(u'[') && close > 0)
            names.append(text.mid(1, close - 1).trimmed());
    }
    return names;
}

bool IniFile::forEachEntry(const QString &section,
                           const std::function<bool(const QString &text, qsizetype equals, int line)> &visit) const
{
    // Only the first section with the name counts, as with the profile API.
    bool inSection = false;
    bool sectionSeen = false;
    int number = 0;
    for (const QString &line : m_lines) {
        ++number;
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(u';'))
            continue;
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            if (close < 0)
                continue;
            if (inSection)
                break;
            inSection = !sectionSeen && text.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        const qsizetype equals = text.indexOf(u'=');
        if (inSection && equals > 0 && !visit(text, equals, number))
            return false;
    }
    return true;
}

QStringList IniFile::keyNames(const QString &section) const
{
    QStringList names;
    forEachEntry(section, [&names](const QString &text, qsizetype equals, int) {
        names.append(text.left(equals).trimmed());
        return true;
    });
    return names;
}

QList<int> IniFile::keyLines(const QString &section) const
{
    QList<int> lines;
    forEachEntry(section, [&lines](const QString &, qsizetype, int line) {
        lines.append(line);
        return true;
    });
    return lines;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QString value = defaultValue;
    forEachEntry(section, [&](const QString &text, qsizetype equals, int) {
        if (text.left(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            return true;
        value = unquote(text.mid(equals + 1));
        return false;
    });
    return value;
}
