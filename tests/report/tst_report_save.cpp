#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include "common/ReportText.h"
#include "report/ReportSaveDialog.h"
#include "report/TForm_Report.h"
#include "tests/support/TestRequirements.h"
#include "ui/ErrorBox.h"

namespace {

// This thread's processor time: on a machine shared with other builds the
// wall clock mostly measures the others.
qint64 cpuNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets or clears the immutable flag: the one way to make a file read-only
// for root, whom permission bits do not stop.
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// What a fault row leaves behind: undone by the destructor, also when a check fails.
struct FaultSetup
{
    QString mountPoint;
    QString immutableFile;
    QString readOnlyFile;

    ~FaultSetup()
    {
        if (!immutableFile.isEmpty())
            setImmutable(immutableFile, false);
        if (!readOnlyFile.isEmpty())
            QFile::setPermissions(readOnlyFile, QFile::ReadOwner | QFile::WriteOwner);
        if (!mountPoint.isEmpty())
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
};

QStringList listing(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QList<ReportText::Row> manyRows(int count, int textLength)
{
    QList<ReportText::Row> rows;
    rows.reserve(count);
    const QString filler = QStringLiteral("Port 443 reachable via proxy \u00fcber Stra\u00dfe \u0416 \u4e2d {x}\\ ");
    for (int i = 0; i < count; ++i) {
        QString text = QStringLiteral("%1 ").arg(i);
        while (text.size() < textLength)
            text += filler;
        text.truncate(textLength);
        rows.append({ResultStatus(i % 4), text});
    }
    return rows;
}

} // namespace

class TestReportSave : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void faultLeavesFileAndWindow_data();
    void faultLeavesFileAndWindow();
    void largeReportBuildsAndSaves_data();
    void largeReportBuildsAndSaves();

private:
    TForm_Report *m_form = nullptr;
    QStringList m_errors;
};

void TestReportSave::init()
{
    m_errors.clear();
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
    m_form = new TForm_Report;
    m_form->setQuestion([](const QString &) { return true; });
}

void TestReportSave::cleanup()
{
    delete m_form;
    m_form = nullptr;
    ErrorBox::setHandler({});
}

void TestReportSave::faultLeavesFileAndWindow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("errorText"); // empty: any text, as long as it names the file

    QTest::addRow("missing directory") << QStringLiteral("missing") << systemText(ENOENT);
    QTest::addRow("read-only file") << QStringLiteral("readonly") << QString();
    QTest::addRow("full disk") << QStringLiteral("full") << systemText(ENOSPC);
}

void TestReportSave::faultLeavesFileAndWindow()
{
    QFETCH(QString, fault);
    QFETCH(QString, errorText);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    FaultSetup setup;
    QString dir = temp.path();
    QString target = dir + QStringLiteral("/report.rtf");
    const QByteArray before = "{\\rtf1 the report saved last week}";

    QStringList lines = ReportText::build({{ResultStatus::Passed, QStringLiteral("Server is reachable (3 ms)")}}, {},
                                          QDateTime(QDate(2026, 12, 15), QTime(9, 0)), QLocale::c());
    if (fault == QStringLiteral("missing")) {
        target = dir + QStringLiteral("/missing/report.rtf");
    } else if (fault == QStringLiteral("readonly")) {
        QVERIFY(writeFile(target, before));
        if (isRoot()) {
            if (!setImmutable(target, true))
                QSKIP("the file system here cannot make a file immutable");
            setup.immutableFile = target;
        } else {
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            setup.readOnlyFile = target;
        }
    } else if (fault == QStringLiteral("full")) {
        if (!isRoot())
            VC_REQUIRE_SKIP("mounting a small file system needs root");
        dir = temp.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(dir));
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=64k") != 0) {
            if (errno == EPERM)
                VC_REQUIRE_SKIP("mounting needs CAP_SYS_ADMIN, which this root lacks");
            QFAIL(std::strerror(errno));
        }
        setup.mountPoint = dir;
        target = dir + QStringLiteral("/report.rtf");
        QVERIFY(writeFile(target, before));
        // Far more than 64 KiB of RTF.
        lines = ReportText::build(manyRows(2000, 80), {}, QDateTime(QDate(2026, 12, 15), QTime(9, 0)), QLocale::c());
    }

    m_form->setReportLines(lines);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    const QString textBefore = m_form->Report()->toPlainText();
    const QStringList filesBefore = listing(QFileInfo(target).path());

    // The user types the full path into the dialog's name box.
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        auto *nameBox = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameBox);
        nameBox->setText(target);
        dialog.accept();
    });
    m_form->BtnSaveClick();

    QCOMPARE(m_errors.size(), 1);
    if (errorText.isEmpty())
        QVERIFY2(m_errors.first().contains(target), qPrintable(m_errors.first()));
    else
        QCOMPARE(m_errors.first(), errorText);
    QCOMPARE(listing(QFileInfo(target).path()), filesBefore); // no partial or temporary file
    if (filesBefore.contains(QStringLiteral("report.rtf")))
        QCOMPARE(readAll(target), before);
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_form->Report()->toPlainText(), textBefore);
    QCOMPARE(m_form->lastFileName(), target); // offered again, to be corrected

    // Another name works at once.
    m_errors.clear();
    const QString other = temp.filePath(QStringLiteral("other.rtf"));
    QVERIFY(m_form->saveReport(other));
    QVERIFY(m_errors.isEmpty());
    QVERIFY(readAll(other).startsWith("{\\rtf1"));
}

