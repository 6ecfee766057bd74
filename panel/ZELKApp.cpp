#include "ZELKApp.h"

#include "Texts.h"
#include "ZELKDlg.h"

#include <QDebug>

// Constructed in this order, destroyed in the reverse: the port closes at a normal end.
CZELKApp theApp;
CSerialPort g_SerialPort;

bool CZELKApp::InitInstance(Prompter& prompter) {
  int result = -1;
  {
    CZELKDlg dlg(prompter);
    result = dlg.DoModal();
  }
  if (result == -1) {
    qDebug().noquote() << QString::fromUtf8(texts::kTraceCreateFailed);
    qDebug().noquote() << QString::fromUtf8(texts::kTraceMfcControls);
  }
  return false;
}
