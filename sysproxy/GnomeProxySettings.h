#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// GNOME's proxy settings (schema org.gnome.system.proxy) as
// `gsettings list-recursively org.gnome.system.proxy` prints them: one
// "SCHEMA KEY VALUE" line per key, values in GVariant text form ('text',
// 3128, true, ['a', 'b']). Pure: no I/O.
struct GnomeProxySettings
{
    QString mode; // "none", "manual", "auto"; empty: the schema was not listed
    QString autoconfigUrl;
    QStringList ignoreHosts;
    bool useSameProxy = true;
    QString httpHost;
    int httpPort = 0;
    QString httpsHost;
    int httpsPort = 0;
    QString socksHost;
    int socksPort = 0;

    static GnomeProxySettings parse(const QByteArray &listing);

    // The manual proxy for an https URL: the https proxy, else (with
    // use-same-proxy) the http one. False: none is set.
    bool httpsProxy(QString *host, int *port) const;
    // Whether `host` is on the ignore list: a name, "*.domain" or ".domain"
    // (the domain and its subdomains), a pattern with *, or an IPv4 network
    // "a.b.c.d/n" for an address.
    bool ignores(const QString &host) const;
};
