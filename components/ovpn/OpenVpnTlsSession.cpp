/*
 * Runs the client side of an OpenVPN handshake just far enough to see the server's certificate,
 * then judges it against the profile. start() prepares OpenSSL over two memory BIOs and connects a
 * TCP or UDP socket; the phase then moves from Reset through Tls to Done. Received bytes go
 * through handleBytes() and handlePacket() into the reassembly, from which pumpTls() feeds OpenSSL
 * and sends its output as numbered control packets. m_unacked holds our messages until the server
 * acknowledges them, m_pendingAcks the server's messages we still have to acknowledge. Whatever
 * ends the session goes through finish(), where the first call wins.
 */
#include "components/ovpn/OpenVpnTlsSession.h"

#include "codec/OpenVpnReliable.h"
#include "components/ovpn/OpenVpnTlsWaits.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimeZone>
#include <QUdpSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace {

// A TCP stream never holds more than a few packets of a handshake.
constexpr qsizetype kMaxStreamBytes = 4 * (OpenVpnHardReset::kMaxPacketBytes + 2);
// TLS bytes that OpenSSL has not taken yet; a handshake is far smaller.
constexpr int kTlsReadChunk = int(OpenVpnReliable::kMaxPayloadBytes);

// The slot in an SSL object where its Tls is kept, so that the static verify callback can find it.
// Allocated by the first call and the same for each session in the process.
int sessionIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Seconds since 1970 cut to 32 bits, enough until 2106; sent beside the replay id in each packet
// we build.
quint32 netTime()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}

QString nameText(const X509_NAME *name)
{
    // OpenVPN prints subjects this way ("C=DE, O=Example, CN=vpn"), which is
    // also the form verify-x509-name's subject type compares with.
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0,
                       XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL);
    char *data = nullptr;
    // The bytes still belong to the BIO, so the text must be copied out before BIO_free().
    const long length = BIO_get_mem_data(bio, &data);
    const QString text = QString::fromUtf8(data, qsizetype(length));
    BIO_free(bio);
    return text;
}

// The first CN entry counts when a name has several; the result is empty when there is none or it
// cannot be converted to UTF-8.
QString commonName(const X509_NAME *name)
{
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0)
        return {};
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char *utf8 = nullptr;
    // On success OpenSSL allocates the buffer, and it is ours to free; a negative length means
    // nothing was allocated.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

// Gives an invalid QDateTime for a null or unreadable time. std::tm counts years from 1900 and
// months from 0, so tm_year 125 with tm_mon 0 is January 2025.
QDateTime timeOf(const ASN1_TIME *time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     QTimeZone::utc());
}

// Copies all it needs out of the certificate, which stays the caller's. sha256 is left empty if
// the digest fails.
OpenVpnTlsSession::Certificate certificateOf(X509 *cert)
{
    OpenVpnTlsSession::Certificate out;
    out.subject = nameText(X509_get_subject_name(cert));
    out.issuer = nameText(X509_get_issuer_name(cert));
    out.commonName = commonName(X509_get_subject_name(cert));
    out.notBefore = timeOf(X509_get0_notBefore(cert));
    out.notAfter = timeOf(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1)
        out.sha256 = QByteArray(reinterpret_cast<const char *>(digest), int(length));
    return out;
}

// Any text other than the three tested here, an empty one included, counts as 1.2.
int minVersion(const QString &text)
{
    if (text == u"1.0")
        return TLS1_VERSION;
    if (text == u"1.1")
        return TLS1_1_VERSION;
    if (text == u"1.3")
        return TLS1_3_VERSION;
    return TLS1_2_VERSION;
}

} // namespace

// Owns one session's OpenSSL objects. The SSL object keeps a plain pointer to this struct, so it
// must stay at the same address as long as ssl lives. The BIOs belong to ssl only once
// SSL_set_bio() has run; until then start() has to free them itself.
struct OpenVpnTlsSession::Tls
{
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    BIO *in = nullptr;  // what the server sent, for OpenSSL to read
    BIO *out = nullptr; // what OpenSSL wrote, for us to send
    // Set at the first verify callback, thus once a chain has arrived; pumpTls() stops the
    // handshake on it.
    bool sawChain = false;
    QList<int> verifyErrors; // X509_V_ERR_* in the order OpenSSL met them

