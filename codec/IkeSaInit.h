#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "codec/Nat64Prefix.h"

// The first exchange of IKEv2 (RFC 7296 section 1.2), enough to learn
// whether a gateway speaks IKE: our IKE_SA_INIT request, and the judgement
// of what comes back. No SA is ever completed: the private Diffie-Hellman
// value is dropped as soon as its public value is written, and only public
// values (SPI, nonce, KE data) stay in the object for a cookie retry.
//
// Message (RFC 7296 3.1), all big-endian:
//
//   0   8 initiator SPI      16  1 first payload type  18  1 exchange type (34)
//   8   8 responder SPI (0)  17  1 version 0x20        19  1 flags (I 0x08, R 0x20)
//   20  4 message id (0)     24  4 length of the whole message
//   28    payloads, each: next payload 1, critical bit 1, length 2, body
//
// Our request: [N(COOKIE)] SA KE Ni N(NAT_DETECTION_SOURCE_IP)
// N(NAT_DETECTION_DESTINATION_IP). On UDP 4500 the message follows four
// zero bytes, the non-ESP marker (RFC 3948 2.2).
class IkeSaInit
{
public:
    enum class DhGroup : quint16 { Modp2048 = 14, Ecp256 = 19 };

    static constexpr int kHeaderBytes = 28;
    static_assert(kHeaderBytes == 8 + 8 + 1 + 1 + 1 + 1 + 4 + 4, "SPIs, next, version, exchange, flags, id, length");
    static constexpr int kNonEspMarkerBytes = 4;
    static constexpr int kNonceBytes = 32;
    // An IKE_SA_INIT answer with certificate requests and vendor ids stays
    // far below this.
    static constexpr qsizetype kMaxMessageBytes = 8192;
    static constexpr int kMaxPayloads = 64;
    // RFC 7296 2.6: a cookie is 1 to 64 bytes.
    static constexpr int kMaxCookieBytes = 64;

    static constexpr quint8 kExchangeIkeSaInit = 34;
    static constexpr quint16 kNoProposalChosen = 14;
    static constexpr quint16 kInvalidKePayload = 17;
    static constexpr quint16 kNatDetectionSourceIp = 16388;
    static constexpr quint16 kNatDetectionDestinationIp = 16389;
    static constexpr quint16 kCookie = 16390;

    // The addresses the datagram travels between, for the NAT detection
    // hashes (RFC 7296 2.23): IPv4 (host order), or over IPv6 the 16 bytes
    // of each, which are hashed instead. A wrong guess only makes the
    // gateway believe in a NAT; it still answers.
    struct Endpoints
    {
        quint32 source = 0;
        quint16 sourcePort = 0;
        quint32 destination = 0;
        quint16 destinationPort = 0;
        std::optional<Nat64::Ipv6Bytes> source6 = std::nullopt;
        std::optional<Nat64::Ipv6Bytes> destination6 = std::nullopt;
    };

    struct Answer
    {
        enum Kind {
            SaInitResponse,   // the gateway chose one of our proposals
            NoProposalChosen, // it speaks IKEv2 but takes none of them
            InvalidKe,        // it wants our KE in `group` (retry once)
            Cookie,           // it wants `cookie` echoed (retry once)
            ErrorNotify,      // another error notify (`notifyType`)
            NotOurs,          // not an answer to our request (SPI, flags)
            Malformed         // not a well-formed IKEv2 answer
        };
        Kind kind = Malformed;
        QString reason;
        quint64 responderSpi = 0;
        quint16 notifyType = 0;
        quint16 group = 0; // InvalidKe: the group asked for; SaInitResponse: the chosen one
        QByteArray cookie; // Cookie
        QString chosen;    // SaInitResponse: the transforms the gateway chose
    };

    // A new request for `group`: random SPI and nonce, a fresh key pair.
    explicit IkeSaInit(DhGroup group);
    // The same with a given SPI and nonce, for tests of the exact bytes.
    IkeSaInit(DhGroup group, quint64 spi, const QByteArray &nonce);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    quint64 spi() const { return m_spi; }
    DhGroup group() const { return m_group; }
    QByteArray keyExchangeData() const { return m_keData; }

    // The request as sent; with `cookie`, the COOKIE notify comes first and
    // everything else is unchanged (RFC 7296 2.6).
    QByteArray request(const Endpoints &endpoints, bool nonEspMarker, const QByteArray &cookie = QByteArray()) const;

    // Judges one datagram that came back. Pure and capped.
    static Answer parseAnswer(const QByteArray &datagram, quint64 ourSpi, bool nonEspMarker);

    static bool isSupportedGroup(quint16 group);
    // The NAT detection hash: SHA-1 of SPIi, SPIr, address, port; the
    // address is 4 bytes for IPv4 and 16 for IPv6.
    static QByteArray natDetectionHash(quint64 initiatorSpi, quint64 responderSpi, quint32 ipv4Address, quint16 port);
    static QByteArray natDetectionHash(quint64 initiatorSpi, quint64 responderSpi, const Nat64::Ipv6Bytes &ipv6Address,
                                       quint16 port);
    static QString notifyName(quint16 type);

private:
    void makeKeyExchange();

    DhGroup m_group;
    quint64 m_spi = 0;
    QByteArray m_nonce;
    QByteArray m_keData;
    QString m_error;
};
