// The socket layer's error numbers: what Winsock says is handed on as the
// errno constant of the same meaning, so the reasons read alike on Linux and
// Windows; each constant has its name and a description.
#include "components/net/SystemSockets.h"

#include <QTest>

class TstSystemSockets : public QObject
{
    Q_OBJECT
private slots:
    void namesAndTexts_data();
    void namesAndTexts();
    void winsockNumbersBecomeErrnoConstants_data();
    void winsockNumbersBecomeErrnoConstants();
    void lastErrorRoundTrip_data();
    void lastErrorRoundTrip();
    void refusedConnectReportsRefusal();
};

void TstSystemSockets::namesAndTexts_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("name");
    // The numbers the reasons name: firewall, refusal, no route, time-out.
    QTest::addRow("EPERM") << EPERM << "EPERM";
    QTest::addRow("EACCES") << EACCES << "EACCES";
    QTest::addRow("ECONNREFUSED") << ECONNREFUSED << "ECONNREFUSED";
    QTest::addRow("ECONNRESET") << ECONNRESET << "ECONNRESET";
    QTest::addRow("ENETUNREACH") << ENETUNREACH << "ENETUNREACH";
    QTest::addRow("EHOSTUNREACH") << EHOSTUNREACH << "EHOSTUNREACH";
    QTest::addRow("EHOSTDOWN") << EHOSTDOWN << "EHOSTDOWN";
    QTest::addRow("ETIMEDOUT") << ETIMEDOUT << "ETIMEDOUT";
    QTest::addRow("a number without a name") << 99999 << "errno 99999";
}

void TstSystemSockets::namesAndTexts()
{
    QFETCH(int, error);
    QFETCH(QString, name);
    QCOMPARE(netio::sys::errorName(error), name);
    QVERIFY(!netio::sys::errorText(error).trimmed().isEmpty());
}

void TstSystemSockets::winsockNumbersBecomeErrnoConstants_data()
{
    QTest::addColumn<int>("wsa");
    QTest::addColumn<int>("expected");
#ifdef Q_OS_WIN
    QTest::addRow("WSAECONNREFUSED") << WSAECONNREFUSED << ECONNREFUSED;
    QTest::addRow("WSAECONNRESET") << WSAECONNRESET << ECONNRESET;
    QTest::addRow("WSAETIMEDOUT") << WSAETIMEDOUT << ETIMEDOUT;
    QTest::addRow("WSAEWOULDBLOCK") << WSAEWOULDBLOCK << EWOULDBLOCK;
    QTest::addRow("WSAEACCES") << WSAEACCES << EACCES;
    QTest::addRow("WSAENETUNREACH") << WSAENETUNREACH << ENETUNREACH;
    QTest::addRow("WSAEHOSTUNREACH") << WSAEHOSTUNREACH << EHOSTUNREACH;
    QTest::addRow("WSAEHOSTDOWN") << WSAEHOSTDOWN << EHOSTDOWN;
    QTest::addRow("a resolver number stays") << WSAHOST_NOT_FOUND << WSAHOST_NOT_FOUND;
#else
    // Linux's numbers are errno values already.
    QTest::addRow("ECONNREFUSED") << ECONNREFUSED << ECONNREFUSED;
    QTest::addRow("10061 stays") << 10061 << 10061;
#endif
}

void TstSystemSockets::winsockNumbersBecomeErrnoConstants()
{
    QFETCH(int, wsa);
    QFETCH(int, expected);
    QCOMPARE(netio::sys::fromWsaError(wsa), expected);
}

void TstSystemSockets::lastErrorRoundTrip_data()
{
    QTest::addColumn<int>("error");
    QTest::addRow("ECONNREFUSED") << ECONNREFUSED;
    QTest::addRow("EWOULDBLOCK") << EWOULDBLOCK;
    QTest::addRow("EINVAL") << EINVAL;
}

void TstSystemSockets::lastErrorRoundTrip()
{
    QFETCH(int, error);
    netio::sys::setLastError(error);
    QCOMPARE(netio::sys::lastError(), error);
}

void TstSystemSockets::refusedConnectReportsRefusal()
{
    // A blocking connect to a port where nothing listens on loopback: the
    // system's answer comes through lastError() as ECONNREFUSED on both.
    const netio::sys::Socket listener = netio::sys::openSocket(AF_INET, SOCK_STREAM, 0, false);
    QVERIFY(listener != netio::sys::kNoSocket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    // Bound, never listening: a SYN to it is answered with a reset.
    const netio::sys::Socket client = netio::sys::openSocket(AF_INET, SOCK_STREAM, 0, false);
    QVERIFY(client != netio::sys::kNoSocket);
    const int rc = ::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = rc == 0 ? 0 : netio::sys::lastError();
    netio::sys::closeSocket(client);
    netio::sys::closeSocket(listener);
    QCOMPARE(rc, -1);
    QCOMPARE(netio::sys::errorName(error), QStringLiteral("ECONNREFUSED"));
}

QTEST_GUILESS_MAIN(TstSystemSockets)
#include "tst_systemsockets.moc"
