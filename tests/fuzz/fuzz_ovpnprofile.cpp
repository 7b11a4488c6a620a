// .ovpn client profiles as a user may pick them: any bytes, read for the
// fields the gateway probe takes. Key files are never opened here (parse is
// pure); an inline key is parsed with the profile.
#include "codec/OvpnProfile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const OvpnProfile profile = OvpnProfile::parse(text);
    // A refused profile always says why; a taken one says nothing.
    VCFZ_CHECK(profile.isValid() == profile.error().isEmpty());
    VCFZ_CHECK(profile.ignoredDirectives().size() <= 200);
    if (!profile.isValid())
        return 0;
    VCFZ_CHECK(profile.port() >= 1);
    VCFZ_CHECK(profile.remoteHost().size() <= 253);
    for (const QChar c : profile.remoteHost())
        VCFZ_CHECK(c.unicode() > u' ' && c.unicode() <= u'~');
    VCFZ_CHECK((profile.remoteCount() == 0) == profile.remoteHost().isEmpty());
    // Without a key mode there is no key; an inline key is read at once; a
    // key file is read by OvpnProfileFile.
    if (profile.keyMode() == OvpnProfile::KeyMode::None) {
        VCFZ_CHECK(!profile.key().has_value());
        VCFZ_CHECK(profile.keyFile().isEmpty());
    } else if (profile.keyMode() == OvpnProfile::KeyMode::TlsCryptV2) {
        VCFZ_CHECK(!profile.key().has_value());
        VCFZ_CHECK(profile.tlsCryptV2Key().has_value() == profile.keyFile().isEmpty());
    } else {
        VCFZ_CHECK(!profile.tlsCryptV2Key().has_value());
        VCFZ_CHECK(profile.key().has_value() == profile.keyFile().isEmpty());
    }
    // What was taken and what was ignored never overlap.
    for (const QString &name : profile.readDirectives())
        VCFZ_CHECK(!profile.ignoredDirectives().contains(name));
    return 0;
}