    // Also runs after a setup that stopped halfway, with ssl still null.
    ~Tls()
    {
        if (ssl)
            SSL_free(ssl); // frees both BIOs
        if (context)
            SSL_CTX_free(context);
    }

    // Records what OpenSSL found and lets it go on: the verdict is ours, made
    // once the whole chain was seen, so the chain is reported even when it
    // does not verify.
    static int verify(int ok, X509_STORE_CTX *store)
    {
        // The store context knows its SSL under OpenSSL's own index, and that SSL knows our Tls
        // under sessionIndex().
        SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        Tls *tls = ssl ? static_cast<Tls *>(SSL_get_ex_data(ssl, sessionIndex())) : nullptr;
        if (tls) {
            tls->sawChain = true;
            if (!ok)
                tls->verifyErrors.append(X509_STORE_CTX_get_error(store));
        }
        return 1;
    }
};

// None, Setup and Reset have no code of their own here and give an empty string. With no default
// label, the compiler can warn when a new Failure value is not handled.
QString OpenVpnTlsSession::reasonCode(Failure failure)
{
    switch (failure) {
    case Failure::TlsCut:
        return QStringLiteral("tls-cut");
    case Failure::TlsFailed:
        return QStringLiteral("tls-failed");
    case Failure::TlsNoCommonVersion:
        return QStringLiteral("tls-no-common-version");
    case Failure::CertExpired:
        return QStringLiteral("cert-expired");
    case Failure::CertNotYetValid:
        return QStringLiteral("cert-not-yet-valid");
    case Failure::CertUntrusted:
        return QStringLiteral("cert-untrusted");
    case Failure::CertNameMismatch:
        return QStringLiteral("cert-name-mismatch");
    case Failure::CertNotServer:
        return QStringLiteral("cert-not-server");
    case Failure::None:
    case Failure::Setup:
    case Failure::Reset:
        break;
    }
    return {};
}

// One single-shot deadline serves both waits: start() sets it for the server's reset and
// beginTls() sets it anew for TLS. The retransmit timer repeats until finish() stops it.
OpenVpnTlsSession::OpenVpnTlsSession(QObject *parent) : QObject(parent)
{
    m_retransmit.setInterval(OpenVpnTlsWaits::kRetransmitMs);
    m_deadline.setSingleShot(true);
    // A coarse timer may fire 5% early: the waits are the promise.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_retransmit, &QTimer::timeout, this, &OpenVpnTlsSession::onRetransmit);
    connect(&m_deadline, &QTimer::timeout, this, &OpenVpnTlsSession::onDeadline);
}

OpenVpnTlsSession::~OpenVpnTlsSession()
{
    if (m_socket)
        m_socket->abort();
}

