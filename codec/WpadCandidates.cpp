#include "codec/WpadCandidates.h"

#include <QList>

#include <libpsl.h>

namespace WpadCandidates {

namespace {

// The newest of libpsl's built-in list and the system's copy; null when
// neither can be had, and then WPAD asks nothing.
const psl_ctx_t *publicSuffixes()
{
    static const psl_ctx_t *const list = [] {
        const psl_ctx_t *latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

} // namespace

QStringList urls(const QStringList &domains)
{
    QStringList out;
    const psl_ctx_t *list = publicSuffixes();
    if (!list)
        return out;
    for (QString domain : domains) {
        while (domain.endsWith(u'.'))
            domain.chop(1);
        domain = domain.toLower();
        bool plain = !domain.isEmpty();
        for (const QChar c : std::as_const(domain)) {
            // A host name's characters only: nothing else becomes a URL.
            if (!(c.isLetterOrNumber() || c == u'.' || c == u'-') || c.unicode() > 0x7e)
                plain = false;
        }
        if (!plain || domain.contains(QLatin1String("..")))
            continue;
        // Both the ICANN section and the private one (github.io) count: a
        // suffix under which anyone can register is never asked.
        const QByteArray ascii = domain.toLatin1();
        const char *registrable = psl_registrable_domain(list, ascii.constData());
        if (!registrable)
            continue;
        const int floor = int(QByteArray(registrable).count('.')) + 1;
        QStringList labels = domain.split(u'.');
        while (labels.size() >= floor) {
            const QString url = QStringLiteral("http://wpad.") + labels.join(u'.') + QStringLiteral("/wpad.dat");
            if (!out.contains(url))
                out << url;
            labels.removeFirst();
        }
    }
    return out;
}

} // namespace WpadCandidates
