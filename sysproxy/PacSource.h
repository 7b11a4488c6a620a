#pragma once

#include <QByteArray>
#include <QString>

// Fetches a proxy auto-config file from an http(s) URL (never through a
// proxy: the file is what says which proxy to use) or reads it from a local
// file, refusing one over PacScript::kMaxScriptBytes. Waits in a local event
// loop for at most ProbeWaits::kPacFetchMs.
namespace PacSource {

struct Fetched
{
    bool ok = false;
    QByteArray script;
    QString error; // why there is none, for the line's reason
};

// `location` is an http:// or https:// URL, a file:// URL or a path.
Fetched fetch(const QString &location);

bool isUrl(const QString &location);

} // namespace PacSource
