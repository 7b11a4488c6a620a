// The proxy password in the command line's hands: the driver takes it, the
// caller's copy is overwritten at once, and the driver's own copy when it
// goes. Overwritten means the bytes in the heap, not a fresh buffer of
// zeros beside them: a QString shares its buffer with its copies.
#include <QFile>
#include <QTest>

#include "common/ServerSettings.h"
#include "tests/support/HeapHolds.h"
#include "tools/cli/CheckupDriver.h"
#include "tools/cli/CliOptions.h"

class TestCliDriver : public QObject
{
    Q_OBJECT
private slots:
    void passwordWiped();
};

void TestCliDriver::passwordWiped()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the heap scan needs the system allocator");
#endif
    // UTF-16 as QString holds it, built on the stack.
    char16_t secret[] = u"Kq7-driver-wipe-9Xz2";
    const size_t secretBytes = sizeof secret - sizeof(char16_t);

    commandline::CliOptions options;
    options.useProxy = true;
    options.proxyHost = QStringLiteral("127.0.0.1");
    options.proxyPort = QStringLiteral("3128");
    options.hasProxyUser = true;
    options.proxyUser = QStringLiteral("alice");
    options.hasNtpHost = true;
    options.ntpHost = QStringLiteral("127.0.0.1");
    ServerSettings settings;

    QString password = QString::fromUtf16(secret, qsizetype(secretBytes / sizeof(char16_t)));
    QVERIFY(heapHolds(reinterpret_cast<const char *>(secret), secretBytes));
    {
        auto driver = std::make_unique<commandline::CheckupDriver>(settings, options, password);
        QVERIFY(password.isEmpty());
        // The driver's own copy, and nothing else.
        QVERIFY(heapHolds(reinterpret_cast<const char *>(secret), secretBytes));
    }
    QVERIFY2(!heapHolds(reinterpret_cast<const char *>(secret), secretBytes),
             "a copy of the password is still in the heap");
}

QTEST_GUILESS_MAIN(TestCliDriver)
#include "tst_cli_driver.moc"