// Works once per object, since finish() leaves the phase at Done and nothing returns it to Idle.
// Setup errors are reported through finished() as well, which comes only after this call has
// returned.
void OpenVpnTlsSession::start(const OvpnProfile &profile, const QHostAddress &address, quint16 port)
{
    Q_ASSERT(m_phase == Phase::Idle);
    m_clock.start();
    m_phase = Phase::Reset;
    m_profile = profile;
    m_address = address;
    m_port = port;
    m_tcp = profile.protocol() == OvpnProfile::Protocol::Tcp;
    // A tls-crypt-v2 key, when set, decides the wrapping, and the profile is then not asked for
    // it.
    m_wrap = m_tlsCryptV2 ? OpenVpnHardReset::tlsCryptV2(
                 m_tcp ? OpenVpnHardReset::Transport::Tcp : OpenVpnHardReset::Transport::Udp, *m_tlsCryptV2)
                          : OpenVpnHardReset::fromProfile(profile);
    if (!m_wrap->isValid())
        return finish(Failure::Setup, m_wrap->error());
    if (!profile.caError().isEmpty())
        return finish(Failure::Setup, profile.caError());

    // OpenSSL's TLS client, set up before the first packet so that a CA that
    // cannot be read ends the session without traffic.
    m_tls = std::make_unique<Tls>();
    m_tls->context = SSL_CTX_new(TLS_client_method());
    if (!m_tls->context)
        return finish(Failure::Setup, QStringLiteral("OpenSSL cannot make a TLS client"));
    // Every version is offered, so that a server below the profile's
    // tls-version-min still shows its certificate; the version it picks is
    // judged with the chain.
    SSL_CTX_set_min_proto_version(m_tls->context, TLS1_VERSION);
    if (!profile.caPem().isEmpty()) {
        BIO *pem = BIO_new_mem_buf(profile.caPem().constData(), int(profile.caPem().size()));
        // Reads all PEM blocks at once, so a CA file with several certificates is taken whole.
        STACK_OF(X509_INFO) *infos = pem ? PEM_X509_INFO_read_bio(pem, nullptr, nullptr, nullptr) : nullptr;
        int added = 0;
        X509_STORE *store = SSL_CTX_get_cert_store(m_tls->context);
        for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO *info = sk_X509_INFO_value(infos, i);
            // Entries without a certificate are passed over. The store takes its own reference, so
            // the list can be freed in full below.
            if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
                ++added;
        }
        if (infos)
            sk_X509_INFO_pop_free(infos, X509_INFO_free);
        BIO_free(pem);
        // What the PEM reading left in the thread's error queue must not be taken for a later TLS
        // error.
        ERR_clear_error();
        // An empty store would make any server look untrusted, so this is reported as a fault of
        // the profile instead.
        if (added == 0)
            return finish(Failure::Setup, QStringLiteral("the profile's CA holds no certificate OpenSSL can read"));
        // Without a CA this stays unset, and judgeChain() then passes over the verify errors that
        // OpenSSL still collects.
        m_result.trustChecked = true;
    }
    SSL_CTX_set_verify(m_tls->context, SSL_VERIFY_PEER, &Tls::verify);
    m_tls->ssl = SSL_new(m_tls->context);
    m_tls->in = BIO_new(BIO_s_mem());
    m_tls->out = BIO_new(BIO_s_mem());
    if (!m_tls->ssl || !m_tls->in || !m_tls->out) {
        // ssl does not own the BIOs yet, so ~Tls() would not free them; BIO_free() accepts null.
        BIO_free(m_tls->in);
        BIO_free(m_tls->out);
        return finish(Failure::Setup, QStringLiteral("OpenSSL cannot make a TLS client"));
    }
    // From here on ssl owns both BIOs, and in and out are only borrowed pointers.
    SSL_set_bio(m_tls->ssl, m_tls->in, m_tls->out);
    // Must be set before the handshake runs, or verify() finds no Tls and records neither the
    // chain nor its errors.
    SSL_set_ex_data(m_tls->ssl, sessionIndex(), m_tls.get());
    SSL_set_connect_state(m_tls->ssl);

    m_session = OpenVpnHardReset::newSessionId();
    // This one wait covers the TCP connect, any reconnects and the server's reset together.
    m_deadline.start(OpenVpnTlsWaits::kResetMs);
    if (m_tcp) {
        auto *socket = new QTcpSocket(this);
        m_socket = socket;
        connect(socket, &QTcpSocket::connected, this, &OpenVpnTlsSession::onConnected);
        connect(socket, &QTcpSocket::readyRead, this, &OpenVpnTlsSession::onReadable);
        connect(socket, &QTcpSocket::disconnected, this, &OpenVpnTlsSession::onDisconnected);
        // A refused connection raises only the error, a close by the server both signals;
        // onDisconnected() copes with getting two calls for one event.
        connect(socket, &QTcpSocket::errorOccurred, this, &OpenVpnTlsSession::onDisconnected);
        socket->connectToHost(address, port);
        return;
    }
    auto *socket = new QUdpSocket(this);
    m_socket = socket;
    connect(socket, &QUdpSocket::readyRead, this, &OpenVpnTlsSession::onReadable);
    connect(socket, &QUdpSocket::errorOccurred, this, &OpenVpnTlsSession::onDisconnected);
    // A connected datagram socket takes answers from the server's address
    // and port only, and hears the port-unreachable that ends a cut.
    socket->connectToHost(address, port);
    // No connected signal is wired for UDP, so the first reset is sent from here.
    onConnected();
}

