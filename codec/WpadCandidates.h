#pragma once

#include <QByteArray>
#include <QStringList>

// Where Web Proxy Auto-Discovery looks for a proxy auto-config file by DNS:
// http://wpad.DOMAIN/wpad.dat for the computer's search domain and each of
// its parents down to two labels (wpad.corp.example.com, then
// wpad.example.com; never wpad.com). Pure: no I/O.
namespace WpadCandidates {

// The URLs to try, in order, for these domains (ResolvConf's search
// domains); each once.
QStringList urls(const QStringList &domains);

} // namespace WpadCandidates
