#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "common/Reasons.h"
#include "common/TlsFacts.h"

#include <optional>

// Why a result line says what it says: filled by the probe that decided the
// line, carried beside its text (never inside it). The reason is one code of
// the fixed vocabulary below; the rest is what the system and the peer gave.
// Field names match the command line's JSON and are a stable interface: add
// fields, never rename them.
struct LineOutcome
{
    QString kind;        // "dns", "ping", "tcp", "udp", "proxy", "ntp", "verdict", "addresses", "notice";
                         // "size" and "fragments" for the packet-size lines; "tls" for the gateway's TLS
    QString reason;      // a code of LineOutcome::vocabulary(); empty: the line has none
    QString detail;      // one line a technician can act on; never a secret
    int errorNumber = 0; // the system's error number (errno; Windows Sockets number on Windows), 0: none
    QString errorName;   // "EPERM", "ECONNREFUSED", "WSAETIMEDOUT"…; empty with errorNumber 0
    int icmpType = -1;   // ICMP type and code that decided, -1: none
    int icmpCode = -1;
    double elapsedMs = -1; // from the first packet sent to the outcome; negative: not measured
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    QString protocol;      // "tcp", "udp", "icmp"; empty when the system did it (name lookup)
    QString target;        // the address (or name) probed
    int port = 0;          // 0: none
    QString via;           // "proxy" when the line went through the HTTP proxy, else empty
    QByteArray firstBytes; // the first up to 16 bytes of an unexpected answer
    QString answerKind;    // what those bytes look like (AnswerKind::name), empty: unknown
    // The packet-size lines: the largest IP packet, in bytes with headers,
    // that passed to the server and back; 0: not measured.
    int sizeThere = 0;
    int sizeBack = 0;
    // The notice lines of this computer's proxy: where the answer came from
    // ("environment", "settings", "automatic configuration URL", "PAC file",
    // "WPAD"), and whether the network named it (WPAD, or a PAC over plain
    // HTTP) rather than the user or this computer's own settings.
    QString source;
    bool networkNamed = false;
    // A failed line of the full checkup to the check server on a port the
    // VPN also needs toward its own server: that server, "vpn.example.net
    // (203.0.113.5)", so the advice asks for both rules. Carried in the
    // advice text, not as a JSON field of its own.
    QString vpnServer;
    // A verdict that needs every one of several ports: the ones that did not
    // pass ("UDP 4500 to 198.18.50.2") and all it needs ("UDP 500 and UDP
    // 4500"). Carried in the advice text, not as JSON fields of their own.
    QStringList portsFailed;
    QString portsNeeded;
    // The OpenVPN gateway's TLS line ("tls"): the version and the server's
    // certificates, as far as the handshake got; the JSON's "cert" and
    // "tlsVersion".
    std::optional<TlsFacts> tls;
    // The DNS line: every address the name gave, IPv4 ones first, each
    // family in the resolver's order. Empty on every other line.
    QStringList addresses;
    // Where the run probed both address families: "ipv6" on the lines that
    // went over IPv6; on a verdict, the family the VPN client will use
    // ("ipv4", "ipv6"). Empty where IPv4 is the only family in play.
    QString family;

    bool operator==(const LineOutcome &) const = default;
    bool isEmpty() const { return reason.isEmpty(); }

    // "refused-locally (EPERM from the local firewall) after 0.1 ms": the
    // reason, its detail in brackets, the elapsed time when measured.
    QString summary() const;
    // Several lines for a tooltip: the summary, then the system's error or
    // the ICMP type and code, the bytes both ways, an unexpected answer's
    // first bytes and what they look like, the gateway's certificate (its
    // subject, issuer, dates, SHA-256 and TLS version). Empty without a
    // reason.
    QString description() const;
    // Elapsed time as the summary prints it: milliseconds with one decimal.
    static QString elapsedText(double ms);

    // Whether the line's reason is this code: the one way to ask, so no
    // code is compared as a string outside its table.
    bool is(Reason code) const;

    using Code = Reasons::Entry;
    // Every reason code there is, in the order they are documented.
    static const QList<Code> &vocabulary();
    static bool isKnownReason(const QString &code);
};

Q_DECLARE_METATYPE(LineOutcome)
