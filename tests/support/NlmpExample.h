#pragma once

#include <QByteArray>

// [MS-NLMP] 4.2.4: the NTLMv2 example of the protocol document. User "User",
// domain "Domain", password "Password", client challenge aa..aa, time 0.
// One copy for the authentication tests, the scripted NTLM proxy and the
// fuzz seed tests/fuzz/corpus/ntlm/nlmp-example (selector byte 0, then the
// message), which tst_httpauth holds to these bytes.
namespace NlmpExample {

// 4.2.4.3: the CHALLENGE_MESSAGE, with the AV pairs MsvAvNbDomainName
// "Domain" and MsvAvNbComputerName "Server".
inline QByteArray challengeMessage()
{
    return QByteArray::fromHex("4e544c4d53535000"                 // "NTLMSSP\0"
                               "02000000"                         // MessageType 2
                               "0c000c0038000000"                 // TargetNameFields: 12 bytes at 56
                               "33828ae2"                         // NegotiateFlags
                               "0123456789abcdef"                 // ServerChallenge
                               "0000000000000000"                 // Reserved
                               "2400240044000000"                 // TargetInfoFields: 36 bytes at 68
                               "060070170000000f"                 // Version
                               "530065007200760065007200"         // "Server"
                               "02000c0044006f006d00610069006e00" // MsvAvNbDomainName
                               "01000c00530065007200760065007200" // MsvAvNbComputerName
                               "00000000");                       // MsvAvEOL
}

// The TargetInfo the challenge carries (its last 36 bytes).
inline QByteArray targetInfo()
{
    return challengeMessage().right(36);
}

} // namespace NlmpExample
