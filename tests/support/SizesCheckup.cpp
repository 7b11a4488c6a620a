#include "tests/support/SizesCheckup.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

QList<QJsonObject> runSizesCheckup(TestNetwork &net, const QString &cli, const QString &srv, const QByteArray &ini,
                                   const QStringList &serverBinds, const QStringList &arguments)
{
    QTemporaryDir dir;
    const QString iniPath = dir.filePath(QStringLiteral("sizes.INI"));
    QFile file(iniPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size()) {
        QTest::qFail("cannot write the INI", __FILE__, __LINE__);
        return {};
    }
    file.close();

    const QString program = QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/checkserver/vpncheckup-checkserver");
    QList<qint64> servers;
    QList<QByteArray> lastPorts;
    const auto stopServers = [&] {
        for (const qint64 pid : std::as_const(servers))
            net.stop(pid);
    };
    for (const QString &bind : serverBinds) {
        const qint64 pid = net.start(srv, bind.isEmpty() ? QStringList{program}
                                                         : QStringList{program, QStringLiteral("--bind"), bind});
        if (pid <= 0) {
            stopServers();
            QTest::qFail("the check server did not start", __FILE__, __LINE__);
            return {};
        }
        servers.append(pid);
        // Listening once its last UDP port is bound.
        const QString address = bind.contains(u':') ? u'[' + bind + u']' : bind;
        lastPorts.append((address + QStringLiteral(":4500")).toLatin1());
    }
    const auto listening = [&lastPorts](const QByteArray &sockets) {
        return std::all_of(lastPorts.cbegin(), lastPorts.cend(),
                           [&sockets](const QByteArray &port) { return sockets.contains(port); });
    };
    QDeadlineTimer ready(5000);
    QByteArray sockets;
    while (!ready.hasExpired() && !listening(sockets)) {
        net.exec(srv, {QStringLiteral("ss"), QStringLiteral("-uln")}, &sockets);
        if (!listening(sockets))
            QTest::qWait(50);
    }
    if (!listening(sockets)) {
        stopServers();
        QTest::qFail("the check server does not listen", __FILE__, __LINE__);
        return {};
    }

    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    const QStringList command = QStringList{QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/cli/vpncheckup-cli"),
                                            QStringLiteral("--ini"),
                                            iniPath,
                                            QStringLiteral("--ntp-host"),
                                            QStringLiteral("127.0.0.1"),
                                            QStringLiteral("--fast"),
                                            QStringLiteral("--sizes"),
                                            QStringLiteral("--json")}
                                + arguments;
    const int exit = net.exec(cli, command, &output, 90000);
    qInfo("the run took %lld ms", clock.elapsed());
    stopServers();
    if (exit < 0) {
        QTest::qFail(qPrintable(net.lastError()), __FILE__, __LINE__);
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(output.mid(output.indexOf('{')));
    QList<QJsonObject> lines;
    for (const QJsonValue &line : document.object()[QLatin1String("lines")].toArray())
        lines.append(line.toObject());
    if (lines.isEmpty())
        QTest::qFail(output.constData(), __FILE__, __LINE__);
    for (const QJsonObject &line : std::as_const(lines)) {
        const QString text = line[QLatin1String("text")].toString();
        if (text.contains(QLatin1String("UDP packet")) || text.contains(QLatin1String("UDP fragments"))
            || text.contains(QLatin1String("(IP fragments)")))
            qInfo("%s | %s | %s", qPrintable(line[QLatin1String("status")].toString()), qPrintable(text),
                  qPrintable(line[QLatin1String("detail")].toString()));
    }
    return lines;
}
