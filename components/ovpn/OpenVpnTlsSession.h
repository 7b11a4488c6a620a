#pragma once

#include "codec/OpenVpnHardReset.h"
#include "codec/OpenVpnReassembly.h"
#include "codec/OpenVpnTlsCryptV2Key.h"
#include "codec/OvpnProfile.h"
#include "codec/ServerCertificate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class QAbstractSocket;

// The OpenVPN control channel as far as the server's certificate, as a
// client: the hard reset (the profile's tls-auth or tls-crypt wrapping), the
// acknowledgement of the server's reset, then OpenSSL's TLS client handshake
// through memory BIOs inside P_CONTROL_V1 packets, with acknowledgements,
// retransmission after OpenVpnTlsWaits::kRetransmitMs and the server's
// packets put back in order. It stops once the server's certificate chain
// has been received and checked, before anything of ours would follow (no
// client certificate, no key exchange, no credentials), and closes.
//
// start() begins; finished() comes exactly once, at the latest after
// OpenVpnTlsWaits::kSessionLimitMs (plus the event loop's latency), and
// result() holds the outcome. The checks are the profile's: the chain
// against its CA (<ca> or ca FILE) with the validity dates, remote-cert-tls
// server, verify-x509-name and tls-version-min; without a CA the chain is
// reported with no trust verdict.
class OpenVpnTlsSession : public QObject
{
    Q_OBJECT

public:
    enum class Failure {
        None,
        Setup,     // the profile's key, CA or TLS settings cannot be used
        Reset,     // the reset exchange did not pass (see resetAnswer)
        TlsCut,    // reset passed, then cut, reset or silence once TLS began
        TlsFailed, // the TLS handshake failed for another reason
        TlsNoCommonVersion,
        CertExpired,
        CertNotYetValid,
        CertUntrusted,
        CertNameMismatch,
        CertNotServer
    };
    // The stable reason code of a failure ("tls-cut", "cert-expired", ...);
    // empty for None, Setup and Reset, whose codes are the caller's.
    static QString reasonCode(Failure failure);

    // Subject, issuer, dates, SHA-256 and common name of each certificate.
    using Certificate = ServerCertificate;

    struct Result
    {
        Failure failure = Failure::Reset;
        QString reason;            // one line for the technician
        bool trustChecked = false; // the profile had a CA
        QList<Certificate> chain;  // as the server sent it, its own first
        QString tlsVersion;        // "TLSv1.3"
        OpenVpnHardReset::Answer resetAnswer;
        qint64 elapsedMs = 0;
        int retransmissions = 0;
    };

    explicit OpenVpnTlsSession(QObject *parent = nullptr);
    ~OpenVpnTlsSession() override;

    // A tls-crypt-v2 client key to wrap with instead of the profile's
    // tls-auth or tls-crypt key; before start().
    void setTlsCryptV2Key(const OpenVpnTlsCryptV2Key &key) { m_tlsCryptV2 = key; }
    // The replay packet id of the first packet (1, as OpenVPN's client,
    // unless set); before start().
    void setFirstPacketId(quint32 id) { m_replayId = id; }
    // Transport, wrapping and checks from `profile`; the server at
    // `address`:`port`. Call once.
    void start(const OvpnProfile &profile, const QHostAddress &address, quint16 port);
    // Ends at once with TlsCut-free silence: Failure::Reset or TlsFailed
    // with the reason "cancelled"; finished() still comes once.
    void cancel();

    bool isFinished() const { return m_finished; }
    const Result &result() const { return m_result; }

signals:
    void finished();

private:
    struct Tls;
    struct Outgoing
    {
        quint8 opcode;
        QByteArray payload;
    };

    void onConnected();
    void onReadable();
    void onDisconnected();
    void onRetransmit();
    void onDeadline();
    void sendReset();
    void handleBytes(const QByteArray &bytes);
    bool handlePacket(const OpenVpnHardReset::Control &control);
    void beginTls();
    void pumpTls();
    void flushTls();
    void sendControl(quint32 messageId, const QByteArray &payload);
    void sendAcks();
    void nextAcks(QList<quint32> *taken);
    void judgeChain();
    void finish(Failure failure, const QString &reason);

    enum class Phase { Idle, Reset, Tls, Done };
    Phase m_phase = Phase::Idle;
    bool m_finished = false;
    bool m_tcp = false;
    bool m_reconnecting = false; // over TCP, a connection tried again soon
    OvpnProfile m_profile;
    std::optional<OpenVpnHardReset> m_wrap;
    std::optional<OpenVpnTlsCryptV2Key> m_tlsCryptV2;
    QPointer<QAbstractSocket> m_socket;
    QHostAddress m_address;
    quint16 m_port = 0;
    quint64 m_session = 0;
    quint64 m_serverSession = 0;
    quint32 m_replayId = 1;
    quint32 m_nextMessageId = 1;
    QMap<quint32, QByteArray> m_unacked; // message id -> payload
    QList<quint32> m_pendingAcks;
    OpenVpnReassembly m_reassembly;
    QByteArray m_stream;
    QTimer m_retransmit;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    std::unique_ptr<Tls> m_tls;
    Result m_result;
};
