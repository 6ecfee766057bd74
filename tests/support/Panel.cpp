/*
 * Sets up the main window for a test and works it through its control ids, as an operator would.
 * The constructor joins the shared port and traffic record to a new session and window, applies
 * the settings, waits for the port list and then opens the line by clicking. A set-up step that
 * fails ends the whole test program.
 */
#include "Panel.h"

#include "ConfigFolder.h"
#include "SettingsTable.h"
#include "TrafficRecorder.h"

#include <QGroupBox>
#include <QTest>

CSerialPort& TestPort() {
  // Made on the first call and kept until the program ends, so what one Panel sets on the port is
  // still there for the next; each constructor therefore sets it anew.
  static CSerialPort port;
  return port;
}

TrafficRecorder& TestTraffic() {
  static TrafficRecorder traffic;
  return traffic;
}

Panel::Panel(bool open, int portNumber)
    : pty(portNumber), session(std::make_unique<GimbalSession>(TestPort(), TestTraffic())), port(portNumber) {
  TestPort().SetPortsFolder(settings::PortsFolder());
  dlg = std::make_unique<CZELKDlg>(prompter, *session);
  LoadSettings();
  dlg->show();
  // The list arrives while the event loop turns; without this wait OpenPort could look for its
  // entry too early.
  if (!QTest::qWaitFor([this] { return dlg->PortsListed(); })) qFatal("the ports were never listed");
  if (open && portNumber > 0) Open();
}

void Panel::LoadSettings() {
  const std::string path = settings::FilePath();
  const settings::Values values = settings::Load(path, SettingsTable());
  TestPort().SetConnectLimit(ConnectLimitMs(values));
  // A test's window thread under a sanitizer may stand still for longer than an
  // operator's bound: the line's switch gets its own, unless zelk.conf sets one.
  TestPort().SetDeadMan(values.IsSet("[line]", "dead-man") ? DeadManMs(values) : kTestDeadManMs);
  TestPort().SetTlsFiles(TlsFilesFrom(values));
  dlg->SetSettings(values, QString::fromStdString(path));
}

Panel::~Panel() {
  // The port outlives this Panel, so it is closed while its window still exists.
  TestPort().ClosePort();
  dlg.reset();
}

bool Panel::TryOpenPort(int number) {
  QComboBox* ports = Combo(IDC_PORT_LIST);
  Button(IDC_REFRESH_PORTS)->click();
  // The " (" ends the number: COM1 must not match COM10.
  const int index = ports->findText(QStringLiteral("COM%1 (").arg(number), Qt::MatchStartsWith);
  if (index < 0) qFatal("COM%d is not in the port list", number);
  ports->setCurrentIndex(index);
  Button(IDC_OPEN_PORT)->click();
  return dlg->PortOpen();
}

void Panel::OpenPort(int number) {
  if (!TryOpenPort(number)) qFatal("the port did not open");
}

QString Panel::Text(int id) const {
  QWidget* w = dlg->Control(id);
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

void Panel::Press(int id, Qt::MouseButton button) { QTest::mousePress(dlg->Control(id), button); }
void Panel::Release(int id, Qt::MouseButton button) { QTest::mouseRelease(dlg->Control(id), button); }
void Panel::Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
