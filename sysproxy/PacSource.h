#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "sysproxy/DiscoveryBudget.h"

// Fetches a proxy auto-config file from an http(s) URL (never through a
// proxy: the file is what says which proxy to use) or reads it from a local
// file, refusing one over PacFrame::kMaxScriptBytes. A download waits at most
// ProbeWaits::kPacFetchMs and what is left of the look-up's budget; one that
// ends before its announced length, or a chunked one without its last chunk,
// is no script.
namespace PacSource {

struct Fetched
{
    bool ok = false;
    QByteArray script;
    QString error;          // why there is none, for the line's reason (URLs without user information)
    bool plainHttp = false; // it came over plain HTTP, where anyone on the way could have written it
};

// `location` is an http:// or https:// URL, a file:// URL or a path.
Fetched fetch(const QString &location, const DiscoveryBudget &budget);

// WPAD's candidates, all asked at once: the first in order that gave a
// script, once every candidate before it has failed; not ok when none gave
// one.
Fetched fetchFirst(const QStringList &urls, const DiscoveryBudget &budget);

bool isUrl(const QString &location);

} // namespace PacSource