// The phase decides what is reported: TlsFailed once the server's reset has come, Reset before
// that. After the session has ended this does nothing.
void OpenVpnTlsSession::cancel()
{
    finish(m_phase == Phase::Tls ? Failure::TlsFailed : Failure::Reset, QStringLiteral("cancelled"));
}

// Over TCP this runs again after each reconnect, so a new connection begins with a reset of its
// own. The retransmit timer is for datagrams only.
void OpenVpnTlsSession::onConnected()
{
    if (m_phase != Phase::Reset)
        return;
    sendReset();
    if (!m_tcp)
        m_retransmit.start();
}

// A repeated reset keeps the session id but takes a fresh replay id, so that it is not a copy of
// an earlier packet.
void OpenVpnTlsSession::sendReset()
{
    if (m_socket)
        m_socket->write(m_wrap->clientReset(m_session, m_replayId++, netTime()));
}

void OpenVpnTlsSession::onRetransmit()
{
    if (m_phase == Phase::Reset) {
        ++m_result.retransmissions;
        sendReset();
        return;
    }
    if (m_phase != Phase::Tls)
        return;
    // TCP delivers or cuts; only datagrams are sent again.
    if (m_tcp)
        return;
    // Each message keeps its message id and gets a new replay id, and takes along acknowledgements
    // that are due. sendControl() does not change m_unacked, so the iterators stay valid.
    for (auto it = m_unacked.cbegin(); it != m_unacked.cend(); ++it) {
        ++m_result.retransmissions;
        sendControl(it.key(), it.value());
    }
}

void OpenVpnTlsSession::onDeadline()
{
    // This replaces whatever answer handleBytes() had set aside while it went on waiting, such as
    // a bare acknowledgement.
    if (m_phase == Phase::Reset) {
        m_result.resetAnswer.kind = OpenVpnHardReset::Answer::Malformed;
        m_result.resetAnswer.reason = QStringLiteral("no answer within %1 ms").arg(OpenVpnTlsWaits::kResetMs);
        return finish(Failure::Reset, m_result.resetAnswer.reason);
    }
    // The count helps to place the cut: with 0 the server acknowledged all we sent and only its
    // certificate is outstanding, with more some acknowledgement never reached us.
    if (m_phase == Phase::Tls)
        finish(Failure::TlsCut, QStringLiteral("the server's reset came, then no certificate within %1 ms of TLS "
                                               "(%2 control packets of ours unacknowledged)")
                                    .arg(OpenVpnTlsWaits::kTlsMs)
                                    .arg(m_unacked.size()));
}

// Handles errors and closes alike. Once TLS has begun either one ends the session; before that,
// TCP tries again while time allows, and UDP gives up at once.
void OpenVpnTlsSession::onDisconnected()
{
    if (m_phase == Phase::Done || !m_socket)
        return;
    const QString what = m_socket->error() == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed")
                                                                                     : m_socket->errorString();
    if (m_phase == Phase::Tls)
        return finish(
            Failure::TlsCut,
            QStringLiteral("the server's reset came, then the connection was cut once TLS began: %1").arg(what));
    if (m_tcp && m_phase == Phase::Reset) {
        if (m_reconnecting)
            return; // the error and the close of one connection
        // Reconnects only if the new attempt would start before the reset deadline. Were the two
        // waits 1000 and 5000 ms, a cut at 3900 ms would be tried again and one at 4000 ms would
        // not.
        if (m_clock.elapsed() + OpenVpnTlsWaits::kReconnectMs < OpenVpnTlsWaits::kResetMs) {
            m_reconnecting = true;
            // Half a packet from the old connection would put the new stream out of step.
            m_stream.clear();
            // With this as context the call is dropped if the session is destroyed meanwhile.
            QTimer::singleShot(OpenVpnTlsWaits::kReconnectMs, this, [this] {
                m_reconnecting = false;
                // The deadline or cancel() may have ended the session during the pause.
                if (m_phase != Phase::Reset || !m_socket)
                    return;
                // Counted here because onConnected() will send the reset once more.
                ++m_result.retransmissions;
                m_socket->abort();
                m_socket->connectToHost(m_address, m_port);
            });
            return;
        }
    }
    // Over UDP a port-unreachable before the reset is an answer too.
    m_result.resetAnswer.kind = OpenVpnHardReset::Answer::Malformed;
    m_result.resetAnswer.reason = what;
    finish(Failure::Reset, what);
}

