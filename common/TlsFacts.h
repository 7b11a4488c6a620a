#pragma once

#include <QList>
#include <QString>

#include "codec/ServerCertificate.h"

// What the OpenVPN gateway's TLS step saw of the server: the TLS version it
// chose and the certificate chain it sent, its own certificate first. A
// typed part of the TLS line's outcome, so the outputs read the facts, not
// the line's words.
struct TlsFacts
{
    QString version;           // "TLSv1.3"; empty: the handshake chose none
    bool trustChecked = false; // the profile had a CA to judge the chain by
    QList<ServerCertificate> chain;
    // Within the run's --cert-warn days of the server's notAfter.
    bool expiresSoon = false;

    bool operator==(const TlsFacts &) const = default;
    // The server's own certificate; nullptr when none came.
    const ServerCertificate *server() const { return chain.isEmpty() ? nullptr : &chain.first(); }
};
