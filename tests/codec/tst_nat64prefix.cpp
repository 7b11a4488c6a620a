#include "codec/Nat64Prefix.h"

#include <QTest>

using Nat64::Ipv6Bytes;
using Nat64::Prefix;

namespace {

Ipv6Bytes address(const char *text)
{
    const auto parsed = Ipv6Text::parse(QString::fromLatin1(text));
    if (!parsed)
        qFatal("bad address in the table: %s", text);
    return *parsed;
}

constexpr quint32 k192_0_2_33 = 0xc0000221;

} // namespace

class TstNat64Prefix : public QObject
{
    Q_OBJECT
private slots:
    void embedding_data();
    void embedding();
    void extractRefusesForeignAddresses_data();
    void extractRefusesForeignAddresses();
    void prefixText_data();
    void prefixText();
    void addressText_data();
    void addressText();
    void discovery_data();
    void discovery();
    void recordData_data();
    void recordData();
};

// RFC 6052 2.4, the table of IPv4-embedded IPv6 addresses of 192.0.2.33.
void TstNat64Prefix::embedding_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("embedded");
    QTest::addRow("/32") << "2001:db8::/32"
                         << "2001:db8:c000:221::";
    QTest::addRow("/40") << "2001:db8:100::/40"
                         << "2001:db8:1c0:2:21::";
    QTest::addRow("/48") << "2001:db8:122::/48"
                         << "2001:db8:122:c000:2:2100::";
    QTest::addRow("/56") << "2001:db8:122:300::/56"
                         << "2001:db8:122:3c0:0:221::";
    QTest::addRow("/64") << "2001:db8:122:344::/64"
                         << "2001:db8:122:344:c0:2:2100:0";
    QTest::addRow("/96") << "2001:db8:122:344::/96"
                         << "2001:db8:122:344::c000:221";
    QTest::addRow("well-known") << "64:ff9b::/96"
                                << "64:ff9b::c000:221";
}

void TstNat64Prefix::embedding()
{
    QFETCH(QString, prefix);
    QFETCH(QString, embedded);
    const auto pref64 = Nat64::parsePrefix(prefix);
    QVERIFY(pref64);
    const auto synthesized = Nat64::synthesize(*pref64, k192_0_2_33);
    QVERIFY(synthesized);
    QCOMPARE(Ipv6Text::format(*synthesized), embedded);
    QCOMPARE(Nat64::extract(*pref64, *synthesized), std::optional<quint32>(k192_0_2_33));
    QCOMPARE(Nat64::isWellKnown(*pref64), prefix == QLatin1String("64:ff9b::/96"));
}

void TstNat64Prefix::extractRefusesForeignAddresses_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("address");
    QTest::addRow("outside the prefix") << "2001:db8:122::/48"
                                        << "2001:db8:123:c000:2:2100::";
    QTest::addRow("u octet set, /32") << "2001:db8::/32"
                                      << "2001:db8:c000:221:100::";
    QTest::addRow("u octet set, /56") << "2001:db8:122:300::/56"
                                      << "2001:db8:122:3c0:100:221::";
    QTest::addRow("u octet set, /64") << "2001:db8:122:344::/64"
                                      << "2001:db8:122:344:1c0:2:2100:0";
    QTest::addRow("well-known, other /96") << "64:ff9b::/96"
                                           << "64:ff9b:1::c000:221";
}

void TstNat64Prefix::extractRefusesForeignAddresses()
{
    QFETCH(QString, prefix);
    QFETCH(QString, address);
    QCOMPARE(Nat64::extract(*Nat64::parsePrefix(prefix), *Ipv6Text::parse(address)), std::nullopt);
}

void TstNat64Prefix::prefixText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("formatted"); // empty: refused
    QTest::addRow("well-known") << "64:ff9b::/96"
                                << "64:ff9b::/96";
    QTest::addRow("upper case, zeros") << "2001:0DB8:0000::/32"
                                       << "2001:db8::/32";
    QTest::addRow("/40") << "2001:db8:100::/40"
                         << "2001:db8:100::/40";
    QTest::addRow("length not in RFC 6052") << "2001:db8::/33"
                                            << "";
    QTest::addRow("/128") << "2001:db8::/128"
                          << "";
    QTest::addRow("host bits set") << "64:ff9b::1/96"
                                   << "";
    QTest::addRow("no length") << "64:ff9b::"
                               << "";
    QTest::addRow("signed length") << "64:ff9b::/+96"
                                   << "";
    QTest::addRow("two gaps") << "64::ff9b::/96"
                              << "";
    QTest::addRow("nine groups") << "1:2:3:4:5:6:7:8:9/96"
                                 << "";
    QTest::addRow("five-digit group") << "64:ff9b0::/96"
                                      << "";
}

void TstNat64Prefix::prefixText()
{
    QFETCH(QString, text);
    QFETCH(QString, formatted);
    const auto parsed = Nat64::parsePrefix(text);
    QCOMPARE(parsed ? Nat64::formatPrefix(*parsed) : QString(), formatted);
}