void OpenVpnTlsSession::onReadable()
{
    if (!m_socket)
        return;
    if (!m_tcp) {
        // The cast holds because start() makes a QUdpSocket whenever m_tcp is false.
        auto *socket = static_cast<QUdpSocket *>(m_socket.data());
        // The phase is tested each time because a datagram can end the session. One byte more than
        // the limit is read, so that an overlong datagram still shows as too long instead of being
        // cut to an allowed size.
        while (m_phase != Phase::Done && socket->hasPendingDatagrams())
            handleBytes(socket->receiveDatagram(OpenVpnHardReset::kMaxPacketBytes + 1).data());
    } else {
        // Reads only what still fits, which keeps m_stream at or below kMaxStreamBytes; the rest
        // waits in the socket.
        m_stream += m_socket->read(kMaxStreamBytes - m_stream.size());
        handleBytes({});
    }
    // Comes after handleBytes(), because control packets sent there already carry
    // acknowledgements; only those left over need packets of their own.
    if (m_phase == Phase::Tls && !m_pendingAcks.isEmpty())
        sendAcks();
}

// One datagram, or (TCP) whatever whole packets the stream now holds.
void OpenVpnTlsSession::handleBytes(const QByteArray &bytes)
{
    // For TCP this refers to m_stream itself, so the stream must not be trimmed inside the loop;
    // used counts what was consumed. With 100 bytes held and a first packet of 60, used becomes
    // 60, the other 40 read as Incomplete, and they stay at the front for the next arrival.
    const QByteArray &source = m_tcp ? m_stream : bytes;
    qsizetype used = 0;
    while (m_phase != Phase::Done) {
        const QByteArray rest = source.mid(used);
        if (rest.isEmpty())
            break;
        if (m_phase == Phase::Reset) {
            m_result.resetAnswer = m_wrap->parseAnswer(rest, m_session);
            if (m_result.resetAnswer.kind == OpenVpnHardReset::Answer::Incomplete)
                break;
            // A server still busy with an earlier client may first acknowledge
            // our reset (P_ACK_V1) and send its own later; another session's
            // datagram is not an answer to ours. The wait goes on.
            if (!m_tcp
                && (m_result.resetAnswer.kind == OpenVpnHardReset::Answer::NotOurSession
                    || m_result.resetAnswer.kind == OpenVpnHardReset::Answer::OtherOpcode))
                break;
            if (m_result.resetAnswer.kind != OpenVpnHardReset::Answer::ServerReset) {
                finish(Failure::Reset, m_result.resetAnswer.reason);
                break;
            }
            used += m_result.resetAnswer.packetBytes;
            m_serverSession = m_result.resetAnswer.serverSessionId;
            m_pendingAcks.append(0); // the server's reset is its message 0
            // Changes the phase before the loop goes on, so that TCP bytes behind the reset are
            // read as control packets.
            beginTls();
            if (!m_tcp)
                break;
            continue;
        }
        const OpenVpnHardReset::Control control = m_wrap->readControl(rest);
        if (control.kind == OpenVpnHardReset::Control::Incomplete)
            break;
        if (control.kind != OpenVpnHardReset::Control::Packet) {
            // A datagram that is not the server's is dropped, as OpenVPN
            // does; a stream out of step cannot be read further.
            if (m_tcp)
                finish(Failure::TlsFailed, control.reason);
            break;
        }
        used += control.packetBytes;
        // Over TCP a false return means that handlePacket() has already finished the session.
        if (!handlePacket(control) && m_tcp)
            break;
        if (!m_tcp)
            break;
    }
    if (m_tcp)
        m_stream.remove(0, qMin(used, m_stream.size()));
    // Right after the server's reset there is nothing to feed yet, and this call makes OpenSSL
    // write its ClientHello.
    if (m_phase == Phase::Tls)
        pumpTls();
}

