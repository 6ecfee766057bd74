/*
 * Builds the port list from two sources, the links in a folder and the system's serial devices,
 * joined in one map keyed by number. Links go in first because their numbers win, then devices
 * numbered by kind, and the rest fill free numbers from 97 up. Nothing is cached, so each call
 * scans again.
 */
#include "PortInfo.h"

#include "Links.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <algorithm>
#include <map>
#include <unistd.h>

QString PortEntry::Name() const { return QStringLiteral("COM%1 (%2)").arg(number).arg(device); }

int CSerialPortInfo::numberByKind(const QString& deviceName) {
  // At most four digits, so toInt cannot overflow: ttyUSB2 gives 2 + 33 = 35, ttyAMA0 does not
  // match and gives 0.
  static const QRegularExpression kind(QStringLiteral("^tty(S|USB|ACM)(\\d{1,4})$"));
  const QRegularExpressionMatch m = kind.match(deviceName);
  if (!m.hasMatch()) return 0;
  const int k = m.captured(2).toInt();
  const QString t = m.captured(1);
  return k + (t == QLatin1String("S") ? 1 : t == QLatin1String("USB") ? 33 : 65);
}

std::vector<PortEntry> CSerialPortInfo::entries() const {
  std::map<int, PortEntry> byNumber;
  QSet<QString> linked;  // canonical paths that a link names

  static const QRegularExpression linkName(QStringLiteral("^COM(\\d{1,6})$"));
  // System brings in links to device nodes and links whose target does not exist, such as those
  // naming a server.
  const QFileInfoList links = QDir(QString::fromStdString(m_folder)).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& link : links) {
    const QRegularExpressionMatch m = linkName.match(link.fileName());
    if (!m.hasMatch()) continue;
    if (!link.exists()) {
      // A link to nothing is left out, unless it names a serial device server.
      char target[512];
      // readlink writes no terminating zero, so n alone bounds the target.
      const ssize_t n = ::readlink(QFile::encodeName(link.filePath()).constData(), target, sizeof target - 1);
      if (n <= 0 || !zelk::serial::ParseLinkAddress(std::string(target, static_cast<std::size_t>(n)))) continue;
      const int number = m.captured(1).toInt();
      byNumber[number] = PortEntry{number, QString::fromLocal8Bit(target, static_cast<int>(n))};
      continue;
    }
    const QString target = link.canonicalFilePath();
    if (target.isEmpty()) continue;
    const int n = m.captured(1).toInt();
    byNumber[n] = PortEntry{n, target};
    linked.insert(target);
  }

  std::vector<QString> others;
  std::vector<std::pair<int, QString>> kinds;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QString path = info.systemLocation();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A path that does not resolve has an empty canonical form and is compared as it stands.
    if (linked.contains(canonical.isEmpty() ? path : canonical)) continue;  // the link's number wins
    const int n = numberByKind(info.portName());
    // With a link COM33 to another device, ttyUSB0 finds 33 taken and joins the others.
    if (n > 0 && !byNumber.count(n))
      kinds.emplace_back(n, path);
    else
      others.push_back(path);
  }
  for (const auto& [n, path] : kinds) byNumber[n] = PortEntry{n, path};
  // Sorted, so the numbers do not hang on the order the system reports devices in.
  std::sort(others.begin(), others.end());
  int next = 97;
  for (const QString& path : others) {
    while (byNumber.count(next)) ++next;
    // The number is now taken, so the loop above steps past it for the next path.
    byNumber[next] = PortEntry{next, path};
  }

  std::vector<PortEntry> list;
  list.reserve(byNumber.size());
  // The map runs in ascending number, which gives the list its order.
  for (auto& [n, e] : byNumber) list.push_back(e);
  return list;
}

std::vector<std::string> CSerialPortInfo::availablePorts() const {
  std::vector<std::string> names;
  for (const PortEntry& e : entries()) names.push_back(e.Name().toStdString());
  return names;
}
