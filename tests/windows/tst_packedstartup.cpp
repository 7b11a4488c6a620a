// The Windows zip as a technician unpacks it: the window's start-up and the
// command line, with only the plug-ins the zip carries. Qt loads its image
// format, platform and style plug-ins at run time from folders beside the
// program, so no import table names them; a build where Qt's own plug-in
// folder is reachable lends them to a zip that lacks them. This program is
// copied into the unpacked folder and run there, in a Wine prefix that has
// no drive onto this machine's file system (tools/windows/zip-test.sh).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPluginLoader>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include "app/PlatformOptions.h"
#include "app/TForm_Main.h"
#include "tests/support/MainWindowControls.h"
#include "ui/ErrorBox.h"

namespace {

// Settings that keep everything on loopback: nothing leaves the machine.
const QByteArray kLoopbackIni = "[GENERAL]\r\n"
                                "vservername_ip=127.0.0.1\r\n"
                                "vservername=127.0.0.1\r\n"
                                "vovpnserverip=127.0.0.1\r\n"
                                "vovpnservername=127.0.0.1\r\n"
                                "ApplicationName=Testportal\r\n";

// The folders of the plug-in kinds the programs load.
const char *const kPluginKinds[] = {"imageformats", "platforms", "styles"};

QString programDir()
{
    return QCoreApplication::applicationDirPath();
}

// logo.png beside the program, where the window looks for it.
QString logoPath()
{
    return programDir() + QStringLiteral("/logo.png");
}

} // namespace

class TestPackedStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void pluginLoads_data();
    void pluginLoads();
    void windowLogo_data();
    void windowLogo();
    void nativeStyle();
    void ntpHostAtStart_data();
    void ntpHostAtStart();
    void commandLineStarts_data();
    void commandLineStarts();

private:
    QTemporaryDir m_dir;
    QString m_ini;
    QStringList m_errors;
};

void TestPackedStartup::initTestCase()
{
    QVERIFY2(QFileInfo::exists(programDir() + QStringLiteral("/vpncheckup.exe")),
             qPrintable(QStringLiteral("not run from the unpacked zip: no vpncheckup.exe in ") + programDir()));
    // Only the zip's own folders may offer plug-ins; any other folder Qt
    // searches would hide a plug-in the zip lacks.
    const QStringList paths = QCoreApplication::libraryPaths();
    for (const QString &path : paths) {
        if (QDir(path) == QDir(programDir()))
            continue;
        for (const char *kind : kPluginKinds) {
            const QString folder = path + u'/' + QLatin1String(kind);
            QVERIFY2(!QDir(folder).exists(), qPrintable(QStringLiteral("Qt finds plug-ins outside the zip, in %1 "
                                                                       "(searched: %2)")
                                                            .arg(folder, paths.join(QStringLiteral(", ")))));
        }
    }

    QFile::remove(logoPath());
    QVERIFY(m_dir.isValid());
    m_ini = m_dir.filePath(QStringLiteral("vpncheckup.INI"));
    QFile ini(m_ini);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(kLoopbackIni);
    ini.close();
    TForm_Main::setIniPathOverride(m_ini);
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
}

void TestPackedStartup::cleanup()
{
    QFile::remove(logoPath());
    m_errors.clear();
}

void TestPackedStartup::pluginLoads_data()
{
    QTest::addColumn<QString>("file");
    int found = 0;
    for (const char *kind : kPluginKinds) {
        QDirIterator it(programDir() + u'/' + QLatin1String(kind), {QStringLiteral("*.dll")}, QDir::Files);
        while (it.hasNext()) {
            const QString file = it.next();
            QTest::addRow("%s", qPrintable(QDir(programDir()).relativeFilePath(file))) << file;
            ++found;
        }
    }
    if (found == 0)
        QTest::addRow("no plug-in folder beside the program") << QString();
}

// Every packed plug-in is one Qt accepts and whose DLLs the zip carries.
void TestPackedStartup::pluginLoads()
{
    QFETCH(QString, file);
    QVERIFY(!file.isEmpty());
    QPluginLoader loader(file);
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));
}

