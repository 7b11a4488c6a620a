/*
 * Matches the opening bytes of an answer against known shapes and returns the name of the first
 * that fits. Fixed prefixes are tried first, then the TLS record header, then text, and the looser
 * OpenVPN test last, where the framing decides which byte holds the opcode.
 */
#include "codec/AnswerKind.h"

namespace AnswerKind {

namespace {

bool isText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 text counts as text.
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7f)
            return false;
    }
    return !bytes.isEmpty();
}

// OpenVPN's first byte is opcode << 3 | key id; opcodes 1 to 11 exist
// (P_CONTROL_HARD_RESET_CLIENT_V1 … P_CONTROL_HARD_RESET_CLIENT_V4).
int openVpnOpcode(unsigned char first)
{
    // The low three bits are the key id: 0x38 >> 3 gives 7. Zero stands for no valid opcode.
    const int opcode = first >> 3;
    return opcode >= 1 && opcode <= 11 ? opcode : 0;
}

} // namespace

QString recognise(const QByteArray &bytes, Framing framing)
{
    if (bytes.isEmpty())
        return {};
    if (bytes.startsWith("HTTP/"))
        return QStringLiteral("HTTP status line");
    if (bytes.startsWith("SSH-"))
        return QStringLiteral("SSH banner");
    // TLS record (RFC 8446 section 5.1): content type, then version 3.x.
    if (bytes.size() >= 3 && bytes[1] == '\x03' && static_cast<unsigned char>(bytes[2]) <= 0x04) {
        if (bytes[0] == '\x15')
            return QStringLiteral("TLS alert");
        if (bytes[0] == '\x16')
            return QStringLiteral("TLS handshake");
    }
    // Text must be ruled out before OpenVPN: a datagram starting with 'H' (0x48) would otherwise
    // read as opcode 9.
    if (isText(bytes))
        return bytes.contains('\n') ? QStringLiteral("text line") : QStringLiteral("text without line end");
    if (framing == Framing::Stream && bytes.size() >= 3) {
        const int length = static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]);
        const int opcode = openVpnOpcode(static_cast<unsigned char>(bytes[2]));
        // Nine bytes are the opcode byte plus the 8-byte session id. 00 1A 40 gives length 26 and
        // opcode 8.
        if (opcode && length >= 9 && length <= 1600)
            return QStringLiteral("OpenVPN packet with opcode %1").arg(opcode);
    }
    if (framing == Framing::Datagram && bytes.size() >= 9) {
        if (const int opcode = openVpnOpcode(static_cast<unsigned char>(bytes[0])))
            return QStringLiteral("OpenVPN packet with opcode %1").arg(opcode);
    }
    return {};
}

} // namespace AnswerKind
