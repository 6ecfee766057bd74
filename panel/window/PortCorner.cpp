/*
 * Fills the port and baud lists, reads the choices back as numbers and shows the open state on
 * button and lamp. A port list is either waited for or made by a scan thread, which leaves it
 * under a mutex and posts to the mailbox; TakeScanned then collects it. Both ways end in Show,
 * which counts the fills so that a scan overtaken by a newer fill can be dropped.
 */
#include "PortCorner.h"

#include "DialogTemplate.h"
#include "Mailbox.h"
#include "Frame.h"
#include "PortInfo.h"
#include "Prompter.h"
#include "Texts.h"
#include "WhileServing.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <utility>

PortCorner::PortCorner(QWidget& window, Prompter& prompter, QComboBox* ports, QComboBox* bauds, QPushButton* open,
                       QLabel* lamp)
    : m_window(window), m_prompter(prompter), m_ports(ports), m_bauds(bauds), m_open(open), m_lamp(lamp),
      m_lampClosed(PngImage(QStringLiteral(":/res/lamp143.png"))), m_lampOpen(PngImage(QStringLiteral(":/res/lamp144.png"))),
      m_mailbox(std::make_unique<Mailbox>([this] { TakeScanned(); })) {
  m_lamp->setPixmap(m_lampClosed);
}

// A scan under way ends within its own time; its list then goes nowhere.
PortCorner::~PortCorner() {
  // The scan writes to the members and posts to m_mailbox, so they must outlive it; destroying a
  // joinable std::thread would also end the process.
  if (m_scan.joinable()) m_scan.join();
}

void PortCorner::FillBaudList() {
  static const char* const kRates[] = {"300", "600", "1200", "2400", "4800", "9600",
                                       "19200", "38400", "43000", "56000", "57600", "115200"};
  for (const char* rate : kRates) {
    const int before = m_bauds->count();
    m_bauds->addItem(QString::fromLatin1(rate));
    if (m_bauds->count() != before + 1)
      m_prompter.MessageBox(&m_window, QString::fromUtf8(texts::kBuildBaudError), ApplicationName(), BoxIcon::None);
  }
  // Index 11 is the last of the twelve rates, 115200; it must follow any change to the table.
  m_bauds->setCurrentIndex(11);
}

void PortCorner::FillPortList(const std::string& portsFolder) {
  Show(WhileServing([info = CSerialPortInfo(portsFolder)] { return info.availablePorts(); }));
}

void PortCorner::StartPortList(const std::string& portsFolder) {
  // Assigning to a joinable std::thread ends the process, so an earlier scan is waited for first,
  // and the caller blocks meanwhile.
  if (m_scan.joinable()) m_scan.join();
  const unsigned fills = m_fills;
  // The list goes back under our own lock, and a call that carries nothing.
  m_scan = std::thread([this, fills, info = CSerialPortInfo(portsFolder)] {
    std::vector<std::string> names = info.availablePorts();
    {
      std::lock_guard<std::mutex> lk(m_scannedMutex);
      m_scanned = std::move(names);
      m_scannedFills = fills;
      m_scannedBy = std::this_thread::get_id();
      m_scannedReady = true;
    }
    m_mailbox->Post();
  });
}

void PortCorner::TakeScanned() {
  std::vector<std::string> listed;
  unsigned fills;
  std::thread::id by;
  {
    std::lock_guard<std::mutex> lk(m_scannedMutex);
    // Two scans may post before either is collected: the first call takes the newer list and the
    // second finds nothing.
    if (!m_scannedReady) return;
    m_scannedReady = false;
    listed = std::move(m_scanned);
    fills = m_scannedFills;
    by = m_scannedBy;
  }
  // That scan is done but for its return; a later scan's thread is left to its own list.
  if (m_scan.joinable() && m_scan.get_id() == by) m_scan.join();
  // A scan started at m_fills 0 is dropped if a refresh has since made it 1.
  if (m_fills == fills) Show(listed);
}

void PortCorner::WhenListed(std::function<void()> then) {
  if (m_listed) return then();
  m_whenListed.push_back(std::move(then));
}

void PortCorner::Show(const std::vector<std::string>& names) {
  ++m_fills;
  m_ports->clear();
  int widest = 0;
  for (const std::string& name : names) {
    m_ports->addItem(QString::fromLocal8Bit(name.c_str()).left(255));
    widest = std::max(widest, m_ports->fontMetrics().horizontalAdvance(m_ports->itemText(m_ports->count() - 1)));
  }
  // The list drops down wide enough for "COM33 (/dev/ttyUSB0)"; the box keeps its size.
  m_ports->view()->setMinimumWidth(widest + 24);
  m_ports->setCurrentIndex(names.empty() ? -1 : 0);
  m_listed = true;
  // m_listed is set and the queue emptied before the callbacks run, so each runs once and one that
  // calls WhenListed again is served at once.
  for (auto& then : std::exchange(m_whenListed, {})) then();
}

bool PortCorner::Choose(const QString& port) {
  for (int i = 0; i < m_ports->count(); ++i) {
    const QString item = m_ports->itemText(i);
    // The added space keeps "COM3" from matching "COM33 (/dev/ttyUSB0)".
    if (item.compare(port, Qt::CaseInsensitive) == 0 || item.startsWith(port + QLatin1Char(' '), Qt::CaseInsensitive)) {
      m_ports->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

void PortCorner::ShowState(bool open, bool english) {
  m_open->setText((open ? texts::kPortOpen : texts::kPortClosed).In(english));
  m_lamp->setPixmap(open ? m_lampOpen : m_lampClosed);
}

unsigned PortCorner::Port() const {
  // Skips the three letters of "COM", so "COM33 (/dev/ttyUSB0)" gives 33.
  return static_cast<unsigned>(zelk::ReadDecimal(m_ports->currentText().mid(3).toStdString()).value);
}

unsigned PortCorner::Baud() const { return static_cast<unsigned>(zelk::ReadDecimal(m_bauds->currentText().toStdString()).value); }