void TestPackedStartup::windowLogo_data()
{
    QTest::addColumn<QByteArray>("logoPng");
    QTest::addColumn<QSize>("size");
    // resources/logo.jpg, compiled in: JPEG needs imageformats/qjpeg.dll.
    QTest::addRow("built-in logo.jpg") << QByteArray() << QSize(204, 48);
    QImage picture(64, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    QTest::addRow("logo.png beside the program") << png << QSize(64, 20);
}

void TestPackedStartup::windowLogo()
{
    QFETCH(QByteArray, logoPng);
    QFETCH(QSize, size);
    if (!logoPng.isEmpty()) {
        QFile file(logoPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(logoPng);
    }
    TForm_Main window;
    QLabel *const logo = MainWindowControls(window).Image1;
    QVERIFY2(!logo->pixmap().isNull(),
             qPrintable(QStringLiteral("no logo; image formats Qt reads here: ")
                        + QString::fromLatin1(QImageReader::supportedImageFormats().join(", "))));
    QCOMPARE(logo->pixmap().size(), size);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
}

// The window's native look: the style plug-in the windows platform picks.
void TestPackedStartup::nativeStyle()
{
    QVERIFY2(QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive),
             qPrintable(QStyleFactory::keys().join(QStringLiteral(", "))));
}

void TestPackedStartup::ntpHostAtStart_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("host");
    QTest::addRow("vntphost in the INI") << kLoopbackIni + "vntphost=ntp.bench.test\r\n"
                                         << QStringLiteral("ntp.bench.test");
    QTest::addRow("INI without vntphost") << kLoopbackIni << QStringLiteral("pool.ntp.org");
    QTest::addRow("no INI") << QByteArray() << QStringLiteral("pool.ntp.org");
}

// The NTP host field at start-up, with vpncheckup.INI beside the program or
// without it: the field holds the host, and the host is drawn. On the
// windows platform the window is shown and what reached the screen is
// looked at; elsewhere the field's own rendering.
void TestPackedStartup::ntpHostAtStart()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, host);
    const QString path = programDir() + QStringLiteral("/vpncheckup.INI");
    QFile::remove(path);
    if (!ini.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }
    TForm_Main::setIniPathOverride(path);
    const auto restore = qScopeGuard([this, path] {
        QFile::remove(path);
        TForm_Main::setIniPathOverride(m_ini);
    });

    TForm_Main window;
    QLineEdit *const field = MainWindowControls(window).Edt_NTPHost;
    QCOMPARE(field->text(), host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The field as drawn, with its host and empty: the two must differ.
    const auto drawn = [&window, field] {
        QTest::qWait(200);
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            return field->grab().toImage();
        const QPoint at = field->mapTo(&window, QPoint(0, 0));
        return window.screen()->grabWindow(window.winId(), at.x(), at.y(), field->width(), field->height()).toImage();
    };
    const QImage withHost = drawn();
    field->setText(QString());
    const QImage empty = drawn();
    field->setText(host);
    QVERIFY(!withHost.isNull());
    if (withHost == empty) {
        withHost.save(QDir(m_dir.path()).filePath(QStringLiteral("ntp-host-field.png")));
        QFAIL(qPrintable(QStringLiteral("the NTP host field holds \"%1\" but draws nothing (%2 platform)")
                             .arg(host, QGuiApplication::platformName())));
    }
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
}

void TestPackedStartup::commandLineStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addRow("--version") << QStringList{QStringLiteral("--version")} << QStringLiteral("vpncheckup-cli ");
    // A report needs Qt Gui on the offscreen platform, which starts before
    // the dry run prints the settings and ends without sending anything.
    QTest::addRow("--report starts the offscreen platform")
        << QStringList{QStringLiteral("--dry-run"), QStringLiteral("--report"), QStringLiteral("report.rtf")}
        << QStringLiteral("NTP host      127.0.0.1");
}

void TestPackedStartup::commandLineStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QProcess cli;
    cli.setWorkingDirectory(m_dir.path());
    cli.start(programDir() + QStringLiteral("/vpncheckup-cli.exe"),
              QStringList{QStringLiteral("--ini"), QDir::toNativeSeparators(m_ini), QStringLiteral("--ntp-host"),
                          QStringLiteral("127.0.0.1")}
                  + arguments);
    QVERIFY2(cli.waitForFinished(60000), qPrintable(cli.errorString()));
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1\n%2%3").arg(cli.exitCode()).arg(out, err)));
    QVERIFY2(out.contains(output), qPrintable(out + err));
}

// As the window program starts: the platform's options are chosen before
// the application exists.
int main(int argc, char *argv[])
{
    PlatformOptions::chooseFontEngine(argc, argv);
    QApplication app(argc, argv);
    TestPackedStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_packedstartup.moc"