void TestReportSave::largeReportBuildsAndSaves_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("textLength");
    QTest::addColumn<int>("budgetMs"); // far above the goal: catches runaway growth, not noise

    QTest::addRow("10,000 rows") << 10000 << 60 << 2000;
    QTest::addRow("very long texts") << 20 << 100000 << 2000;
}

void TestReportSave::largeReportBuildsAndSaves()
{
    QFETCH(int, rows);
    QFETCH(int, textLength);
    QFETCH(int, budgetMs);

    const QList<ReportText::Row> input = manyRows(rows, textLength);
    ReportText::Proxy proxy;
    proxy.used = true;

    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStart = cpuNs();
    const QStringList lines = ReportText::build(input, proxy, QDateTime(QDate(2026, 12, 15), QTime(9, 0)),
                                                QLocale::c());
    m_form->setReportLines(lines);
    const qint64 buildNs = timer.nsecsElapsed();
    const qint64 buildCpuNs = cpuNs() - cpuStart;

    timer.restart();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QApplication::processEvents();
    const qint64 showNs = timer.nsecsElapsed();

    QTemporaryDir temp;
    const QString target = temp.filePath(QStringLiteral("large.rtf"));
    timer.restart();
    const qint64 saveCpuStart = cpuNs();
    QVERIFY(m_form->saveReport(target));
    const qint64 saveNs = timer.nsecsElapsed();
    const qint64 saveCpuNs = cpuNs() - saveCpuStart;

    const QByteArray rtf = readAll(target);
    qInfo("%d rows of %d characters: build %.1f ms (cpu %.1f), first show %.1f ms, RTF save %.1f ms (cpu %.1f), "
          "%lld bytes",
          rows, textLength, buildNs / 1e6, buildCpuNs / 1e6, showNs / 1e6, saveNs / 1e6, saveCpuNs / 1e6,
          qlonglong(rtf.size()));

    QCOMPARE(m_form->Report()->document()->blockCount(), 10 + 2 * rows + 5);
    QCOMPARE(int(rtf.count("\\par\n")), 10 + 2 * rows + 5);
    QVERIFY(rtf.endsWith("Password: **********\\par\n}\n"));
    // Runaway growth shows in the processor time; the wall time of a save
    // also holds the disk's flush, which a loaded machine stretches (2.2 s
    // for 0.35 s of work seen under the sanitizer suite).
    QVERIFY2(buildCpuNs / 1000000 < budgetMs, "building the report");
    QVERIFY2(saveCpuNs / 1000000 < budgetMs, "saving the report");
}

QTEST_MAIN(TestReportSave)
#include "tst_report_save.moc"
