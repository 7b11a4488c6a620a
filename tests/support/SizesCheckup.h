#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "tests/support/TestNetwork.h"

// The packet-size mode end to end: check servers started in `srv` (one per
// bind address; an empty address: the server's own default), awaited until
// their last UDP port listens, then vpncheckup-cli --fast --sizes --json in
// `cli` with the INI text and the arguments (--all-ports: the full
// checkup).
// Returns the run's JSON lines (the size and fragment lines also logged),
// after stopping the servers; empty after a QTest failure. Needs
// VPNCHECKUP_BINARY_DIR.
QList<QJsonObject> runSizesCheckup(TestNetwork &net, const QString &cli, const QString &srv, const QByteArray &ini,
                                   const QStringList &serverBinds, const QStringList &arguments);