// RFC 5952 4: the canonical text of an address.
void TstNat64Prefix::addressText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("formatted"); // empty: refused
    QTest::addRow("unspecified") << "::"
                                 << "::";
    QTest::addRow("loopback") << "0:0:0:0:0:0:0:1"
                              << "::1";
    QTest::addRow("one zero group stays") << "2001:db8:0:1:1:1:1:1"
                                          << "2001:db8:0:1:1:1:1:1";
    QTest::addRow("longest run shortened") << "2001:0:0:1:0:0:0:1"
                                           << "2001:0:0:1::1";
    QTest::addRow("first of equal runs") << "2001:db8:0:0:1:0:0:1"
                                         << "2001:db8::1:0:0:1";
    QTest::addRow("trailing zeros") << "fd00:1:0:0:0:0:0:0"
                                    << "fd00:1::";
    QTest::addRow("dotted tail") << "64:ff9b::192.0.2.33"
                                 << "64:ff9b::c000:221";
    QTest::addRow("dotted tail, full") << "0:0:0:0:0:ffff:198.18.0.1"
                                       << "::ffff:c612:1";
    QTest::addRow("dotted in the head") << "192.0.2.33::"
                                        << "";
    QTest::addRow("dotted octet too big") << "::192.0.2.256"
                                          << "";
    QTest::addRow("seven groups") << "1:2:3:4:5:6:7"
                                  << "";
    QTest::addRow("gap with eight groups") << "1:2:3:4::5:6:7:8"
                                           << "";
    QTest::addRow("not hex") << "2001:db8::g"
                             << "";
    QTest::addRow("empty") << ""
                           << "";
}

void TstNat64Prefix::addressText()
{
    QFETCH(QString, text);
    QFETCH(QString, formatted);
    const auto parsed = Ipv6Text::parse(text);
    QCOMPARE(parsed ? Ipv6Text::format(*parsed) : QString(), formatted);
}

// RFC 7050 3: what a DNS64 answers for ipv4only.arpa, and the prefix found.
void TstNat64Prefix::discovery_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("prefixes");
    QTest::addRow("well-known, both records")
        << QStringList{"64:ff9b::c000:aa", "64:ff9b::c000:ab"} << QStringList{"64:ff9b::/96"};
    QTest::addRow("only the second address") << QStringList{"64:ff9b::c000:ab"} << QStringList{"64:ff9b::/96"};
    QTest::addRow("network-specific /32")
        << QStringList{"2001:db8:c000:aa::", "2001:db8:c000:ab::"} << QStringList{"2001:db8::/32"};
    QTest::addRow("network-specific /40") << QStringList{"2001:db8:1c0:0:aa::"} << QStringList{"2001:db8:100::/40"};
    QTest::addRow("network-specific /48")
        << QStringList{"2001:db8:122:c000:0:aa00::"} << QStringList{"2001:db8:122::/48"};
    QTest::addRow("network-specific /56")
        << QStringList{"fd00:db8:122:3c0:0:aa::"} << QStringList{"fd00:db8:122:300::/56"};
    QTest::addRow("network-specific /64")
        << QStringList{"2001:db8:122:344:c0:0:aa00:0"} << QStringList{"2001:db8:122:344::/64"};
    QTest::addRow("two prefixes") << QStringList{"64:ff9b::c000:aa", "2001:db8:122:344::c000:aa"}
                                  << QStringList{"64:ff9b::/96", "2001:db8:122:344::/96"};
    // 192.0.0.170 both at /32 and at /96; only the /96 prefix also carries
    // 192.0.0.171, so that is the one.
    QTest::addRow("ambiguous, decided by the second")
        << QStringList{"2001:db8:c000:aa::c000:aa", "2001:db8:c000:aa::c000:ab"}
        << QStringList{"2001:db8:c000:aa::/96"};
    QTest::addRow("ambiguous, undecided") << QStringList{"2001:db8:c000:aa::c000:aa"} << QStringList{};
    QTest::addRow("no well-known address") << QStringList{"64:ff9b::c000:221"} << QStringList{};
    QTest::addRow("u octet set") << QStringList{"2001:db8:c000:aa:ff00::"} << QStringList{};
    QTest::addRow("no records") << QStringList{} << QStringList{};
}

void TstNat64Prefix::discovery()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, prefixes);
    QList<Ipv6Bytes> records;
    for (const QString &answer : answers)
        records.append(address(answer.toLatin1().constData()));
    QStringList found;
    for (const Prefix &p : Nat64::prefixesFromAnswers(records)) {
        found.append(Nat64::formatPrefix(p));
        // What the client would reach the well-known addresses at.
        QCOMPARE(Nat64::extract(p, *Nat64::synthesize(p, Nat64::kWellKnownIpv4)),
                 std::optional<quint32>(Nat64::kWellKnownIpv4));
    }
    QCOMPARE(found, prefixes);
}

void TstNat64Prefix::recordData_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<int>("prefixes"); // -1: refused
    const Ipv6Bytes wka = address("64:ff9b::c000:aa");
    const QByteArray one(reinterpret_cast<const char *>(wka.data()), 16);
    QTest::addRow("one record") << one << 1;
    QTest::addRow("same record twice") << one + one << 1;
    QTest::addRow("empty") << QByteArray() << 0;
    QTest::addRow("short record") << one.left(15) << -1;
    QTest::addRow("record and a byte") << one + 'x' << -1;
    QTest::addRow("at the cap") << one.repeated(Nat64::kMaxAnswers) << 1;
    QTest::addRow("past the cap") << one.repeated(Nat64::kMaxAnswers + 1) << -1;
}

void TstNat64Prefix::recordData()
{
    QFETCH(QByteArray, records);
    QFETCH(int, prefixes);
    const auto found = Nat64::prefixesFromRecordData(records);
    QCOMPARE(found ? int(found->size()) : -1, prefixes);
    if (found && !found->isEmpty())
        QCOMPARE(found->first(), Nat64::wellKnownPrefix());
}

QTEST_GUILESS_MAIN(TstNat64Prefix)
#include "tst_nat64prefix.moc"
