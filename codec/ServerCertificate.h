#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// One certificate of a server's chain as a TLS client saw it: what the
// OpenVPN gateway's TLS step reports and the outputs show.
struct ServerCertificate
{
    QString subject; // "CN=vpn.example.net, O=Example" (OpenSSL's one-line form)
    QString issuer;
    QDateTime notBefore; // UTC
    QDateTime notAfter;
    QByteArray sha256;  // of the DER bytes, raw
    QString commonName; // the subject's CN, empty without one

    bool operator==(const ServerCertificate &) const = default;
    // "AB:CD:…", as openssl x509 -fingerprint prints it.
    QString fingerprint() const { return QString::fromLatin1(sha256.toHex(':').toUpper()); }
};
