#include "tests/support/TestNetwork.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <unistd.h>

// The program as an operator meets it: options, start-up failures, signals.
class TestCheckServerProcess : public QObject
{
    Q_OBJECT

private slots:
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QByteArray>("stderrHas");

        QTest::addRow("help") << QStringList{"--help"} << 0 << QByteArray("--udp-ports <LIST>") << QByteArray();
        QTest::addRow("version") << QStringList{"--version"} << 0 << QByteArray("vpncheckup-checkserver 1.1.3\n")
                                 << QByteArray();
        QTest::addRow("version, -V") << QStringList{"-V"} << 0 << QByteArray("vpncheckup-checkserver 1.1.3\n")
                                     << QByteArray();
        QTest::addRow("version, -v") << QStringList{"-v"} << 0 << QByteArray("vpncheckup-checkserver 1.1.3\n")
                                     << QByteArray();
        QTest::addRow("help names -V") << QStringList{"-h"} << 0 << QByteArray("-V, -v, --version") << QByteArray();
        QTest::addRow("help names --log-probes")
            << QStringList{"--help"} << 0 << QByteArray("--log-probes") << QByteArray();
        QTest::addRow("UDP list not numbers") << QStringList{"--udp-ports", "80,dns"} << 2 << QByteArray()
                                              << QByteArray("--udp-ports: \"dns\" is not a port number");
        QTest::addRow("connection time-out zero") << QStringList{"--connection-timeout", "0"} << 2 << QByteArray()
                                                  << QByteArray("--connection-timeout: \"0\" is not a number from 1");
        QTest::addRow("help names the connection time-out")
            << QStringList{"--help"} << 0 << QByteArray("--connection-timeout <SECONDS>") << QByteArray();
        QTest::addRow("TCP port too high") << QStringList{"--tcp-ports", "70000"} << 2 << QByteArray()
                                           << QByteArray("--tcp-ports: \"70000\" is not a port number");
        QTest::addRow("both lists empty")
            << QStringList{"--udp-ports", "", "--tcp-ports", ""} << 2 << QByteArray() << QByteArray("no port to serve");
        QTest::addRow("bind to a name") << QStringList{"--bind", "localhost"} << 2 << QByteArray()
                                        << QByteArray("--bind: \"localhost\" is not an IP address");
        QTest::addRow("idle time-out zero") << QStringList{"--idle-timeout", "0"} << 2 << QByteArray()
                                            << QByteArray("--idle-timeout: \"0\" is not a number from 1");
        QTest::addRow("connection cap not a number")
            << QStringList{"--max-connections", "many"} << 2 << QByteArray() << QByteArray("--max-connections");
        QTest::addRow("unknown option") << QStringList{"--port", "80"} << 2 << QByteArray()
                                        << QByteArray("Unknown option 'port'");
        QTest::addRow("stray argument") << QStringList{"80"} << 2 << QByteArray()
                                        << QByteArray("unexpected argument \"80\"");
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stdoutHas);
        QFETCH(QByteArray, stderrHas);
        QByteArray out, err;
        QCOMPARE(vccsRunToEnd(arguments, &out, &err), exitCode);
        QVERIFY2(out.contains(stdoutHas), out.constData());
        QVERIFY2(err.contains(stderrHas), err.constData());
        // Qt's own options mean nothing to an operator of this server.
        QVERIFY2(!out.contains("--help-all"), out.constData());
    }

    // --log-probes: one line per probe on stdout, for the journal:
    // "TIME SOURCE:PORT PROTO LOCALPORT answered|limited".
    void logProbes()
    {
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "0", "--udp-burst", "1",
                               "--udp-rate", "1", "--log-probes"}),
                 server.log().constData());
        const quint16 udpPort = server.udpPorts().value(0);
        const quint16 tcpPort = server.tcpPorts().value(0);

        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
        QSignalSpy answered(&udp, &QUdpSocket::readyRead);
        udp.writeDatagram("PING?\r\n", QHostAddress::LocalHost, udpPort);
        QVERIFY(answered.wait(2000));
        udp.writeDatagram("PING?\r\n", QHostAddress::LocalHost, udpPort);              // over the burst of one
        udp.writeDatagram("hello, no request here", QHostAddress::LocalHost, udpPort); // no probe at all

        QTcpSocket tcp;
        tcp.connectToHost(QHostAddress::LocalHost, tcpPort);
        QVERIFY(tcp.waitForConnected(2000));
        tcp.write("PING?\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(tcp.bytesAvailable() >= 7 || tcp.waitForReadyRead(100), 2000);

        const QString udpSource = QStringLiteral("127.0.0.1:%1").arg(udp.localPort());
        const QString tcpSource = QStringLiteral("127.0.0.1:%1").arg(tcp.localPort());
        QStringList lines;
        QTRY_VERIFY_WITH_TIMEOUT(
            (lines = QString::fromUtf8(server.output()).split(u'\n', Qt::SkipEmptyParts)).size() >= 3, 2000);
        QCOMPARE(lines.size(), 3);
        static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
        for (const QString &line : lines)
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(lines[0].section(u' ', 1), QStringLiteral("%1 udp %2 answered").arg(udpSource).arg(udpPort));
        QCOMPARE(lines[1].section(u' ', 1), QStringLiteral("%1 udp %2 limited").arg(udpSource).arg(udpPort));
        QCOMPARE(lines[2].section(u' ', 1), QStringLiteral("%1 tcp %2 answered").arg(tcpSource).arg(tcpPort));
        // Without the option stdout stays empty (the "without" case is every
        // other test here); the journal's stderr lines stay as they were.
        QVERIFY(!server.log().contains(" answered"));
        QVERIFY(server.stop());
    }

    // Refused datagrams of one reason get one line per interval, not one
    // each: a flood must not flood the journal. The first is logged as
    // above; the rest are counted, and the count comes at the interval's end
    // (rolled over here with --log-interval 1) or when the server stops (the
    // default minute, not waited for).
    void refusedLoggedOncePerInterval_data()
    {
        QTest::addColumn<QStringList>("interval");
        QTest::addColumn<bool>("rollover"); // the count comes before the stop
        QTest::addRow("default minute, count at the stop") << QStringList() << false;
        QTest::addRow("1 s, count at the interval's end") << QStringList{"--log-interval", "1"} << true;
    }

    void refusedLoggedOncePerInterval()
    {
        QFETCH(QStringList, interval);
        QFETCH(bool, rollover);
        constexpr int kDatagrams = 200;
        VccsServer server;
        QVERIFY2(server.start(QStringList{"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "", "--udp-burst",
                                          "1", "--udp-rate", "1", "--log-probes"}
                              + interval),
                 server.log().constData());
        const quint16 port = server.udpPorts().value(0);
        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
        for (int i = 0; i < kDatagrams; ++i)
            QCOMPARE(udp.writeDatagram("PING?\r\n", QHostAddress::LocalHost, port), qint64(7));
        // A marker from another source, answered once every datagram before
        // it on the port was handled.
        QUdpSocket marker;
        QVERIFY(marker.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QSignalSpy markerAnswered(&marker, &QUdpSocket::readyRead);
        marker.writeDatagram("PING?\r\n", QHostAddress::LocalHost, port);
        QVERIFY(markerAnswered.wait(5000));
        const QString source = QStringLiteral("127.0.0.1:%1 udp %2 ").arg(udp.localPort()).arg(port);
        static const QRegularExpression summary(
            QStringLiteral("^\\S+ \\* udp \\* limited (\\d+) more since \\S+ \\(rate limit\\)$"));
        const auto lines = [&server] { return QString::fromUtf8(server.output()).split(u'\n', Qt::SkipEmptyParts); };
        const auto counted = [&] {
            int n = 0;
            for (const QString &line : lines())
                if (const QRegularExpressionMatch m = summary.match(line); m.hasMatch())
                    n += m.captured(1).toInt();
            return n;
        };
        if (rollover) {
            // Every datagram is accounted for: answered, logged or counted.
            QTRY_VERIFY_WITH_TIMEOUT(counted() > 0, 10000);
        } else {
            // Nothing counted yet within the minute; the stop writes it.
            QTRY_VERIFY_WITH_TIMEOUT(lines().join(u'\n').contains(source + QStringLiteral("limited")), 5000);
            QCOMPARE(counted(), 0);
            QVERIFY(server.stop());
        }
        int answered = 0;
        int limited = 0;
        for (const QString &line : lines()) {
            answered += line.section(u' ', 1).startsWith(source + QStringLiteral("answered")) ? 1 : 0;
            limited += line.section(u' ', 1).startsWith(source + QStringLiteral("limited")) ? 1 : 0;
        }
        const int total = answered + limited + counted();
        const QString all = lines().join(u'\n');
        QVERIFY2(limited == 1, qPrintable(all));
        QVERIFY2(lines().size() <= answered + 3, qPrintable(all));
        if (rollover)
            QTRY_COMPARE_WITH_TIMEOUT(answered + limited + counted(), kDatagrams, 5000);
        else
            QVERIFY2(total == kDatagrams, qPrintable(all));
        if (server.running())
            QVERIFY(server.stop());
    }

    // A port that is taken ends the start with a line naming it and exit
    // status 1; the ports bound before it are released.
    void portInUse_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addRow("udp") << true;
        QTest::addRow("tcp") << false;
    }

    void portInUse()
    {
        QFETCH(bool, udp);
        QUdpSocket takenUdp;
        QTcpServer takenTcp;
        quint16 port = 0;
        if (udp) {
            QVERIFY(takenUdp.bind(QHostAddress::LocalHost, 0));
            port = takenUdp.localPort();
        } else {
            QVERIFY(takenTcp.listen(QHostAddress::LocalHost, 0));
            port = takenTcp.serverPort();
        }
        const QString list = QStringLiteral("0,%1").arg(port);
        QByteArray out, err;
        const int rc = vccsRunToEnd({"--bind", "127.0.0.1", "--udp-ports", udp ? list : QString(), "--tcp-ports",
                                     udp ? QString() : list},
                                    &out, &err);
        QCOMPARE(rc, 1);
        const QByteArray expected = QStringLiteral("error: cannot bind %1 127.0.0.1:%2: ")
                                        .arg(udp ? QStringLiteral("udp") : QStringLiteral("tcp"))
                                        .arg(port)
                                        .toUtf8();
        QVERIFY2(err.contains(expected), err.constData());
        QVERIFY2(!err.contains(" started: "), err.constData());
    }

    // Ports below 1024 need privilege: as an unprivileged user the default
    // ports cannot be bound, and the operator is told which one failed. In a
    // namespace of its own with the kernel's default limit, so the case runs
    // the same where the host lets anyone bind low ports (containers often do).
    void privilegedPortWithoutPrivilege()
    {
        if (!TestNetwork::isRoot())
            VC_REQUIRE_SKIP("needs root to switch to an unprivileged user");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            VC_REQUIRE_SKIP("setpriv (util-linux) is missing");
        TestNetwork net(QStringLiteral("vccs"));
        const QString ns = net.addNamespace(QStringLiteral("lowport"));
        QVERIFY2(!ns.isEmpty(), qPrintable(net.lastError()));
        QVERIFY2(net.setSysctl(ns, QStringLiteral("net.ipv4.ip_unprivileged_port_start"), QStringLiteral("1024")),
                 qPrintable(net.lastError()));
        QByteArray out, err;
        const int rc = vccsRunToEnd({"--bind", "127.0.0.1", "--udp-ports", "", "--tcp-ports", "443"}, &out, &err,
                                    {"ip", "netns", "exec", ns, setpriv, "--reuid=65534", "--regid=65534",
                                     "--clear-groups"});
        QCOMPARE(rc, 1);
        QVERIFY2(err.contains("error: cannot bind tcp 127.0.0.1:443: "), err.constData());
    }

    // SIGTERM and SIGINT stop the server cleanly: exit status 0, a stop
    // line, and its ports free again.
    void stopOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("line");
        QTest::addRow("SIGTERM") << int(SIGTERM) << QByteArray("stopping on SIGTERM");
        QTest::addRow("SIGINT") << int(SIGINT) << QByteArray("stopping on SIGINT");
    }

    void stopOnSignal()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, line);
        VccsServer server;
        QVERIFY2(server.start({"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "0"}),
                 server.log().constData());
        const quint16 udp = server.udpPorts().value(0);
        const quint16 tcp = server.tcpPorts().value(0);
        QVERIFY(server.stop(signal));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        const QByteArray log = server.log();
        QVERIFY2(log.contains(line), log.constData());
        QVERIFY2(log.trimmed().endsWith(": stopped"), log.constData());

        QUdpSocket udpAgain;
        QVERIFY(udpAgain.bind(QHostAddress::LocalHost, udp, QAbstractSocket::DontShareAddress));
        QTcpServer tcpAgain;
        QVERIFY(tcpAgain.listen(QHostAddress::LocalHost, tcp));
    }

    // systemd socket activation, with systemd's own tool for it: the
    // sockets it passes are served (one stream, one datagram, chained as
    // the tool passes earlier descriptors on) and no port is bound.
    void socketActivation()
    {
        const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
        if (activate.isEmpty())
            QSKIP("systemd-socket-activate is not installed (package systemd)");
        // Free ports: bound, then released for the tool.
        quint16 tcpPort = 0;
        quint16 udpPort = 0;
        {
            QTcpServer tcp;
            QUdpSocket udp;
            QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
            QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
            tcpPort = tcp.serverPort();
            udpPort = udp.localPort();
        }
        QProcess server;
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(activate, {"-l", QStringLiteral("127.0.0.1:%1").arg(tcpPort), "--", activate, "--datagram", "-l",
                                QStringLiteral("127.0.0.1:%1").arg(udpPort), "--", VccsServer::program(), "--tcp-ports",
                                "0", "--udp-ports", "0"});
        QVERIFY(server.waitForStarted(5000));
        auto stop = qScopeGuard([&server] {
            ::kill(pid_t(server.processId()), SIGTERM);
            if (!server.waitForFinished(5000))
                server.kill();
        });
        // The tool binds, then starts the program at the first sign of
        // traffic; the inner one binds the datagram socket before that.
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardError()).contains("Listening on"), 5000);
        QTcpSocket tcp;
        tcp.connectToHost(QHostAddress::LocalHost, tcpPort);
        QVERIFY(tcp.waitForConnected(2000));
        tcp.write("PING?\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(tcp.bytesAvailable() >= 7 || tcp.waitForReadyRead(100), true, 5000);
        QCOMPARE(tcp.read(7), QByteArray("PONG!\r\n"));

        QUdpSocket udp;
        QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
        udp.writeDatagram("PING?\r\n", QHostAddress::LocalHost, udpPort);
        QVERIFY(udp.hasPendingDatagrams() || udp.waitForReadyRead(2000));
        QCOMPARE(udp.receiveDatagram().data(), QByteArray("PONG!\r\n"));

        QTRY_VERIFY_WITH_TIMEOUT((log += server.readAllStandardError()).contains("started:"), 5000);
        QVERIFY2(log.contains("started: 1 UDP and 1 TCP ports passed by systemd"), log.constData());
        QVERIFY2(log.contains(QStringLiteral("listening on udp 127.0.0.1:%1\n").arg(udpPort).toLatin1()),
                 log.constData());
        QVERIFY2(log.contains(QStringLiteral("listening on tcp 127.0.0.1:%1\n").arg(tcpPort).toLatin1()),
                 log.constData());
        QCOMPARE(log.count("listening on"), 2); // the port options are not bound besides
    }
};

QTEST_GUILESS_MAIN(TestCheckServerProcess)
#include "tst_checkserver_process.moc"
