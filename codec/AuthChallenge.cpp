/*
 * Parses a challenge field in one forward pass with a cursor that checks for the end before
 * reading. Each round of the outer loop reads a scheme, then looks ahead to choose between a bare
 * scheme, a token68 and a parameter list. Commas separate both parameters and challenges, so the
 * same lookahead decides after each comma whether the current challenge goes on. The first error
 * adds a malformed entry and ends the parse, keeping the challenges read before it.
 */
#include "codec/AuthChallenge.h"

#include "codec/TextChecks.h"

namespace proxyhttp {

namespace {

using TextChecks::isTokenChar;

// token68 = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool isToken68Char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("-._~+/").contains(c);
}

bool isOws(char c)
{
    return c == ' ' || c == '\t';
}

// A cursor over the field value: every read checks the end first.
struct Cursor
{
    QByteArrayView s;
    qsizetype i = 0;

    bool atEnd() const { return i >= s.size(); }
    // The NUL given at the end equals none of the delimiters the parser compares with, so those
    // tests simply fail there.
    char peek() const { return atEnd() ? '\0' : s[i]; }
    void skipOws()
    {
        while (!atEnd() && isOws(s[i]))
            ++i;
    }
    void skipOwsAndCommas()
    {
        while (!atEnd() && (isOws(s[i]) || s[i] == ','))
            ++i;
    }
    QByteArrayView token()
    {
        const qsizetype start = i;
        while (!atEnd() && isTokenChar(s[i]))
            ++i;
        return s.sliced(start, i - start);
    }
};

// True when the cursor stands at `token BWS "="` (an auth-param) rather than
// at the next challenge's scheme or at a token68 padding run.
bool atAuthParam(Cursor c)
{
    // The cursor is a copy, so this lookahead leaves the caller's position alone. At "Digest
    // realm=y" the token is followed by 'D'-word's space and then 'r', not '=', so the answer is
    // false.
    if (c.token().isEmpty())
        return false;
    c.skipOws();
    if (c.peek() != '=')
        return false;
    ++c.i;
    c.skipOws();
    // "x==" is token68 padding, not a parameter with an empty value.
    return !c.atEnd() && c.peek() != '=' && c.peek() != ',';
}

// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE (RFC 9110 5.6.4)
bool readQuoted(Cursor &c, QByteArray &out, QString &error)
{
    // The caller has already seen the opening quote through peek(), so this step needs no end
    // check.
    ++c.i; // opening DQUOTE
    while (true) {
        if (c.atEnd()) {
            error = QStringLiteral("unclosed quoted string");
            return false;
        }
        const char ch = c.s[c.i++];
        if (ch == '"')
            return true;
        if (ch == '\\') {
            if (c.atEnd()) {
                error = QStringLiteral("backslash at the end of a quoted string");
                return false;
            }
            // The byte after a backslash is kept without the backslash, so \" adds a quote to the
            // value instead of closing it.
            const char next = c.s[c.i++];
            if (TextChecks::isControlButTab(next)) {
                error = QStringLiteral("control character in a quoted string");
                return false;
            }
            out.append(next);
        } else if (TextChecks::isControlButTab(ch)) {
            error = QStringLiteral("control character in a quoted string");
            return false;
        } else {
            out.append(ch);
        }
        // Checked after each append, so a value of exactly 1024 bytes passes and the 1025th byte
        // ends the parse.
        if (out.size() > kMaxAuthParamBytes) {
            error = QStringLiteral("parameter longer than %1 bytes").arg(kMaxAuthParamBytes);
            return false;
        }
    }
}

} // namespace

bool AuthChallenge::isScheme(QByteArrayView name) const
{
    return QByteArrayView(scheme).compare(name, Qt::CaseInsensitive) == 0;
}

