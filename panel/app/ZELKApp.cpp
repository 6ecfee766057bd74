/*
 * Passes the loaded settings to the port and the window before running it; the inner scope
 * destroys the window, then the session it uses, while the port still exists.
 */
#include "ZELKApp.h"

#include "ConfigFolder.h"
#include "SettingsTable.h"
#include "Texts.h"
#include "ZELKDlg.h"

#include <QDebug>

// The order of these two definitions matters: theApp is constructed first, so the reference binds
// to a port that already exists.
CZELKApp theApp;
CSerialPort& g_SerialPort = theApp.Port();

bool CZELKApp::InitInstance(Prompter& prompter, const StartOptions& options) {
  int result = -1;
  {
    m_port.SetPortsFolder(settings::PortsFolder());
    GimbalSession session(m_port, m_traffic);
    CZELKDlg dlg(prompter, session);
    dlg.SetStartOptions(options);
    const std::string path = settings::FilePath();
    const settings::Values values = settings::Load(path, SettingsTable());
    m_port.SetConnectLimit(ConnectLimitMs(values));
    m_port.SetDeadMan(DeadManMs(values));
    m_port.SetTlsFiles(TlsFilesFrom(values));
    dlg.SetSettings(values, QString::fromStdString(path));
    result = dlg.DoModal();
  }
  if (result == -1) {
    qDebug().noquote() << QString::fromUtf8(texts::kTraceCreateFailed);
    qDebug().noquote() << QString::fromUtf8(texts::kTraceMfcControls);
  }
  return false;
}
