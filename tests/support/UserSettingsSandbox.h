#pragma once

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

// Qt's per-user settings of this test program in a temporary folder, never
// the real user's: the window keeps "Fast checkup" there.
class UserSettingsSandbox
{
public:
    UserSettingsSandbox() { point(); }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // As at a user's first start: nothing stored.
    bool reset()
    {
        const bool emptied = QDir(m_dir.path()).removeRecursively() && QDir().mkpath(m_dir.path());
        point();
        return emptied;
    }

private:
    void point() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path()); }

    QTemporaryDir m_dir;
};
