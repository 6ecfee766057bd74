#include "ZELKApp.h"

#include "Texts.h"
#include "TrafficRecorder.h"
#include "ZELKDlg.h"

#include <QDebug>

// Constructed in this order, destroyed in the reverse: the port closes at a normal end.
TrafficRecorder g_traffic;
CZELKApp theApp;
CSerialPort g_SerialPort;

bool CZELKApp::InitInstance(Prompter& prompter, const StartOptions& options) {
  int result = -1;
  {
    CZELKDlg dlg(prompter);
    dlg.SetStartOptions(options);
    result = dlg.DoModal();
  }
  if (result == -1) {
    qDebug().noquote() << QString::fromUtf8(texts::kTraceCreateFailed);
    qDebug().noquote() << QString::fromUtf8(texts::kTraceMfcControls);
  }
  return false;
}
