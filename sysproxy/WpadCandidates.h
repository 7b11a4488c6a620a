#pragma once

#include <QByteArray>
#include <QStringList>

// Where Web Proxy Auto-Discovery looks for a proxy auto-config file by DNS:
// http://wpad.DOMAIN/wpad.dat for the computer's search domain and each of
// its parents down to two labels (wpad.corp.example.com, then
// wpad.example.com; never wpad.com). Pure: no I/O.
namespace WpadCandidates {

// The search domains a resolv.conf names: its last "search" or "domain"
// line wins, as the resolver reads it (resolv.conf(5)).
QStringList searchDomains(const QByteArray &resolvConf);

// The URLs to try, in order, for these domains; each once.
QStringList urls(const QStringList &domains);

} // namespace WpadCandidates
