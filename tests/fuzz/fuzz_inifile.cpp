// vpncheckup.INI as a customer may ship it: any bytes, read for the five
// keys of [GENERAL] exactly as start-up asks for them.
#include "components/io/IniFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const IniFile ini = IniFile::fromBytes(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    static const char *const kKeys[] = {"vservername_ip", "vservername", "vovpnserverip", "vovpnservername",
                                        "ApplicationName"};
    // A refused file gives only defaults, and always says why.
    VCFZ_CHECK(ini.isValid() == ini.error().isEmpty());
    const QString fallback = QStringLiteral("\x01"
                                            "default");
    for (const char *key : kKeys) {
        const QString value = ini.ReadString(QStringLiteral("GENERAL"), QString::fromLatin1(key), fallback);
        if (value == fallback)
            continue;
        VCFZ_CHECK(ini.isValid());
        // A value is what stands after "=" on one line, never more.
        VCFZ_CHECK(!value.contains(u'\n'));
        VCFZ_CHECK(value.size() <= qsizetype(size));
        // Names match without regard to case, so the answer must not change.
        VCFZ_CHECK(ini.ReadString(QStringLiteral("general"), QString::fromLatin1(key).toUpper(), fallback) == value);
    }
    return 0;
}
