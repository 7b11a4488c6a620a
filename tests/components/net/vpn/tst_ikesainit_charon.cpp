// Our IKE_SA_INIT request against strongSwan's charon in a test namespace,
// on UDP 500 and on 4500 with the non-ESP marker: a proposal set it shares
// brings the IKE_SA_INIT response, one it does not share NO_PROPOSAL_CHOSEN,
// a responder that wants the other Diffie-Hellman group INVALID_KE_PAYLOAD
// (and the retry with that group its response), a responder under cookie
// protection a COOKIE (and the retry echoing it the response). Needs root.
#include "codec/IkeSaInit.h"
#include "tests/support/StrongSwanResponder.h"
#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kAnswerWaitMs = 4000;
const QString kShared = QStringLiteral("127.0.0.2");
const QString kForeign = QStringLiteral("127.0.0.3");
const QString kWantsEcp = QStringLiteral("127.0.0.4");

using Kind = IkeSaInit::Answer::Kind;

} // namespace

class TestIkeSaInitCharon : public QObject
{
    Q_OBJECT

private:
    TestNetwork *m_network = nullptr;
    StrongSwanResponder *m_responder = nullptr;
    QString m_ns;

    // A socket of ours inside the namespace, bound to 127.0.0.1.
    bool openSocket(QUdpSocket &socket)
    {
        const int fd = TestNetwork::openSocketIn(m_ns, AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || !socket.setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
            ::close(fd);
            return false;
        }
        return true;
    }

    // Sends `request` (built for the real endpoints) and judges the answer;
    // Kind::NotOurs with reason "silence" when none came within the wait.
    IkeSaInit::Answer exchange(QUdpSocket &socket, const IkeSaInit &ike, const QString &address, quint16 port,
                               const QByteArray &cookie = QByteArray())
    {
        const bool marker = port == 4500;
        const IkeSaInit::Endpoints endpoints{QHostAddress(QHostAddress::LocalHost).toIPv4Address(), socket.localPort(),
                                             QHostAddress(address).toIPv4Address(), port};
        const QByteArray request = ike.request(endpoints, marker, cookie);
        IkeSaInit::Answer silence;
        silence.kind = Kind::NotOurs;
        silence.reason = QStringLiteral("silence");
        if (socket.writeDatagram(request, QHostAddress(address), port) != request.size())
            return silence;
        QSignalSpy ready(&socket, &QUdpSocket::readyRead);
        if (!socket.hasPendingDatagrams() && !ready.wait(kAnswerWaitMs))
            return silence;
        const QNetworkDatagram datagram = socket.receiveDatagram(IkeSaInit::kMaxMessageBytes + 8);
        // Only the peer that was asked.
        if (datagram.senderAddress() != QHostAddress(address) || datagram.senderPort() != port)
            return silence;
        return IkeSaInit::parseAnswer(datagram.data(), ike.spi(), marker);
    }

private slots:
    void initTestCase()
    {
        if (!TestNetwork::isRoot())
            VC_REQUIRE_SKIP("network namespaces and charon need root");
        if (!StrongSwanResponder::available())
            VC_REQUIRE_SKIP("strongSwan's charon and swanctl are not installed");
        m_network = new TestNetwork(QStringLiteral("vcgw"));
        m_ns = m_network->addNamespace(QStringLiteral("ike"));
        QVERIFY2(!m_ns.isEmpty(), qPrintable(m_network->lastError()));
        m_responder = new StrongSwanResponder(*m_network);
        QVERIFY2(m_responder->start(m_ns, {{kShared, QStringLiteral("aes128-sha256-modp2048")},
                                           {kForeign, QStringLiteral("aes192-sha384-modp3072")},
                                           {kWantsEcp, QStringLiteral("aes256-sha256-ecp256")}}),
                 qPrintable(m_responder->lastError()));
    }

    void cleanupTestCase()
    {
        delete m_responder;
        delete m_network;
    }

    void answer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("chosen");

