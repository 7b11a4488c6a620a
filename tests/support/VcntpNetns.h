#pragma once

#include <QString>
#include <QStringList>

// A throw-away network namespace for one test: created on construction,
// deleted (with its /etc/netns/<name> files) on destruction. Names carry the
// "vcnt" prefix and the process id, so parallel test programs never meet.
// Needs root; ok() tells whether the namespace exists.
class VcntpNetns
{
public:
    explicit VcntpNetns(const QString &tag);
    ~VcntpNetns();
    VcntpNetns(const VcntpNetns &) = delete;
    VcntpNetns &operator=(const VcntpNetns &) = delete;

    bool ok() const { return m_ok; }
    QString name() const { return m_name; }
    // Output of the last failed command, for test messages.
    QString lastError() const { return m_lastError; }

    // Runs `ip -n <name> <args>`; true on exit code 0.
    bool ip(const QStringList &args);
    // Runs `ip netns exec <name> <program> <args>`; true on exit code 0.
    bool exec(const QString &program, const QStringList &args, QByteArray *output = nullptr, int budgetMs = 10000);
    // Writes /etc/netns/<name>/<file>, which `ip netns exec` bind-mounts
    // over /etc/<file> (hosts, resolv.conf).
    bool writeEtcFile(const QString &file, const QByteArray &content);

private:
    bool run(const QString &program, const QStringList &args, QByteArray *output, int budgetMs);

    QString m_name;
    QString m_lastError;
    bool m_ok = false;
};

// Moves the calling thread into a namespace until the guard goes out of
// scope. setns(2) on a network namespace affects only the calling thread.
class VcntpNetnsEntry
{
public:
    explicit VcntpNetnsEntry(const QString &name);
    ~VcntpNetnsEntry();
    VcntpNetnsEntry(const VcntpNetnsEntry &) = delete;
    VcntpNetnsEntry &operator=(const VcntpNetnsEntry &) = delete;

    bool ok() const { return m_ok; }

private:
    int m_home = -1;
    bool m_ok = false;
};

bool vcntpIsRoot();
