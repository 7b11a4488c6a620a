#include "WpadCandidates.h"

#include <QList>

namespace WpadCandidates {

QStringList searchDomains(const QByteArray &resolvConf)
{
    QStringList domains;
    for (const QByteArray &raw : resolvConf.split('\n')) {
        const QByteArray line = raw.simplified();
        if (line.startsWith('#') || line.startsWith(';'))
            continue;
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 2 || (words[0] != "search" && words[0] != "domain"))
            continue;
        domains.clear();
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QString domain = QString::fromLatin1(words[i]).toLower();
            if (domain.startsWith(u'#') || domain.startsWith(u';'))
                break;
            if (domain != QLatin1String(".") && !domains.contains(domain))
                domains << domain;
        }
    }
    return domains;
}

QStringList urls(const QStringList &domains)
{
    QStringList out;
    for (QString domain : domains) {
        while (domain.endsWith(u'.'))
            domain.chop(1);
        bool plain = !domain.isEmpty();
        for (const QChar c : std::as_const(domain)) {
            // A host name's characters only: nothing else becomes a URL.
            if (!(c.isLetterOrNumber() || c == u'.' || c == u'-') || c.unicode() > 0x7e)
                plain = false;
        }
        if (!plain)
            continue;
        QStringList labels = domain.split(u'.');
        while (labels.size() >= 2) {
            const QString url = QStringLiteral("http://wpad.") + labels.join(u'.') + QStringLiteral("/wpad.dat");
            if (!out.contains(url))
                out << url;
            labels.removeFirst();
        }
    }
    return out;
}

} // namespace WpadCandidates
