// The .ovpn reader: the fields a probe needs, OpenVPN's config syntax, every
// other directive only noted, malformed profiles and key files refused with
// a reason, files read only from where the profile says and never past the
// size cap.
#include "codec/OpenVpnHardReset.h"
#include "codec/OvpnProfile.h"
#include "components/io/OvpnProfileFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray keyText()
{
    QByteArray text = "-----BEGIN OpenVPN Static key V1-----\n";
    for (int line = 0; line < 16; ++line) {
        for (int i = 0; i < 16; ++i)
            text += QByteArray::number(line * 16 + i, 16).rightJustified(2, '0');
        text += '\n';
    }
    return text + "-----END OpenVPN Static key V1-----\n";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

using Proto = OvpnProfile::Protocol;
using Mode = OvpnProfile::KeyMode;
using Dir = OpenVpnStaticKey::Direction;

} // namespace

class TestOvpnProfile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("proto");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("keyFile");

        const int udp = int(Proto::Udp);
        const int tcp = int(Proto::Tcp);
        const int none = int(Mode::None);
        const int auth = int(Mode::TlsAuth);
        const int crypt = int(Mode::TlsCrypt);
        const int bi = int(Dir::Bidirectional);
        const int inv = int(Dir::Inverse);
        const int norm = int(Dir::Normal);
        const QString sha1 = QStringLiteral("SHA1");

        QTest::addRow("remote only: udp 1194") << QByteArray("remote vpn.example.net\n") << "vpn.example.net" << 1194
                                               << udp << none << bi << sha1 << QString();
        QTest::addRow("no remote") << QByteArray("client\n") << QString() << 1194 << udp << none << bi << sha1
                                   << QString();
        QTest::addRow("remote with port and protocol") << QByteArray("remote 192.0.2.20 443 tcp\n") << "192.0.2.20"
                                                       << 443 << tcp << none << bi << sha1 << QString();
        QTest::addRow("proto and port lines") << QByteArray("proto tcp-client\nport 8443\nremote gw\n") << "gw" << 8443
                                              << tcp << none << bi << sha1 << QString();
        QTest::addRow("remote's port and protocol win") << QByteArray("proto tcp\nport 1000\nremote gw 2000 udp6\n")
                                                        << "gw" << 2000 << udp << none << bi << sha1 << QString();
        QTest::addRow("rport") << QByteArray("remote gw\nrport 1195\n") << "gw" << 1195 << udp << none << bi << sha1
                               << QString();
        QTest::addRow("the first of several remotes") << QByteArray("remote first 1194 udp\nremote second 443 tcp\n")
                                                      << "first" << 1194 << udp << none << bi << sha1 << QString();
        QTest::addRow("quotes, comments, CRLF, BOM")
            << QByteArray("\xEF\xBB\xBF# profile\r\n; old\r\nremote \"gw.example.net\" '1195' # main\r\n")
            << "gw.example.net" << 1195 << udp << none << bi << sha1 << QString();
        QTest::addRow("options written as on the command line")
            << QByteArray("--remote gw 1196\n--proto udp4\n") << "gw" << 1196 << udp << none << bi << sha1 << QString();
        QTest::addRow("IPv6 remote") << QByteArray("remote 2001:db8::20 1194 udp6\n") << "2001:db8::20" << 1194 << udp
                                     << none << bi << sha1 << QString();
        QTest::addRow("connection blocks: the first one's remote")
            << QByteArray("proto udp\nport 1194\n<connection>\nremote gw-tcp 443\nproto tcp-client\n</connection>\n"
                          "<connection>\nremote gw-udp 1194 udp\n</connection>\n")
            << "gw-tcp" << 443 << tcp << none << bi << sha1 << QString();
        QTest::addRow("connection block takes the global protocol")
            << QByteArray("<connection>\nremote gw\n</connection>\nproto tcp\nport 8443\n") << "gw" << 8443 << tcp
            << none << bi << sha1 << QString();
        QTest::addRow("remote line before a connection block")
            << QByteArray("remote first 1195\n<connection>\nremote second 443 tcp\n</connection>\n") << "first" << 1195
            << udp << none << bi << sha1 << QString();
        QTest::addRow("tls-auth file with direction 1")
            << QByteArray("remote gw\ntls-auth ta.key 1\n") << "gw" << 1194 << udp << auth << inv << sha1 << "ta.key";
        QTest::addRow("tls-auth file without direction")
            << QByteArray("remote gw\ntls-auth \"keys/my ta.key\"\n") << "gw" << 1194 << udp << auth << bi << sha1
            << "keys/my ta.key";
        QTest::addRow("key-direction line") << QByteArray("key-direction 1\ntls-auth ta.key\nauth SHA256\n")
                                            << QString() << 1194 << udp << auth << inv << "SHA256"
                                            << "ta.key";
        QTest::addRow("direction 0 then key-direction 1")
            << QByteArray("tls-auth ta.key 0\nkey-direction 1\n") << QString() << 1194 << udp << auth << inv << sha1
            << "ta.key";
        QTest::addRow("tls-auth direction 0") << QByteArray("tls-auth /etc/openvpn/ta.key 0\n") << QString() << 1194
                                              << udp << auth << norm << sha1 << "/etc/openvpn/ta.key";
        QTest::addRow("tls-crypt file") << QByteArray("remote gw\ntls-crypt tc.key\n") << "gw" << 1194 << udp << crypt
                                        << bi << sha1 << "tc.key";
        QTest::addRow("inline tls-auth") << QByteArray("remote gw\nkey-direction 1\n<tls-auth>\n" + keyText()
                                                       + "</tls-auth>\n")
                                         << "gw" << 1194 << udp << auth << inv << sha1 << QString();
        QTest::addRow("inline tls-auth named by [inline]")
            << QByteArray("tls-auth [inline] 1\n<tls-auth>\n" + keyText() + "</tls-auth>\n") << QString() << 1194 << udp
            << auth << inv << sha1 << QString();
        QTest::addRow("inline tls-crypt with comments in the block")
            << QByteArray("<tls-crypt>\n#\n# 2048 bit OpenVPN static key\n#\n" + keyText() + "</tls-crypt>\n")
            << QString() << 1194 << udp << crypt << bi << sha1 << QString();
        QTest::addRow("inline block after a key file: the block wins")
            << QByteArray("tls-auth ta.key 1\n<tls-auth>\n" + keyText() + "</tls-auth>\n") << QString() << 1194 << udp
            << auth << inv << sha1 << QString();
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, proto);
        QFETCH(int, mode);
        QFETCH(int, direction);
        QFETCH(QString, digest);
        QFETCH(QString, keyFile);
        const OvpnProfile profile = OvpnProfile::parse(text);
        QVERIFY2(profile.isValid(), qPrintable(profile.error()));
        QCOMPARE(profile.remoteHost(), host);
        QCOMPARE(int(profile.port()), port);
        QCOMPARE(int(profile.protocol()), proto);
        QCOMPARE(int(profile.keyMode()), mode);
        QCOMPARE(int(profile.keyDirection()), direction);
        QCOMPARE(profile.digest(), digest);
        QCOMPARE(profile.keyFile(), keyFile);
        // An inline key is read at once; a key file only by OvpnProfileFile::read().
        QCOMPARE(profile.key().has_value(), mode != int(Mode::None) && keyFile.isEmpty());
        QCOMPARE(profile.keyInline(), mode != int(Mode::None) && keyFile.isEmpty());
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");

        QTest::addRow("remote without host") << QByteArray("remote\n") << "line 1 (remote)";
        QTest::addRow("remote with a port too large") << QByteArray("remote gw 70000\n") << "1 to 65535";
        QTest::addRow("remote with port 0") << QByteArray("remote gw 0\n") << "1 to 65535";
        QTest::addRow("remote with a protocol OpenVPN lacks")
            << QByteArray("remote gw 1194 sctp\n") << "client protocol";
        QTest::addRow("remote with four arguments") << QByteArray("remote gw 1194 udp extra\n") << "line 1 (remote)";
        QTest::addRow("server protocol") << QByteArray("proto tcp-server\n") << "client protocol";
        QTest::addRow("port not a number") << QByteArray("remote gw\nport https\n") << "line 2 (port)";
        QTest::addRow("ca without a file") << QByteArray("ca\n") << "one CA file";
        QTest::addRow("verify-x509-name of an unknown type")
            << QByteArray("verify-x509-name vpn cn\n") << "subject, name and name-prefix";
        QTest::addRow("remote-cert-tls of nothing") << QByteArray("remote-cert-tls\n") << "server or client";
        QTest::addRow("tls-version-min 2.0") << QByteArray("tls-version-min 2.0\n") << "1.3";
        QTest::addRow("tls-version-min with a stray word")
            << QByteArray("tls-version-min 1.2 always\n") << "or-highest";
        QTest::addRow("tls-auth without a file") << QByteArray("tls-auth\n") << "expected a key file";
        QTest::addRow("tls-auth direction 2") << QByteArray("tls-auth ta.key 2\n") << "neither 0 nor 1";
        QTest::addRow("tls-crypt with a direction") << QByteArray("tls-crypt tc.key 1\n") << "expected a key file";
        QTest::addRow("key-direction bidirectional")
            << QByteArray("key-direction bidirectional\n") << "neither 0 nor 1";
        QTest::addRow("auth with two words") << QByteArray("auth SHA256 SHA1\n") << "one digest name";
        QTest::addRow("tls-auth and tls-crypt")
            << QByteArray("tls-auth ta.key 1\ntls-crypt tc.key\n") << "both tls-auth and tls-crypt";
        QTest::addRow("inline tls-crypt block and tls-auth")
            << QByteArray("<tls-crypt>\n" + keyText() + "</tls-crypt>\ntls-auth ta.key\n") << "both";
        QTest::addRow("[inline] without a block") << QByteArray("tls-auth [inline] 1\n") << "no <tls-auth> block";
        QTest::addRow("block never closed")
            << QByteArray("remote gw\n<tls-auth>\n" + keyText()) << "<tls-auth> block of line 2 is never closed";
        QTest::addRow("ignored block never closed") << QByteArray("<ca>\nMIIB\n") << "never closed";
        QTest::addRow("block with a short key")
            << QByteArray("<tls-auth>\n" + keyText().replace("fdfeff", "") + "</tls-auth>\n") << "too short";
        QTest::addRow("block with a PEM certificate")
            << QByteArray("<tls-crypt>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</tls-crypt>\n")
            << "not an OpenVPN static key";
        QTest::addRow("tls-crypt-v2 with two files")
            << QByteArray("remote gw\ntls-crypt-v2 a.key b.key\n") << "expected a key file";
        QTest::addRow("tls-crypt-v2 block without its key")
            << QByteArray("<tls-crypt-v2>\n-----BEGIN OpenVPN tls-crypt-v2 client key-----\n</tls-crypt-v2>\n")
            << "the <tls-crypt-v2> block of line 1";
        QTest::addRow("tls-crypt-v2 block holding a static key")
            << QByteArray("<tls-crypt-v2>\n" + keyText() + "</tls-crypt-v2>\n") << "not a tls-crypt-v2 client key";
        QTest::addRow("tls-crypt and tls-crypt-v2")
            << QByteArray("tls-crypt tc.key\ntls-crypt-v2 v2.key\n") << "both tls-crypt and tls-crypt-v2";
        QTest::addRow("[inline] tls-crypt-v2 without a block")
            << QByteArray("tls-crypt-v2 [inline]\n") << "no <tls-crypt-v2> block";
        QTest::addRow("connection block with a bad port")
            << QByteArray("<connection>\nremote gw 99999\n</connection>\n")
            << "the <connection> block of line 1: line 1 (remote)";
        QTest::addRow("connection block inside a connection block")
            << QByteArray("<connection>\n<connection>\nremote gw\n</connection>\n</connection>\n") << "never closed";
        QTest::addRow("unusable block name") << QByteArray("<tls auth>\n</tls auth>\n") << "unusable name";
        QTest::addRow("unterminated quote") << QByteArray("remote \"gw 1194\n") << "unterminated quote";
        QTest::addRow("too many words") << QByteArray("remote" + QByteArray(" a").repeated(20) + "\n")
                                        << "more than 16";
        QTest::addRow("not a directive name") << QByteArray("rem@te gw\n") << "directive name";
        QTest::addRow("NUL byte") << QByteArray("remote gw\n\0\0\0\n", 14) << "binary data";
        QByteArray binary(4096, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 167 + 13) & 0xFF);
        QTest::addRow("binary garbage") << binary << "binary data";
        QTest::addRow("a 17 KiB line") << QByteArray("remote " + QByteArray(17 * 1024, 'a') + "\n")
                                       << "longer than 16384";
        QTest::addRow("host with a control character") << QByteArray("remote g\x7fw\n") << "binary data";
        QTest::addRow("2 MiB") << QByteArray("remote gw\n" + QByteArray(2 * 1024 * 1024, '#')) << "larger than 1048576";
    }

    // A tls-crypt-v2 client key, inline or named: the reset that goes out is
    // P_CONTROL_HARD_RESET_CLIENT_V3 with the wrapped key after it in clear.
    void tlsCryptV2Key()
    {
        QByteArray raw;
        for (int i = 0; i < 256; ++i)
            raw.append(char(i));
        const QByteArray wrapped = QByteArray(32 + 256, '\x5a') + QByteArray::fromHex("0122");
        raw.append(wrapped);
        QByteArray key = "-----BEGIN OpenVPN tls-crypt-v2 client key-----\n";
        const QByteArray base64 = raw.toBase64();
        for (qsizetype at = 0; at < base64.size(); at += 64)
            key += base64.mid(at, 64) + '\n';
        key += "-----END OpenVPN tls-crypt-v2 client key-----\n";

        const OvpnProfile inlined = OvpnProfile::parse("remote gw\n<tls-crypt-v2>\n" + key + "</tls-crypt-v2>\n");
        QVERIFY2(inlined.isValid(), qPrintable(inlined.error()));
        QCOMPARE(inlined.keyMode(), OvpnProfile::KeyMode::TlsCryptV2);
        QVERIFY(inlined.tlsCryptV2Key() && !inlined.key());
        const QByteArray reset = OpenVpnHardReset::fromProfile(inlined).clientReset(0x0102030405060708ULL);
        QCOMPARE(quint8(reset.at(0)) >> 3, OpenVpnHardReset::kClientResetV3);
        QVERIFY(reset.endsWith(wrapped));

        OvpnProfile named = OvpnProfile::parse("remote gw\ntls-crypt-v2 client.key\n");
        QVERIFY(named.isValid() && named.keyFile() == u"client.key" && !named.tlsCryptV2Key());
        QVERIFY(named.takeKeyFile(QStringLiteral("/etc/client.key"), key));
        QCOMPARE(named.tlsCryptV2Key()->wrappedKey(), wrapped);
        QVERIFY(!named.takeKeyFile(QStringLiteral("/etc/client.key"), keyText()));
    }

    void malformed()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const OvpnProfile profile = OvpnProfile::parse(text);
        QVERIFY(!profile.isValid());
        QVERIFY2(profile.error().contains(error), qPrintable(profile.error()));
    }

    // Whatever would run something is noted and left alone; the taken
    // fields are listed apart.
    void directivesReadAndIgnored()
    {
        const OvpnProfile profile = OvpnProfile::parse("client\ndev tun\nremote gw 1194\nremote gw2\n"
                                                       "script-security 2\nup \"/bin/sh -c 'touch /tmp/x'\"\n"
                                                       "down /bin/false\nplugin /usr/lib/evil.so\n"
                                                       "management 127.0.0.1 7505\nauth-user-pass\n"
                                                       "<ca>\n-----BEGIN CERTIFICATE-----\n</ca>\n"
                                                       "tls-auth ta.key 1\nauth SHA256\nup /bin/true\n");
        QVERIFY2(profile.isValid(), qPrintable(profile.error()));
        QCOMPARE(profile.readDirectives(), QStringList({"remote", "<ca>", "tls-auth", "auth"}));
        QCOMPARE(profile.ignoredDirectives(), QStringList({"client", "dev", "script-security", "up", "down", "plugin",
                                                           "management", "auth-user-pass"}));
        QCOMPARE(profile.remoteCount(), 2);

        const OvpnProfile blocks = OvpnProfile::parse("<connection>\nremote a\nexplicit-exit-notify\n</connection>\n"
                                                      "<connection>\nremote b\n</connection>\n");
        QCOMPARE(blocks.readDirectives(), QStringList({"<connection>", "remote"}));
        QCOMPARE(blocks.ignoredDirectives(), QStringList({"explicit-exit-notify"}));
        QCOMPARE(blocks.remoteCount(), 2);
    }

    // The TLS step's checks, as written.
    void tlsChecks_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("ca");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("versionMin");
        using Kind = OvpnProfile::X509NameKind;
        QTest::addRow("none") << QByteArray("remote gw\n") << QByteArray() << QString() << int(Kind::Subject) << false
                              << QString();
        QTest::addRow("all") << QByteArray("<ca>\nPEM\n</ca>\nremote-cert-tls server\nverify-x509-name vpn.example.net "
                                           "name\ntls-version-min 1.3 or-highest\n")
                             << QByteArray("PEM\n") << "vpn.example.net" << int(Kind::Name) << true << "1.3";
        QTest::addRow("subject by default")
            << QByteArray("verify-x509-name 'C=DE, CN=vpn'\nremote-cert-tls client\n") << QByteArray() << "C=DE, CN=vpn"
            << int(Kind::Subject) << false << QString();
        QTest::addRow("prefix") << QByteArray("verify-x509-name vpn- name-prefix\n") << QByteArray() << "vpn-"
                                << int(Kind::NamePrefix) << false << QString();
        QTest::addRow("ca file, then inline") << QByteArray("ca ca.crt\n<ca>\nB\n</ca>\n") << QByteArray("B\n")
                                              << QString() << int(Kind::Subject) << false << QString();
    }
    void tlsChecks()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, ca);
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(bool, server);
        QFETCH(QString, versionMin);
        const OvpnProfile profile = OvpnProfile::parse(text);
        QVERIFY2(profile.isValid(), qPrintable(profile.error()));
        QCOMPARE(profile.caPem(), ca);
        QVERIFY(profile.caFile().isEmpty());
        QCOMPARE(profile.verifyX509Name(), name);
        QCOMPARE(int(profile.verifyX509NameKind()), kind);
        QCOMPARE(profile.remoteCertTlsServer(), server);
        QCOMPARE(profile.tlsVersionMin(), versionMin);
    }

    // A CA file is read from beside the profile; a missing one is noted
    // for the TLS step and leaves the profile usable.
    void readCaFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("ca.crt")), "-----BEGIN CERTIFICATE-----\n"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a.ovpn")), "remote gw\nca ca.crt\n"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("b.ovpn")), "remote gw\nca missing.crt\n"));
        const OvpnProfile found = OvpnProfileFile::read(dir.filePath(QStringLiteral("a.ovpn")));
        QVERIFY(found.isValid());
        QCOMPARE(found.caPem(), QByteArray("-----BEGIN CERTIFICATE-----\n"));
        QVERIFY(found.caError().isEmpty());
        const OvpnProfile missing = OvpnProfileFile::read(dir.filePath(QStringLiteral("b.ovpn")));
        QVERIFY(missing.isValid());
        QVERIFY(missing.caPem().isEmpty());
        QVERIFY2(missing.caError().contains(QStringLiteral("missing.crt does not exist")),
                 qPrintable(missing.caError()));
    }

    void readFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("profiles/keys")));
        const QString folder = dir.filePath(QStringLiteral("profiles"));
        QVERIFY(writeFile(folder + QStringLiteral("/keys/ta.key"), keyText()));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("outside.key")), keyText()));
        QVERIFY(writeFile(folder + QStringLiteral("/big.key"), keyText() + QByteArray(10 * 1024 * 1024, '\n')));
        QVERIFY(writeFile(folder + QStringLiteral("/short.key"), keyText().replace("fdfeff", "")));
        const QString marker = dir.filePath(QStringLiteral("ran"));

        struct Case
        {
            const char *name;
            QByteArray profile;
            QString error; // empty: valid with a key
        };
        const QList<Case> cases = {
            {"key file relative to the profile's folder", "tls-auth keys/ta.key 1\n", {}},
            {"key file in the folder above", "tls-crypt ../outside.key\n", {}},
            {"key file by absolute path", "tls-auth " + dir.filePath("outside.key").toUtf8() + " 1\n", {}},
            {"missing key file", "tls-auth nowhere.key 1\n", "nowhere.key does not exist"},
            {"key file not taken from the working folder", "tls-auth ta.key 1\n", "does not exist"},
            {"a folder as key file", "tls-auth keys 1\n", "not a regular file"},
#ifndef Q_OS_WIN
            {"a device as key file", "tls-auth /dev/zero 1\n", "not a regular file"},
#endif
            {"10 MiB key file", "tls-auth big.key 1\n", "larger than 1048576 bytes"},
            {"short key in the file", "tls-crypt short.key\n", "too short"},
            // The up command would leave a marker if anything ran it.
            {"scripts are never run",
             "script-security 2\nup \"/bin/touch " + marker.toUtf8() + "\"\ntls-auth keys/ta.key 1\n",
             {}},
        };
        QDir::setCurrent(folder + QStringLiteral("/keys")); // holds a ta.key the profile does not mean
        for (const Case &c : cases) {
            const QString path = folder + QStringLiteral("/client.ovpn");
            QVERIFY(writeFile(path, c.profile));
            const OvpnProfile profile = OvpnProfileFile::read(path);
            if (c.error.isEmpty()) {
                QVERIFY2(profile.isValid(), qPrintable(QString::fromLatin1(c.name) + u' ' + profile.error()));
                QVERIFY2(profile.key().has_value(), c.name);
                QCOMPARE(int(profile.key()->hmacKey(1)[0]), 192);
            } else {
                QVERIFY2(!profile.isValid(), c.name);
                QVERIFY2(profile.error().contains(c.error),
                         qPrintable(QString::fromLatin1(c.name) + u' ' + profile.error()));
                QVERIFY2(!profile.key().has_value(), c.name);
            }
        }
        QVERIFY(!QFile::exists(marker));

        const QString big = folder + QStringLiteral("/big.ovpn");
        QVERIFY(writeFile(big, "remote gw\n" + QByteArray(10 * 1024 * 1024, '#')));
        QVERIFY(OvpnProfileFile::read(big).error().contains(QStringLiteral("larger than 1048576 bytes")));
        QVERIFY(OvpnProfileFile::read(folder + QStringLiteral("/none.ovpn"))
                    .error()
                    .contains(QStringLiteral("does not exist")));
        QVERIFY(OvpnProfileFile::read(folder).error().contains(QStringLiteral("not a regular file")));
    }
};

QTEST_GUILESS_MAIN(TestOvpnProfile)
#include "tst_ovpnprofile.moc"
