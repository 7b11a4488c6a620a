#pragma once

#include <QString>

// URLs as this program prints them: never with their user information. A
// proxy auto-config URL may carry a user name and password
// (pac+http://user:password@host/proxy.pac), and so may the texts that
// quote it (a download's error names its URL). Pure: no I/O.
namespace UrlText {

// `text` with the user information of every URL in it taken out
// ("scheme://user:password@host/…" becomes "scheme://host/…"), up to the
// last "@" before the URL's path.
QString withoutUserInfo(const QString &text);

} // namespace UrlText
