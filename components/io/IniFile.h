#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Read-only Windows INI reader with the private-profile rules the settings
// rely on: section and key names match without regard to case; the value is
// the text after the first "=", trimmed, with one pair of enclosing double or
// single quotes removed; the first occurrence of a key in the first matching
// section wins; a key present with an empty value gives "", a missing file,
// section or key gives the caller's default. Never writes.
//
// The file is read at construction (at most kMaxFileBytes; the rest is
// ignored). CRLF and LF line ends; UTF-16 (LE or BE) with its byte-order mark,
// as Windows editors save "Unicode"; otherwise UTF-8 (with or without its
// byte-order mark) or Latin-1, decided line by line. Lines that are not
// "key=value" or "[section]" are skipped.
//
// A file that is there but cannot be opened, or cannot be decoded (UTF-16 that is broken or has no byte-order
// mark, UTF-32) is refused: isValid() is false, error() says why, and every
// ReadString() gives the default. The caller must check isValid() before it
// trusts the defaults, which would otherwise hide the file it was given.
class IniFile
{
public:
    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    explicit IniFile(const QString &path);
    static IniFile fromBytes(const QByteArray &contents);

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;

    // Every "[section]" line's name, in file order; and the keys of the
    // first section named so (the one ReadString() reads), in file order.
    QStringList sectionNames() const;
    QStringList keyNames(const QString &section) const;
    // The line number (from 1) of each of those keys, in the same order.
    QList<int> keyLines(const QString &section) const;

    bool isValid() const { return m_error.isEmpty(); }
    // One line a technician can act on, empty while the file is valid.
    QString error() const { return m_error; }

private:
    // Calls `visit` with each "key=value" line (trimmed) of the first section
    // named `section`, the position of its "=" and its line number (from 1),
    // until it returns false; false when it did.
    bool forEachEntry(const QString &section,
                      const std::function<bool(const QString &text, qsizetype equals, int line)> &visit) const;
    IniFile() = default;
    void decode(const QByteArray &contents);

    QStringList m_lines;
    QString m_error;
};