// Returns false only for a body that cannot be read. Packets that are merely ignored return true,
// so that a TCP stream is read on past them.
bool OpenVpnTlsSession::handlePacket(const OpenVpnHardReset::Control &control)
{
    if (control.sessionId != m_serverSession || control.keyId != 0)
        return true; // another session's packet: not ours to read
    QString reason;
    const std::optional<OpenVpnReliable::Body> body = OpenVpnReliable::read(control.opcode, control.body, &reason);
    if (!body) {
        if (m_tcp)
            finish(Failure::TlsFailed, QStringLiteral("%1: %2").arg(control.reason, reason));
        return false;
    }
    // Acknowledgements count only if they name our session. An id acknowledged twice is simply no
    // longer in m_unacked.
    if (!body->acks.isEmpty() && body->ackedSessionId == m_session) {
        for (const quint32 id : body->acks)
            m_unacked.remove(id);
    }
    if (control.opcode == OpenVpnHardReset::kServerResetV2) {
        // Our acknowledgement of its reset was lost: say it again.
        if (body->messageId == 0u && !m_pendingAcks.contains(0u))
            m_pendingAcks.append(0);
        return true;
    }
    // A pure acknowledgement has done its work above; only control messages with an id carry TLS
    // bytes.
    if (control.opcode != OpenVpnHardReset::kControlV1 || !body->messageId)
        return true;
    switch (m_reassembly.add(*body->messageId, body->payload)) {
    case OpenVpnReassembly::Take::Accepted:
    case OpenVpnReassembly::Take::Duplicate:
        // A duplicate is acknowledged again, since the server repeats a message when our
        // acknowledgement was lost.
        if (!m_pendingAcks.contains(*body->messageId))
            m_pendingAcks.append(*body->messageId);
        break;
    case OpenVpnReassembly::Take::Beyond:
    // Not stored, so not acknowledged either: an acknowledgement would keep the server from
    // sending the message again.
    case OpenVpnReassembly::Take::Full:
        break;
    }
    return true;
}

// Restarting the deadline gives TLS its full wait, however long the reset took.
void OpenVpnTlsSession::beginTls()
{
    m_phase = Phase::Tls;
    m_deadline.start(OpenVpnTlsWaits::kTlsMs);
    if (!m_tcp)
        m_retransmit.start();
}

void OpenVpnTlsSession::pumpTls()
{
    // Yields only messages without a gap before them; a later one waits in the reassembly until
    // the gap is filled.
    const QByteArray records = m_reassembly.takeInOrder();
    if (!records.isEmpty())
        BIO_write(m_tls->in, records.constData(), int(records.size()));
    // SSL_get_error() also looks at the thread's error queue, so an old entry could turn a plain
    // wait for data into a failure.
    ERR_clear_error();
    const int done = SSL_do_handshake(m_tls->ssl);
    // Looks at the chain before the return value, so a certificate is judged even if the handshake
    // failed after it. A handshake that completes without a chain goes there too and is reported
    // as having no certificate.
    if (m_tls->sawChain || done == 1) {
        judgeChain();
        return;
    }
    const int error = SSL_get_error(m_tls->ssl, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Sends output only while the handshake is still waiting, so what OpenSSL writes after the
        // certificate is never flushed.
        flushTls();
        return;
    }
    // The handshake failed before the certificate: the version, or anything
    // else OpenSSL or the server's alert says.
    Failure failure = Failure::TlsFailed;
    QString text;
    // Drains the whole queue, oldest first: the text comes from the first error, but any entry
    // about the version changes the failure.
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        const int reason = ERR_GET_REASON(e);
        if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION
            || reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_VERSION_TOO_LOW
            || reason == SSL_R_WRONG_SSL_VERSION || reason == SSL_R_UNSUPPORTED_SSL_VERSION)
            failure = Failure::TlsNoCommonVersion;
        if (text.isEmpty()) {
            char buffer[256];
            ERR_error_string_n(e, buffer, sizeof buffer);
            text = QString::fromLatin1(buffer);
        }
    }
    if (text.isEmpty())
        text = QStringLiteral("the TLS handshake failed");
    if (failure == Failure::TlsNoCommonVersion)
        text = QStringLiteral("no TLS version both sides accept: %1").arg(text);
    finish(failure, text);
}

