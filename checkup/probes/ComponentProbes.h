#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "checkup/probes/Probe.h"
#include "components/net/ResolverQuestion.h"

class QSocketNotifier;
class QTimer;
class TPing;
class TIdSNTP;
class THttpCli;
class TTimer;
class Ipv4Lookup;
class DualStackLookup;
struct DualStackAnswer;
class TPing6;

// The name lookup of a server, off this thread. Passes when the name gave
// an IPv4 address (its LookupFacts::address); errorCode is the Windows Sockets
// number of a failed lookup. A cancel ends the wait at once (as failed).
// A name that gave an IPv4 address, or exists without one, is then asked
// for both families as a VPN client asks (LookupFacts::ipv6Addresses, and every
// address in the line's `addresses`), ProbeWaits::kBothFamiliesLookupMs at
// most; the IPv4 outcome stays the line's.
class LookupProbe : public Probe
{
public:
    explicit LookupProbe(const QString &name);
    ~LookupProbe() override;
    const QString &name() const { return m_name; }

protected:
    void begin() override;
    void step() override;

private:
    void end();

    const QString m_name;
    std::unique_ptr<TPing> m_ping;
    std::unique_ptr<ResolverQuestion> m_question;
    // Wake the waiting loop for the question: its answer, or its deadline.
    std::unique_ptr<QSocketNotifier> m_questionReadable;
    std::unique_ptr<QTimer> m_questionDeadline;
    std::unique_ptr<DualStackLookup> m_bothFamilies;
    std::unique_ptr<QTimer> m_bothDeadline;
    QStringList m_ipv4Addresses; // the answer for both families, its IPv4 part
    bool m_done = false;
    bool m_bothAsked = false;
    bool m_bothRunning = false;
    LookupFacts m_found;
    int m_error = 0;
};

// One ICMP echo to an address, ProbeWaits::kPingMs at most. A name that is
// not a dotted address is looked up first, off this thread; when it does
// not resolve, nothing is sent (sent() stays false). An IPv6 address
// gets an ICMPv6 echo (TPing6). The wait is not shortened by a cancel, as a
// blocking echo's would not be.
class PingProbe : public Probe
{
public:
    explicit PingProbe(const QString &address);
    ~PingProbe() override;
    const QString &address() const { return m_address; }

protected:
    void begin() override;
    void step() override;
    void onCancel() override;

private:
    void send(quint32 target);
    void watch();

    const QString m_address;
    std::unique_ptr<TPing> m_ping;
    std::unique_ptr<TPing6> m_ping6; // an IPv6 address: the echo goes here
    std::unique_ptr<Ipv4Lookup> m_lookup;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QTimer> m_deadline;
    bool m_looking = false;
    bool m_lookupFailed = false;
    bool m_waiting = false;
};

// One SNTP query to a host on port 123: its name looked up off this thread,
// then ProbeWaits::kNtpMs for the answer. Its NtpFacts hold the server's
// time when it passed. A fault the SNTP client raises (no socket, a failed
// lookup) ends the probe with NtpFacts::raised set, as the blocking query
// threw.
//
// On an IPv6-only network (no IPv4 route from this computer, to the server
// or at all, and a global IPv6 one) the query goes where the computer's own
// time service would send it: to the host's IPv6 address, or through the
// network's NAT64 (RFC 7050) where the host has none; the lookups are
// bounded by ProbeWaits::kBothFamiliesLookupMs.
class NtpProbe : public Probe
{
public:
    explicit NtpProbe(const QString &host);
    ~NtpProbe() override;
    const QString &host() const { return m_host; }
    int port() const;

protected:
    void begin() override;
    void step() override;

private:
    void query(quint32 address);
    void send(const std::function<bool()> &startQuery);
    void queryOverIpv6(quint32 address);
    void lookUp6(const QString &name, const std::function<void(const DualStackAnswer &)> &then);
    void endLookup6(const DualStackAnswer &answer);
    void end();

    const QString m_host;
    std::unique_ptr<TIdSNTP> m_sntp;
    std::unique_ptr<Ipv4Lookup> m_lookup;
    std::unique_ptr<DualStackLookup> m_lookup6;
    std::unique_ptr<QTimer> m_lookup6Deadline;
    std::function<void(const DualStackAnswer &)> m_then6;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QTimer> m_deadline;
    bool m_looking = false;
    bool m_looking6 = false;
    bool m_waiting = false;
    bool m_raised = false;
    int m_lookupError = 0;
    qint64 m_lookupStartNs = 0;
};

// A tunnel request (CONNECT) through the user's HTTP proxy to a port of the
// server, ProbeWaits::kAnswerMs at most. Passes when the proxy opened the
// tunnel (status 200, or 0 when the client set none). Its TunnelFacts hold
// the client's status code and reason phrase.
class ProxyTunnelProbe : public Probe
{
public:
    struct Proxy
    {
        QString name;
        QString port;
        QString user;
        QString password;
    };
    ProxyTunnelProbe(int port, const QString &address, const Proxy &proxy, bool programEnding);
    ~ProxyTunnelProbe() override;
    int port() const { return m_port; }
    // The program is closing: the request ends at once as failed.
    void endRequests();
    // The HTTP client, for tests that set its seams or read its state.
    THttpCli &client() { return *m_client; }

protected:
    void begin() override;
    void step() override;
    void onCancel() override;

private:
    void end(bool completed);

    const int m_port;
    const QString m_address;
    std::unique_ptr<THttpCli> m_client;
    std::unique_ptr<TTimer> m_timer;
    bool m_timedOut = false;
    bool m_running = false;
};
