#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The HTTP client of the proxy probe. With OnlyProxyConnect and an https URL
// it only asks the proxy for a tunnel (CONNECT, HTTP/1.0) and reads the
// proxy's answer; nothing is ever sent through the tunnel.
//
// Head() is synchronous: it processes the thread's events while it waits,
// sleeping at most 1000 ms at a time. It returns false when the request ended
// with an error: the client's own errors (status 404 with a fixed reason
// phrase) and answers of status 400 or above other than 401 and 407.
// StatusCode() is 0 from the start of a request until a status line has been
// read or the client sets its own error code. ReasonPhrase() is not cleared
// when a request starts.
//
// Abort(): during a request, ends it at once with 404 "Connection aborted on
// request"; otherwise closes a leftover connection and sets 200 "OK".
//
// Every request opens a new connection. On a 407, when both ProxyUsername and
// ProxyPassword are set, it answers the challenge with NTLM, Digest or Basic
// (in that order of preference, at most three rounds).
//
// Failures of its own, all with Head() returning false:
// - nothing is sent (status 404) when the URL's target holds control
//   characters or blanks, is anything but host[:port] (a "/", "?", "#" or
//   "@" in it would make the tunnel go to another port than the one named),
//   the user name holds control characters, Proxy is empty or ProxyPort is
//   not a number from 1 to 65535;
// - the answer ended without a valid status line (closed, reset, malformed):
//   status stays 0 and the phrase says what happened;
// - an answer over the line or header caps, or with NUL or a bare CR in a
//   header: status 404.
// A 407 whose exchange cannot go on (a malformed NTLM challenge, NTLM on a
// connection the proxy closed) keeps 407 and says why in the phrase.
// No password ever appears in a reason phrase. When a request ends, the
// client overwrites its own copy of the password and the Authorization value
// it computed before letting them go; ProxyPassword itself is the caller's.
//
// A nested Head() from inside the wait returns false and changes nothing.
class THttpCli : public QObject
{
    Q_OBJECT
public:
    // The caller gives the idle wait (Timeout, in seconds).
    explicit THttpCli(int timeoutSeconds, QObject *parent = nullptr);
    ~THttpCli() override;

    QString Agent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");
    QString RequestVer = QStringLiteral("1.0");
    int Timeout; // seconds without network activity
    bool OnlyProxyConnect = false;
    QString Proxy;
    QString ProxyPort;
    QString ProxyUsername;
    QString ProxyPassword;
    QString URL;
    QString LocalAddr = QStringLiteral("0.0.0.0");

    // Test seams: fixed entropy and clock for known-answer tests.
    std::function<QByteArray(int bytes)> RandomBytes; // Digest cnonce, NTLM client challenge
    std::function<quint64()> NtlmTimestamp;           // Windows FILETIME (100 ns since 1601)

    bool Head();
    // The same request for a caller that waits in its own event loop:
    // StartHead() starts it and returns whether it runs (false: it ended at
    // once, HeadResult() says how); the request then advances while the
    // thread processes events, and StepHead() applies the idle time-out and
    // the program's end, returning true once the request ended. HeadResult()
    // is then what Head() would have returned.
    bool StartHead();
    bool StepHead();
    bool HeadResult() const;
    void Abort();
    // The program is ending: a running request and every later one end at
    // once with 404 "Request aborted", and nothing more is sent.
    void EndRequests();

    // How the latest request ended, beside its status and phrase.
    enum class Ending {
        None,                 // no request yet, or one still running
        Answer,               // the proxy's status line and header were read (StatusCode)
        RefusedInput,         // nothing was sent: the URL, user name or proxy settings were refused
        ProxyUnreachable,     // the proxy's name did not resolve or the connection to it failed
        ClosedWithoutStatus,  // the connection ended before a valid status line and header
        BadAnswer,            // the answer broke the reader's rules (malformed, over the caps)
        AuthenticationFailed, // a 407 whose exchange could not go on (the phrase says why)
        Aborted,              // Abort(), EndRequests() or the program quitting
        IdleTimeout,          // Timeout seconds without network activity
    };
    Ending LastEnding() const;
    // The authentication scheme of the latest request's last round ("NTLM",
    // "Digest", "Basic"), empty when it did not authenticate.
    QString SchemeTried() const;
    // The authentication schemes the proxy named in the Proxy-Authenticate
    // fields of the latest request's first 407 ("Negotiate", "NTLM"…), in
    // its order; empty when no 407 named any.
    QStringList SchemesOffered() const;
    // The latest socket error (a QAbstractSocket::SocketError), -1: none.
    int SocketError() const;
    int StatusCode() const;
    QString ReasonPhrase() const;

private:
    struct Private;
    Private *d;
};
