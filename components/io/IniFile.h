#pragma once

#include <QByteArray>
#include <QString>

// Read-only Windows INI reader with the private-profile rules the settings
// rely on: section and key names match without regard to case; the value is
// the text after the first "=", trimmed, with one pair of enclosing double or
// single quotes removed; the first occurrence of a key in the first matching
// section wins; a key present with an empty value gives "", a missing file,
// section or key gives the caller's default. Never writes.
//
// The file is read at construction (at most kMaxFileBytes; the rest is
// ignored). CRLF and LF line ends, a UTF-8 byte-order mark, UTF-8 or Latin-1
// text; lines that are not "key=value" or "[section]" are skipped.
class IniFile
{
public:
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    explicit IniFile(const QString &path);
    static IniFile fromBytes(const QByteArray &contents);

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;

private:
    IniFile() = default;
    QByteArray m_contents;
};
