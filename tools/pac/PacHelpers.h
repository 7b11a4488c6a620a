#pragma once

#include <QString>

// The standard helper functions of a proxy auto-config script, written in
// JavaScript and run inside the script engine before the script itself.
// Name lookups and this computer's address are asked of the object bound as
// `__pacHost` (dnsResolve, myIpAddress); every other helper is pure.
namespace PacHelpers {
QString source();
}