// Whatever OpenSSL wrote goes out as new P_CONTROL_V1 packets.
void OpenVpnTlsSession::flushTls()
{
    // One read fills at most one packet, so longer output is split into several messages with
    // consecutive ids.
    char buffer[kTlsReadChunk];
    for (int got = BIO_read(m_tls->out, buffer, sizeof buffer); got > 0;
         got = BIO_read(m_tls->out, buffer, sizeof buffer)) {
        const quint32 id = m_nextMessageId++;
        // Kept as a copy, because the buffer is used again and onRetransmit() may need the bytes
        // until they are acknowledged.
        m_unacked.insert(id, QByteArray(buffer, got));
        sendControl(id, m_unacked.value(id));
    }
}

// Moves the oldest ids out of the queue, up to the limit for one packet. They are not kept for a
// resend: if the packet is lost, the server repeats its message and handlePacket() queues the id
// again.
void OpenVpnTlsSession::nextAcks(QList<quint32> *taken)
{
    while (!m_pendingAcks.isEmpty() && taken->size() < OpenVpnReliable::kMaxAcks)
        taken->append(m_pendingAcks.takeFirst());
}

void OpenVpnTlsSession::sendControl(quint32 messageId, const QByteArray &payload)
{
    OpenVpnReliable::Body body;
    nextAcks(&body.acks);
    body.ackedSessionId = m_serverSession;
    body.messageId = messageId;
    body.payload = payload;
    m_socket->write(m_wrap->controlPacket(OpenVpnHardReset::kControlV1, m_session, OpenVpnReliable::write(body),
                                          m_replayId++, netTime()));
}

// These packets have no message id, so they are not entered in m_unacked and are not repeated.
// Each round takes up to kMaxAcks ids, until the queue is empty.
void OpenVpnTlsSession::sendAcks()
{
    while (!m_pendingAcks.isEmpty() && m_phase == Phase::Tls) {
        OpenVpnReliable::Body body;
        nextAcks(&body.acks);
        body.ackedSessionId = m_serverSession;
        m_socket->write(m_wrap->controlPacket(OpenVpnHardReset::kAckV1, m_session, OpenVpnReliable::write(body),
                                              m_replayId++, netTime()));
    }
}

