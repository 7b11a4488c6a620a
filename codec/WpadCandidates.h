#pragma once

#include <QByteArray>
#include <QStringList>

// Where Web Proxy Auto-Discovery looks for a proxy auto-config file by DNS:
// http://wpad.DOMAIN/wpad.dat for the computer's search domain and each of
// its parents down to the organisation's registrable domain, judged by the
// Public Suffix List (libpsl, the list curl and browsers use), never by
// counting labels: corp.example.co.uk gives wpad.corp.example.co.uk and
// wpad.example.co.uk, never wpad.co.uk, whose owner is someone else. A search
// domain that is itself a public suffix, or a private one such as github.io,
// gives nothing. Pure: no I/O beyond reading the list once.
namespace WpadCandidates {

// The URLs to try, in order, for these domains (ResolvConf's search
// domains); each once.
QStringList urls(const QStringList &domains);

} // namespace WpadCandidates
