#pragma once

#include <QString>
#include <QStringView>

// Checks on text that travels into a protocol line or comes out of one.
namespace TextChecks {

// CTL of RFC 5234: C0 controls and DEL.
constexpr bool isControl(char16_t c)
{
    return c < 0x20 || c == 0x7f;
}

// A byte a peer may not put into a reason phrase or a quoted value: a control
// other than HTAB (RFC 9110 section 5.5).
constexpr bool isControlButTab(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
}

// tchar of RFC 9110 section 5.6.2.
bool isTokenChar(char c);

bool hasControlCharacters(QStringView text);

// Text that may stand between the blanks of a request line: no control, no
// SP (either would end or split the line), Latin-1 only (the line is sent as
// Latin-1).
bool fitsRequestLine(QStringView text);

// Text for a person to read (an error, a terminal line): C0 controls but TAB,
// DEL and C1 controls as \xHH, so a stray NUL, line break or escape sequence
// is visible instead of cutting the message or steering the terminal.
QString printable(QStringView text);

} // namespace TextChecks
