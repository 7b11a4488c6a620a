#include "IniFile.h"

#include <QFile>
#include <QStringDecoder>

namespace {

QString decode(QByteArrayView bytes)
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

} // namespace

IniFile::IniFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        m_contents = file.read(kMaxFileBytes);
}

IniFile IniFile::fromBytes(const QByteArray &contents)
{
    IniFile ini;
    ini.m_contents = contents.left(kMaxFileBytes);
    return ini;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QByteArrayView rest(m_contents);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);

    // Only the first section with the name counts, as with the profile API.
    bool inSection = false;
    bool sectionSeen = false;
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);

        const QString text = decode(line).trimmed();
        if (text.isEmpty() || text.startsWith(u';'))
            continue;
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            if (close < 0)
                continue;
            if (inSection)
                break;
            const QString name = text.mid(1, close - 1).trimmed();
            inSection = !sectionSeen && name.compare(section, Qt::CaseInsensitive) == 0;
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = text.indexOf(u'=');
        if (equals <= 0)
            continue;
        if (text.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return unquote(text.mid(equals + 1));
    }
    return defaultValue;
}