bool AuthChallenge::hasParam(QByteArrayView name) const
{
    for (const auto &p : params) {
        if (QByteArrayView(p.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray AuthChallenge::param(QByteArrayView name) const
{
    // With duplicate names the first one sent wins.
    for (const auto &p : params) {
        if (QByteArrayView(p.first).compare(name, Qt::CaseInsensitive) == 0)
            return p.second;
    }
    return {};
}

QList<AuthChallenge> parseAuthChallenges(QByteArrayView fieldValue)
{
    QList<AuthChallenge> out;
    Cursor c{fieldValue};
    // Takes the challenge by value with whatever was already read, so its scheme and earlier
    // parameters stay available to the caller.
    auto bad = [&out](AuthChallenge ch, const QString &why) {
        ch.malformed = true;
        ch.error = why;
        out.append(ch);
        return out;
    };

    c.skipOwsAndCommas();
    while (!c.atEnd()) {
        // The refusal is itself an entry, so a field with too many challenges returns 16 parsed
        // ones and a malformed one with an empty scheme.
        if (out.size() >= kMaxChallengesPerField)
            return bad({}, QStringLiteral("more than %1 challenges in one field").arg(kMaxChallengesPerField));
        AuthChallenge ch;
        ch.scheme = c.token().toByteArray();
        if (ch.scheme.isEmpty())
            return bad(ch, QStringLiteral("no authentication scheme"));
        // A scheme may stand alone, as in "Negotiate, Basic realm=x".
        if (c.atEnd() || c.peek() == ',') {
            out.append(ch);
            c.skipOwsAndCommas();
            continue;
        }
        if (!isOws(c.peek()))
            return bad(ch, QStringLiteral("junk after the scheme name"));
        c.skipOws();

        // For "NTLM TlRM==" the lookahead meets a second '=' after the first and says no, so the
        // bytes are read as a token68.
        if (!atAuthParam(c)) {
            // token68 form, e.g. "NTLM TlRMTVNT...AAA=="
            const qsizetype start = c.i;
            while (!c.atEnd() && isToken68Char(c.peek()))
                ++c.i;
            // Padding is taken only after the token68 characters, so an '=' in the middle ends the
            // run and whatever follows is junk.
            while (!c.atEnd() && c.peek() == '=')
                ++c.i;
            ch.token68 = fieldValue.sliced(start, c.i - start).toByteArray();
            c.skipOws();
            // An empty token68 is accepted when only whitespace followed the scheme, as in "Basic
            // , Digest realm=y".
            if (ch.token68.isEmpty() && !c.atEnd() && c.peek() != ',')
                return bad(ch, QStringLiteral("junk after the scheme name"));
            if (!c.atEnd() && c.peek() != ',')
                return bad(ch, QStringLiteral("junk after the token"));
            out.append(ch);
            c.skipOwsAndCommas();
            continue;
        }

        // #auth-param: token BWS "=" BWS ( token / quoted-string )
        while (true) {
            // Each pass starts where atAuthParam() said yes, so a name and its '=' are present.
            // The cap is tested before the parameter is read, so the 33rd is refused.
            if (ch.params.size() >= kMaxParamsPerChallenge)
                return bad(ch, QStringLiteral("more than %1 parameters").arg(kMaxParamsPerChallenge));
            const QByteArray name = c.token().toByteArray().toLower();
            c.skipOws();
            ++c.i; // '=' (atAuthParam checked it)
            c.skipOws();
            QByteArray value;
            if (c.peek() == '"') {
                QString why;
                if (!readQuoted(c, value, why))
                    return bad(ch, why);
            } else {
                value = c.token().toByteArray();
                // Reached when the value starts with a character that is neither a quote nor part
                // of a token. A quoted empty value is accepted by the other branch.
                if (value.isEmpty())
                    return bad(ch, QStringLiteral("parameter without a value"));
                if (value.size() > kMaxAuthParamBytes)
                    return bad(ch, QStringLiteral("parameter longer than %1 bytes").arg(kMaxAuthParamBytes));
            }
            ch.params.append({name, value});
            c.skipOws();
            if (c.atEnd())
                break;
            if (c.peek() != ',')
                return bad(ch, QStringLiteral("junk after a parameter"));
            c.skipOwsAndCommas();
            // In "Basic realm=x, Digest realm=y" the cursor now stands at "Digest", so the inner
            // loop ends and the outer one reads it as a scheme.
            if (c.atEnd() || !atAuthParam(c))
                break; // the next challenge starts here
        }
        out.append(ch);
    }
    return out;
}

} // namespace proxyhttp
