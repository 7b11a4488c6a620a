#include "codec/WpadCandidates.h"

#include <QList>

namespace WpadCandidates {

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
