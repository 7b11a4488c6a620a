#pragma once

#include "codec/OvpnProfile.h"

#include <QString>

// Reads an OpenVPN client profile from disk: the profile with a size cap,
// then the key file it names, from exactly that path (relative to the
// profile's folder unless absolute), with the key's own cap. Only regular
// files are read, and the bytes of both are wiped once parsed.
namespace OvpnProfileFile {

OvpnProfile read(const QString &path);

} // namespace OvpnProfileFile
