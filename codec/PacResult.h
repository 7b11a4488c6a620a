#pragma once

#include <QList>
#include <QString>

// The answer of a proxy auto-config script's FindProxyForURL: a list of
// entries separated by ";", tried in order ("PROXY a:3128; PROXY b:3128;
// DIRECT": a, else b, else directly). Pure: no I/O.
namespace PacResult {

// Longest answer read; a script that returns more is refused.
inline constexpr qsizetype kMaxAnswerChars = 4096;

struct Entry
{
    enum class Kind {
        Direct, // "DIRECT"
        Proxy,  // "PROXY host:port" (also "HTTP host:port"): an HTTP proxy, asked with CONNECT
        Https,  // "HTTPS host:port": an HTTP proxy reached over TLS, which this program does not speak
        Socks,  // "SOCKS", "SOCKS4", "SOCKS5 host:port": not probed
    };
    Kind kind = Kind::Direct;
    QString keyword; // as written, upper-cased ("SOCKS5")
    QString host;
    int port = 0;

    bool operator==(const Entry &) const = default;
    // "DIRECT", "PROXY h:p", "SOCKS5 h:p"
    QString text() const;
};

struct Parsed
{
    QList<Entry> entries;
    QString error; // empty: every entry was read
    bool ok() const { return error.isEmpty(); }
};

// Reads the whole answer. An empty answer is DIRECT (the convention of the
// browsers that defined PAC); an entry that cannot be read makes the whole
// answer an error naming that entry, since a VPN client that skipped it
// would not do what the script says.
Parsed parse(const QString &answer);

} // namespace PacResult
