// The INI reader's encodings: UTF-16 as Windows editors save "Unicode" is
// read; what cannot be decoded is refused with a reason, never taken for an
// empty file whose defaults would then be probed.
#include "components/io/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The two non-ASCII letters test the decoding: U+00E4 fits in one byte of UTF-16, while the euro
// sign U+20AC fills both, so a swapped byte order or a dropped high byte changes the title that
// decode() compares.
const QString kText = QString::fromUtf8(
    "[GENERAL]\r\nvservername=check.vccl.test\r\nApplicationName=Port\xC3\xA4l \xE2\x82\xAC\r\n");

QByteArray utf16(const QString &text, bool littleEndian, bool mark)
{
    QByteArray out;
    if (mark)
        out += littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xff);
        // U+20AC gives high 0x20 and low 0xAC, written AC 20 in little-endian order and 20 AC in
        // big-endian. The length 1 is passed because one byte of an ASCII letter is NUL, which
        // would end a C string at once.
        out += littleEndian ? QByteArray{&low, 1} + QByteArray{&high, 1} : QByteArray{&high, 1} + QByteArray{&low, 1};
    }
    return out;
}

} // namespace

class TestIniFileEncoding : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void utf16FileOnDisk();
};

void TestIniFileEncoding::decode_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("error"); // empty: valid and read

    QTest::addRow("UTF-16 LE with mark") << utf16(kText, true, true) << QString();
    QTest::addRow("UTF-16 BE with mark") << utf16(kText, false, true) << QString();
    QTest::addRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + kText.toUtf8() << QString();
    QTest::addRow("UTF-8 without mark") << kText.toUtf8() << QString();

    QTest::addRow("UTF-16 LE without mark")
        << utf16(kText, true, false) << "the settings file looks like UTF-16 without a byte-order mark";
    QTest::addRow("UTF-16 BE without mark")
        << utf16(kText, false, false) << "the settings file looks like UTF-16 without a byte-order mark";
    QTest::addRow("UTF-16 LE, odd number of bytes")
        << utf16(kText, true, true) + 'x' << "the settings file is not valid UTF-16";
    // The four bytes are the units D800 and 0041 in little-endian order: a high surrogate followed
    // by the letter A instead of a low one. The length is given since the first byte is NUL.
    QTest::addRow("UTF-16 LE, lone surrogate")
        << utf16(kText, true, true) + QByteArray("\x00\xD8\x41\x00", 4) << "the settings file is not valid UTF-16";
    // FF FE 00 00 also begins with the UTF-16 LE mark, so a reader that looks at two bytes only
    // would take this for UTF-16 starting with a NUL.
    QTest::addRow("UTF-32 LE with mark") << QByteArray("\xFF\xFE\x00\x00[\x00\x00\x00", 8)
                                         << "the settings file is in UTF-32";
}

void TestIniFileEncoding::decode()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, error);

    const IniFile ini = IniFile::fromBytes(contents);
    QCOMPARE(ini.isValid(), error.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(ini.error().isEmpty());
        QCOMPARE(ini.ReadString("GENERAL", "vservername", "<default>"), QStringLiteral("check.vccl.test"));
        QCOMPARE(ini.ReadString("general", "APPLICATIONNAME", "<default>"),
                 QString::fromUtf8("Port\xC3\xA4l \xE2\x82\xAC"));
    } else {
        QVERIFY2(ini.error().startsWith(error), qPrintable(ini.error()));
        // A refused file still answers with the caller's default, just as a missing key does, so
        // only isValid() tells the two apart.
        QCOMPARE(ini.ReadString("GENERAL", "vservername", "<default>"), QStringLiteral("<default>"));
    }
}

// Saved by an editor as "Unicode", read through the path the program uses.
void TestIniFileEncoding::utf16FileOnDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("vpncheckup.INI"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(utf16(kText, true, true));
    // Closing flushes QFile's buffer; the reader opens the file by its path and could otherwise
    // find it empty.
    file.close();
    const IniFile ini(file.fileName());
    QVERIFY2(ini.isValid(), qPrintable(ini.error()));
    QCOMPARE(ini.ReadString("GENERAL", "vservername", "<default>"), QStringLiteral("check.vccl.test"));

    const IniFile missing(dir.filePath("none.INI"));
    QVERIFY(missing.isValid()); // a missing file gives the defaults, as it always did
}

QTEST_GUILESS_MAIN(TestIniFileEncoding)
#include "tst_inifile_encoding.moc"
