// Serial device servers for tests: Debian's ser2net bridging a pseudo-terminal to a
// loopback port, in the clear or in TLS, and the loopback helpers around it.
#pragma once

#include <QProcess>
#include <QString>
#include <netinet/in.h>

sockaddr_in Loopback(int port);
// A socket bound to a free loopback port, and that port.
int BoundSocket(int& port);
// A port on the loopback that nothing listens on (yet).
int FreePort();
// A connected socket, or -1.
int ConnectTo(int port);
// Whether something listens on the loopback port (from the kernel's table: a trial
// connection would take the server's one client); with `pid`, whether that process does.
bool Listening(int port, qint64 pid = 0);

class Ser2net {
 public:
  // `ssl`: the gensio ssl() options (key=…,cert=…[,CA=…,clientauth]); empty for none.
  // `authdir`: where the allowed client certificates are (<authdir>/<CN>/allowed_certs).
  // `both`: the device is served on a second port too, in the other protocol.
  Ser2net(const QString& device, bool rfc2217, const QString& ssl = {}, const QString& authdir = {}, bool both = false);
  ~Ser2net();
  void Kill();
  // Frozen as a stopped server is: the connection stays up, nothing is answered.
  void Freeze(bool frozen);
  // The address the panel uses: rfc2217:// or tcp://, with "+tls" when `tls`; the
  // second port's when it serves that protocol.
  QString Url(bool rfc2217, bool tls = false) const;
  int port;

 private:
  const bool m_rfc2217;
  int m_otherPort;
  QProcess m_process;
};

// As the operator would: ln -s rfc2217://HOST:PORT ~/.config/zelk/ports/COM<number>
void LinkUrl(int number, const QString& url);
// zelk.conf as given.
void WriteSettings(const QByteArray& text);
// The rate a line (the pseudo-terminal a server serves) is set to, as termios says
// it (B9600 …); a plain number, as some tests take the kernel's own termios.
unsigned LineSpeed(int fd);
