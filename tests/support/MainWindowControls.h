#pragma once

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

// The main window's controls, found by their object names as a person finds
// them by their captions: the window keeps its form private.
struct MainWindowControls
{
    explicit MainWindowControls(QWidget &window) : m_window(window) {}

    QWidget &m_window;
    template <typename T>
    T *find(const char *name) const
    {
        T *child = m_window.findChild<T *>(QString::fromLatin1(name));
        if (!child) {
            // A renamed control breaks every test that uses it: say which.
            std::fprintf(stderr, "no control named %s in the main window\n", name);
            std::abort();
        }
        return child;
    }

    QPushButton *const BtnCheckup = find<QPushButton>("BtnCheckup");
    QPushButton *const BtnCancelCheck = find<QPushButton>("BtnCancelCheck");
    QPushButton *const BtnReport = find<QPushButton>("BtnReport");
    QTreeWidget *const LV = find<QTreeWidget>("LV");
    QTreeWidget *const LV_Results = find<QTreeWidget>("LV_Results");
    QRadioButton *const RBtnNoProxy = find<QRadioButton>("RBtnNoProxy");
    QRadioButton *const Rbtnuseproxy = find<QRadioButton>("Rbtnuseproxy");
    QLineEdit *const Edt_Proxyname = find<QLineEdit>("Edt_Proxyname");
    QLineEdit *const EdtProxyport = find<QLineEdit>("EdtProxyport");
    QLineEdit *const Edtusername = find<QLineEdit>("Edtusername");
    QLineEdit *const EdtPassword = find<QLineEdit>("EdtPassword");
    QLineEdit *const Edt_NTPHost = find<QLineEdit>("Edt_NTPHost");
    QLabel *const Image1 = find<QLabel>("Image1");
    QFrame *const Pnl_top = find<QFrame>("Pnl_top");
    QWidget *const Pnl_Client = find<QWidget>("Pnl_Client");
    QWidget *const Panel1 = find<QWidget>("Panel1");
    QGroupBox *const GroupBox1 = find<QGroupBox>("GroupBox1");
    QGroupBox *const GroupBox2 = find<QGroupBox>("GroupBox2");
    QGroupBox *const GroupBox3 = find<QGroupBox>("GroupBox3");
    QMenu *const File1 = find<QMenu>("File1");
    QMenu *const Settings = find<QMenu>("Settings");
    QAction *const allports = find<QAction>("allports");
    QAction *const fastcheckup = find<QAction>("fastcheckup");
    QAction *const checksizes = find<QAction>("checksizes");
    QAction *const close1 = find<QAction>("close1");
    QAction *const firewallrules = find<QAction>("firewallrules");
    QAction *const usesystemproxy = find<QAction>("usesystemproxy");
    QAction *const usepacfile = find<QAction>("usepacfile");
    QStatusBar *const StatusBar1 = find<QStatusBar>("StatusBar1");
    QSplitter *const ResultSplitter = find<QSplitter>("ResultSplitter");
    QWidget *const Pnl_Details = find<QWidget>("Pnl_Details");
    QTextEdit *const DetailsText = find<QTextEdit>("DetailsText");
    QPushButton *const CopyDetails = find<QPushButton>("CopyDetails");
};

inline MainWindowControls controlsOf(QWidget &window)
{
    return MainWindowControls(window);
}
