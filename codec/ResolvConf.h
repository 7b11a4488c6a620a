#pragma once

#include <QByteArray>
#include <QStringList>

// What the system's resolver reads from resolv.conf(5) that the checkup
// needs: the name servers it asks, in order, and the search domains (the
// last "search" or "domain" line wins, as the resolver reads it). Comments
// start with # or ; at a line's start or a word's. Pure: no I/O.
struct ResolvConf
{
    // resolv.conf is a few lines; a reader takes no more than this.
    static constexpr qsizetype kMaxBytes = 64 * 1024;

    QStringList nameServers;   // as written: IPv4 and IPv6 alike
    QStringList searchDomains; // lower case, each once, without "."

    static ResolvConf parse(const QByteArray &text);
};