        const int modp = int(IkeSaInit::DhGroup::Modp2048);
        const int ecp = int(IkeSaInit::DhGroup::Ecp256);
        QTest::addRow("500, shared proposal, MODP 2048") << kShared << 500 << modp << int(Kind::SaInitResponse)
                                                         << "AES-CBC-128/PRF-HMAC-SHA2-256/HMAC-SHA2-256-128/MODP-2048";
        QTest::addRow("4500 with marker, shared proposal")
            << kShared << 4500 << modp << int(Kind::SaInitResponse)
            << "AES-CBC-128/PRF-HMAC-SHA2-256/HMAC-SHA2-256-128/MODP-2048";
        QTest::addRow("500, no proposal in common")
            << kForeign << 500 << modp << int(Kind::NoProposalChosen) << QString();
        QTest::addRow("4500, no proposal in common")
            << kForeign << 4500 << ecp << int(Kind::NoProposalChosen) << QString();
        QTest::addRow("500, ECP 256 wanted and offered") << kWantsEcp << 500 << ecp << int(Kind::SaInitResponse)
                                                         << "AES-CBC-256/PRF-HMAC-SHA2-256/HMAC-SHA2-256-128/ECP-256";
    }

    void answer()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(int, group);
        QFETCH(int, kind);
        QFETCH(QString, chosen);
        QUdpSocket socket;
        QVERIFY(openSocket(socket));
        const IkeSaInit ike{IkeSaInit::DhGroup(group)};
        QVERIFY2(ike.isValid(), qPrintable(ike.error()));
        const IkeSaInit::Answer answer = exchange(socket, ike, address, quint16(port));
        QVERIFY2(answer.kind == Kind(kind), qPrintable(answer.reason + u'\n' + m_responder->log().right(1500)));
        QCOMPARE(answer.chosen, chosen);
        if (answer.kind == Kind::SaInitResponse) {
            QVERIFY(answer.responderSpi != 0);
            QCOMPARE(answer.group, quint16(group));
        } else {
            // RFC 7296 2.6: an error notify to IKE_SA_INIT carries no responder SPI.
            QCOMPARE(answer.responderSpi, quint64(0));
            QCOMPARE(answer.notifyType, IkeSaInit::kNoProposalChosen);
        }
    }

    // The gateway takes our proposal but wants its KE in another group: it
    // says which, and one retry with that group completes the exchange.
    void invalidKeThenRetry()
    {
        QUdpSocket socket;
        QVERIFY(openSocket(socket));
        const IkeSaInit first(IkeSaInit::DhGroup::Modp2048);
        const IkeSaInit::Answer asked = exchange(socket, first, kWantsEcp, 500);
        QVERIFY2(asked.kind == Kind::InvalidKe, qPrintable(asked.reason));
        QCOMPARE(asked.notifyType, IkeSaInit::kInvalidKePayload);
        QCOMPARE(asked.group, quint16(IkeSaInit::DhGroup::Ecp256));
        QVERIFY(IkeSaInit::isSupportedGroup(asked.group));

        const IkeSaInit retry{IkeSaInit::DhGroup(asked.group)};
        const IkeSaInit::Answer answer = exchange(socket, retry, kWantsEcp, 500);
        QVERIFY2(answer.kind == Kind::SaInitResponse, qPrintable(answer.reason));
        QCOMPARE(answer.group, asked.group);
    }

    // The same on the NAT-T port: both messages travel behind the marker.
    void invalidKeOn4500()
    {
        QUdpSocket socket;
        QVERIFY(openSocket(socket));
        const IkeSaInit first(IkeSaInit::DhGroup::Modp2048);
        const IkeSaInit::Answer asked = exchange(socket, first, kWantsEcp, 4500);
        QVERIFY2(asked.kind == Kind::InvalidKe, qPrintable(asked.reason));
        QCOMPARE(asked.group, quint16(IkeSaInit::DhGroup::Ecp256));
    }

    // Without the marker a request to 4500 is an ESP packet to charon, which
    // drops it: silence, never a false answer.
    void port4500WithoutMarkerIsSilent()
    {
        QUdpSocket socket;
        QVERIFY(openSocket(socket));
        const IkeSaInit ike(IkeSaInit::DhGroup::Modp2048);
        const IkeSaInit::Endpoints endpoints{QHostAddress(QHostAddress::LocalHost).toIPv4Address(), socket.localPort(),
                                             QHostAddress(kShared).toIPv4Address(), 4500};
        const QByteArray request = ike.request(endpoints, false);
        QCOMPARE(socket.writeDatagram(request, QHostAddress(kShared), 4500), request.size());
        QSignalSpy ready(&socket, &QUdpSocket::readyRead);
        QVERIFY(!ready.wait(kAnswerWaitMs));
    }

    // charon under load asks for a cookie (here: from the first half-open SA
    // on); the retry with the same SPI, nonce and KE and the COOKIE first is
    // answered.
    void cookieThenRetry()
    {
        TestNetwork network(QStringLiteral("vcgc"));
        const QString ns = network.addNamespace(QStringLiteral("cookie"));
        QVERIFY2(!ns.isEmpty(), qPrintable(network.lastError()));
        StrongSwanResponder responder(network);
        QVERIFY2(responder.start(ns, {{kShared, QStringLiteral("aes128-sha256-modp2048")}}, 1),
                 qPrintable(responder.lastError()));
        const QString saved = m_ns;
        m_ns = ns;
        const auto restore = qScopeGuard([&] { m_ns = saved; });

        QUdpSocket socket;
        QVERIFY(openSocket(socket));
        // The first request makes one half-open SA; the second meets the threshold.
        const IkeSaInit opener(IkeSaInit::DhGroup::Modp2048);
        QCOMPARE(exchange(socket, opener, kShared, 500).kind, Kind::SaInitResponse);
        const IkeSaInit ike(IkeSaInit::DhGroup::Modp2048);
        const IkeSaInit::Answer asked = exchange(socket, ike, kShared, 500);
        QVERIFY2(asked.kind == Kind::Cookie, qPrintable(asked.reason + u'\n' + responder.log().right(1500)));
        QVERIFY(!asked.cookie.isEmpty() && asked.cookie.size() <= IkeSaInit::kMaxCookieBytes);
        const IkeSaInit::Answer answer = exchange(socket, ike, kShared, 500, asked.cookie);
        QVERIFY2(answer.kind == Kind::SaInitResponse, qPrintable(answer.reason + u'\n' + responder.log().right(1500)));
    }
};

QTEST_GUILESS_MAIN(TestIkeSaInitCharon)
#include "tst_ikesainit_charon.moc"
