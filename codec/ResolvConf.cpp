#include "codec/ResolvConf.h"

#include <QList>

ResolvConf ResolvConf::parse(const QByteArray &text)
{
    ResolvConf conf;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.simplified();
        if (line.startsWith('#') || line.startsWith(';'))
            continue;
        QList<QByteArray> words = line.split(' ');
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (words[i].startsWith('#') || words[i].startsWith(';')) {
                words.resize(i);
                break;
            }
        }
        if (words.size() < 2)
            continue;
        if (words[0] == "nameserver") {
            conf.nameServers << QString::fromLatin1(words[1]);
        } else if (words[0] == "search" || words[0] == "domain") {
            conf.searchDomains.clear();
            for (qsizetype i = 1; i < words.size(); ++i) {
                const QString domain = QString::fromLatin1(words[i]).toLower();
                if (domain != QLatin1String(".") && !conf.searchDomains.contains(domain))
                    conf.searchDomains << domain;
            }
        }
    }
    return conf;
}
