#include "tools/cli/MetricsOutput.h"

#include "common/LocaleFormat.h"

#include <QDir>
#include <QFileInfo>

#include "common/ResultStatus.h"
#include "components/io/AtomicFile.h"
#include "tools/cli/ProbeSamples.h"

namespace commandline {

namespace {

// Seconds as the exposition format takes a float: plain decimal, no locale.
QString seconds(double value)
{
    return LocaleFormat::plainDecimal(value, 6);
}

class Exposition
{
public:
    void family(const char *name, const char *help)
    {
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(QLatin1String(name), QLatin1String(help));
    }
    void sample(const char *name, const QList<std::pair<const char *, QString>> &labels, const QString &value)
    {
        m_text += QLatin1String(name);
        if (!labels.isEmpty()) {
            QStringList parts;
            for (const auto &[label, text] : labels)
                parts.append(QStringLiteral("%1=\"%2\"").arg(QLatin1String(label), metricsLabelValue(text)));
            m_text += u'{' + parts.join(u',') + u'}';
        }
        m_text += u' ' + value + u'\n';
    }
    QByteArray bytes() const { return m_text.toUtf8(); }

private:
    QString m_text;
};

QList<std::pair<const char *, QString>> probeLabels(const ProbeSample &s)
{
    QList<std::pair<const char *, QString>> labels{{"kind", s.kind},
                                                   {"target", s.target},
                                                   {"port", s.port > 0 ? QString::number(s.port) : QString()},
                                                   {"via",
                                                    s.viaProxy ? QStringLiteral("proxy") : QStringLiteral("direct")}};
    // The IPv6 lines' series stand apart from their IPv4 twins'; IPv4's keep
    // the labels they always had.
    if (!s.family.isEmpty())
        labels.append({"family", s.family});
    return labels;
}

} // namespace

QString metricsLabelValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QByteArray metricsText(const RunRecord &record, double endedAtSeconds)
{
    const QList<ProbeSample> samples = probeSamples(record.lines);
    Exposition e;
    e.family("vpncheckup_probe_success", "Whether the probe passed (1) or failed (0) in the last run.");
    for (const ProbeSample &s : samples)
        e.sample("vpncheckup_probe_success", probeLabels(s), s.passed ? QStringLiteral("1") : QStringLiteral("0"));

    e.family("vpncheckup_probe_duration_seconds", "Time from the probe's first packet to its outcome.");
    for (const ProbeSample &s : samples) {
        if (s.elapsedMs >= 0)
            e.sample("vpncheckup_probe_duration_seconds", probeLabels(s), seconds(s.elapsedMs / 1000.0));
    }

    e.family("vpncheckup_probe_reason", "The reason code of the probe's outcome (1 for the one that holds).");
    for (const ProbeSample &s : samples) {
        if (s.reason.isEmpty())
            continue;
        auto labels = probeLabels(s);
        labels.append({"reason", s.reason});
        e.sample("vpncheckup_probe_reason", labels, QStringLiteral("1"));
    }

    e.family("vpncheckup_verdict", "Whether the checkup rated the connection as possible (1) or not (0).");
    // The verdict lines come in the order of the rows they rate; where both
    // families were probed, a passed one names the family the client uses.
    QStringList families;
    for (const ResultLine &line : record.lines) {
        if (line.why.kind == u"verdict")
            families << line.why.family;
    }
    for (qsizetype row = 0; row < record.summary.size(); ++row) {
        const ResultStatus status = record.summary[row].status;
        if (status == ResultStatus::None)
            continue;
        QList<std::pair<const char *, QString>> labels{{"verdict", verdictName(int(row))}};
        const QString family = families.isEmpty() ? QString() : families.takeFirst();
        if (!family.isEmpty())
            labels.append({"family", family});
        e.sample("vpncheckup_verdict", labels,
                 status == ResultStatus::Passed ? QStringLiteral("1") : QStringLiteral("0"));
    }

    e.family("vpncheckup_run_duration_seconds", "How long the last checkup took.");
    e.sample("vpncheckup_run_duration_seconds", {}, seconds(record.durationMs / 1000.0));
    e.family("vpncheckup_last_run_timestamp_seconds", "When the last checkup ended, in seconds since the epoch.");
    e.sample("vpncheckup_last_run_timestamp_seconds", {}, seconds(endedAtSeconds));
    e.family("vpncheckup_build_info", "The version of vpncheckup-cli that ran the checkup.");
    e.sample("vpncheckup_build_info", {{"version", QStringLiteral(VPNCHECKUP_VERSION)}}, QStringLiteral("1"));

    // Only runs whose gateway TLS step got the server's certificate have
    // the family; the time is the certificate's own notAfter.
    bool certFamily = false;
    for (const ResultLine &line : record.lines) {
        const ServerCertificate *cert = line.why.tls ? line.why.tls->server() : nullptr;
        if (line.status == ResultStatus::Notice || !cert || !cert->notAfter.isValid())
            continue;
        if (!certFamily) {
            e.family("vpncheckup_gateway_cert_expiry_timestamp_seconds",
                     "When the OpenVPN gateway's server certificate ends (notAfter), in seconds since the epoch.");
            certFamily = true;
        }
        ProbeSample s;
        s.kind = line.why.kind;
        s.target = line.why.target;
        s.port = line.why.port;
        e.sample("vpncheckup_gateway_cert_expiry_timestamp_seconds", probeLabels(s),
                 QString::number(cert->notAfter.toSecsSinceEpoch()));
    }

    // Only runs with the packet-size lines have the family at all.
    bool sizesFamily = false;
    for (const ResultLine &line : record.lines) {
        const LineOutcome &why = line.why;
        if (why.kind != u"size" || (why.sizeThere <= 0 && why.sizeBack <= 0))
            continue;
        if (!sizesFamily) {
            e.family("vpncheckup_path_mtu_bytes",
                     "The largest IP packet, headers included, that passed to the check server and back.");
            sizesFamily = true;
        }
        const QString port = QString::number(why.port);
        for (const auto &[direction, size] : {std::pair{"there", why.sizeThere}, std::pair{"back", why.sizeBack}}) {
            if (size <= 0)
                continue;
            // IPv6's samples apart from IPv4's, as the probes' are.
            QList<std::pair<const char *, QString>> labels{{"port", port}, {"direction", QLatin1String(direction)}};
            if (!why.family.isEmpty())
                labels.append({"family", why.family});
            e.sample("vpncheckup_path_mtu_bytes", labels, QString::number(size));
        }
    }
    return e.bytes();
}

bool writeMetricsFile(const QString &dir, const QByteArray &text, QString *error)
{
    if (!QFileInfo(dir).isDir()) {
        *error = QStringLiteral("--textfile: \"%1\" is not a directory").arg(dir);
        return false;
    }
    const QString path = QDir(dir).filePath(QLatin1String(kMetricsFileName));
    // The temporary file's name does not end in .prom, so the collector never
    // reads it; it is renamed over the target within the folder, so a link
    // planted at the name is replaced, never written through. The exporter
    // runs as another user: the file is world-readable whatever the umask.
    QString reason;
    if (!AtomicFile::write(path, text, AtomicFile::Mode::Readable644, &reason)) {
        *error = QStringLiteral("--textfile: cannot write \"%1\": %2").arg(path, reason);
        return false;
    }
    return true;
}

} // namespace commandline