// Fills in the chain and version first, so that they are in the result whatever the verdict. The
// checks then run in a fixed order, and the first that fails gives the reason.
void OpenVpnTlsSession::judgeChain()
{
    // Borrowed from ssl, not to be freed. On the client side the server's own certificate comes
    // first, followed by the issuers it sent.
    STACK_OF(X509) *chain = SSL_get_peer_cert_chain(m_tls->ssl);
    for (int i = 0; chain && i < sk_X509_num(chain); ++i)
        m_result.chain.append(certificateOf(sk_X509_value(chain, i)));
    m_result.tlsVersion = QString::fromLatin1(SSL_get_version(m_tls->ssl));
    X509 *leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    if (!leaf)
        return finish(Failure::TlsFailed, QStringLiteral("the server sent no certificate"));
    // A reference into m_result.chain, which must not change while it is in use below.
    const Certificate &cert = m_result.chain.first();
    const QString facts = QStringLiteral("certificate %1 (issuer %2, valid %3 to %4)")
                              .arg(cert.subject, cert.issuer, cert.notBefore.toString(Qt::ISODate),
                                   cert.notAfter.toString(Qt::ISODate));

    // The version first: a client with the profile's tls-version-min (by
    // default 1.2) ends the handshake at the server's hello.
    const QString floor = m_profile.tlsVersionMin().isEmpty() ? QStringLiteral("1.2") : m_profile.tlsVersionMin();
    // The version numbers rise with the version: TLS 1.1 is 0x0302 and 1.2 is 0x0303, so a server
    // choosing 1.1 fails when the profile sets no minimum.
    if (SSL_version(m_tls->ssl) < minVersion(floor))
        return finish(
            Failure::TlsNoCommonVersion,
            QStringLiteral("the server chose %1, below tls-version-min %2; %3").arg(m_result.tlsVersion, floor, facts));

    // The order OpenVPN checks in: the chain with its dates (OpenSSL), then
    // remote-cert-tls, then verify-x509-name. A chain that does not lead to
    // the profile's CA says so before its dates do.
    if (m_result.trustChecked && !m_tls->verifyErrors.isEmpty()) {
        const QList<int> &errors = m_tls->verifyErrors;
        const auto has = [&errors](int code) { return errors.contains(code); };
        // What remains without the two date errors is a fault of trust. A chain that is both
        // expired and self-signed is thus reported as untrusted.
        QList<int> other = errors;
        other.removeAll(X509_V_ERR_CERT_HAS_EXPIRED);
        other.removeAll(X509_V_ERR_CERT_NOT_YET_VALID);
        if (!other.isEmpty())
            return finish(Failure::CertUntrusted,
                          QStringLiteral("%1 does not verify against the profile's CA: %2")
                              .arg(facts, QString::fromLatin1(X509_verify_cert_error_string(other.first()))));
        if (has(X509_V_ERR_CERT_HAS_EXPIRED))
            return finish(Failure::CertExpired, QStringLiteral("%1 has expired").arg(facts));
        // Only this error can be left, since the list was not empty and the other kinds have
        // returned. Expired wins if both dates fail.
        return finish(Failure::CertNotYetValid, QStringLiteral("%1 is not valid yet").arg(facts));
    }
    // The flag must be tested first: for a certificate without the extension OpenSSL returns a
    // usage with all bits set, which would pass as a server.
    if (m_profile.remoteCertTlsServer()
        && !((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) && (X509_get_extended_key_usage(leaf) & XKU_SSL_SERVER)))
        return finish(
            Failure::CertNotServer,
            QStringLiteral("%1 lacks the TLS server key usage that remote-cert-tls server asks for").arg(facts));
    const QString wanted = m_profile.verifyX509Name();
    if (!wanted.isEmpty()) {
        bool match = false;
        // The comparisons are exact and case-sensitive. Subject takes the whole line that
        // nameText() builds; a NamePrefix of "vpn" accepts the common name "vpn1".
        switch (m_profile.verifyX509NameKind()) {
        case OvpnProfile::X509NameKind::Subject:
            match = cert.subject == wanted;
            break;
        case OvpnProfile::X509NameKind::Name:
            match = cert.commonName == wanted;
            break;
        case OvpnProfile::X509NameKind::NamePrefix:
            match = cert.commonName.startsWith(wanted);
            break;
        }
        if (!match)
            return finish(Failure::CertNameMismatch,
                          QStringLiteral("%1 does not match verify-x509-name %2").arg(facts, wanted));
    }
    // None is also the result when no CA was there to check against; trustChecked and the text
    // tell the two apart.
    finish(Failure::None, m_result.trustChecked ? QStringLiteral("%1, verified against the profile's CA").arg(facts)
                                                : QStringLiteral("%1 (the profile has no CA to check it)").arg(facts));
}

// Later calls return at once, so a deadline or a cancel that follows cannot overwrite the result.
void OpenVpnTlsSession::finish(Failure failure, const QString &reason)
{
    if (m_finished)
        return;
    m_finished = true;
    m_phase = Phase::Done;
    m_result.failure = failure;
    m_result.reason = reason;
    // The clock is not running if cancel() comes before start().
    m_result.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_retransmit.stop();
    m_deadline.stop();
    // Nothing more goes out: what OpenSSL wrote after the certificate (our
    // key exchange, an alert) stays unsent.
    if (m_socket) {
        // abort() can raise signals of its own, which should no longer reach this object.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Raised from the event loop because callers such as handleBytes() still use members after
    // finish() returns, and a slot might delete the session. It is not raised if the session is
    // destroyed first.
    QTimer::singleShot(0, this, &OpenVpnTlsSession::finished);
}
