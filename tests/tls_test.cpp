// TLS links against Debian's ser2net on the loopback, with certificates made by openssl
// for each run: frames and replies through TLS and mutual TLS, and every refusal.
#include "Panel.h"
#include "Pki.h"
#include "Reply.h"
#include "Ser2net.h"
#include "TrafficRecorder.h"
#include "ZELKApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>
#include <termios.h>

namespace {

// An RFC 2217 server in TLS for the panel's line, as COM40, its CA trusted.
std::unique_ptr<Ser2net> TlsServer(Panel& p, const Pki& pki) {
  WriteSettings(TlsSettings(pki, false));
  p.LoadSettings();
  auto server = std::make_unique<Ser2net>(p.pty.DevicePath(), true, pki.Server(QStringLiteral("server")));
  LinkUrl(40, server->Url(true, true));
  return server;
}

// The record's notes of the link since `from`.
QStringList LinkNotes(std::uint64_t from) {
  QStringList notes;
  const zelk::TrafficRing& ring = TestTraffic().Ring();
  // The ring drops its oldest entries, so the walk starts at the later of the two numbers: with
  // from 5 and First() 8 it starts at 8. At() is dereferenced unchecked, which is why numbers
  // outside the ring must not reach it.
  for (std::uint64_t i = std::max(from, ring.First()); i < ring.Next(); ++i)
    if (ring.At(i)->way == zelk::Way::Link) notes << QString::fromStdString(ring.At(i)->meaning);
  return notes;
}

}  // namespace

class TlsTest : public QObject {
  Q_OBJECT

 private slots:
  // One Pki takes thirteen runs of openssl: one for each of the two CAs, two for each of the five
  // certificates, and the rehash. It is therefore made once and not for each test.
  void initTestCase() { m_pki = std::make_unique<Pki>(); }
  void cleanupTestCase() { m_pki.reset(); }

  void framesAndRepliesCrossTls_data() {
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<bool>("mutual");
    QTest::addRow("tcp+tls") << false << false;
    QTest::addRow("rfc2217+tls") << true << false;
    QTest::addRow("rfc2217+tls, client certificate") << true << true;
  }
  void framesAndRepliesCrossTls() {
    QFETCH(bool, rfc2217);
    QFETCH(bool, mutual);
    Panel p(false, 0);
    WriteSettings(TlsSettings(*m_pki, mutual));
    p.LoadSettings();
    Ser2net server(p.pty.DevicePath(), rfc2217, m_pki->Server(QStringLiteral("server"), mutual), m_pki->Path("auth"));
    LinkUrl(40, server.Url(rfc2217, true));
    const std::uint64_t before = TestTraffic().Ring().Next();
    const bool opened = p.TryOpenPort(40);
    QVERIFY2(opened && p.prompter.boxes.isEmpty(), qPrintable(p.prompter.boxes.isEmpty() ? QString() : p.prompter.boxes[0].text));
    p.Press(IDC_RIGHT);
    p.Release(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(2), (QStringList{"#QJUG2wGSY32", "#QJUG2wGSY00"}));
    QVERIFY(p.pty.TakeAll().isEmpty());
    p.Reply(zelk::DriftValueReply(321));
    QTRY_COMPARE(p.Text(IDC_DRIFT_VALUE), QStringLiteral("321"));
    // Said once, first: the version and who the server is.
    const QStringList notes = LinkNotes(before);
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].startsWith(QStringLiteral("TLSv1.3, ")) && notes[0].contains(QStringLiteral("CN=gimbal server")),
             qPrintable(notes[0]));
    // Closed mid-hold and opened again at once, before the stop is seen at the far end:
    // our connection, still ending, is taken back or waited for, and the server's "in
    // use" for a moment after it is not the operator's.
    p.Press(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    p.Button(IDC_OPEN_PORT)->click();
    p.Release(IDC_RIGHT);
    QVERIFY2(p.TryOpenPort(40), qPrintable(p.prompter.boxes.value(0).text));
    p.Click(IDC_CENTRE);
    const QStringList frames = p.pty.TakeFrames(2);
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0], QStringLiteral("#QJUG2wGSY00"));
    QTest::qWait(300);  // a refusal would come now
    QVERIFY2(p.prompter.boxes.isEmpty(), qPrintable(p.prompter.boxes.value(0).text));
  }

  // The panel's end mid-hold, as its death ends the line's channel: the line's process
  // writes the stop through TLS, then says goodbye in order.
  void theLineStopsWhenThePanelGoesInTls() {
    Panel p(false, 0);
    const auto server = TlsServer(p, *m_pki);
    p.OpenPort(40);
    p.Press(IDC_RIGHT);
    QCOMPARE(p.pty.TakeFrames(1), QStringList{"#QJUG2wGSY32"});
    QElapsedTimer t;
    t.start();
    TestPort().Orphan();
    QCOMPARE(p.pty.TakeFrames(1, 3000), QStringList{"#QJUG2wGSY00"});
    qInfo("the stop %lld ms after the panel's end", t.elapsed());
    p.Release(IDC_RIGHT);
    QVERIFY(p.pty.TakeAll(300).isEmpty());
  }

  // The program starts without OpenSSL and FFTW; the first TLS link loads the TLS
  // library from beside the program, and OpenSSL with it.
  void theProgramLoadsTlsOnlyWithItsFirstLink() {
    TempConfig config;
    Pty pty;
    WriteSettings(TlsSettings(*m_pki, false));
    Ser2net server(pty.DevicePath(), true, m_pki->Server(QStringLiteral("server")));
    LinkUrl(40, server.Url(true, true));
    const auto maps = [](QProcess& zelk) {
      QFile f(QStringLiteral("/proc/%1/maps").arg(zelk.processId()));
      return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess idle;
    idle.setProcessEnvironment(env);
    idle.start(QStringLiteral(ZELK_EXE), {});
    QVERIFY(idle.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(maps(idle).contains(QStringLiteral("libQt6Widgets")), 5000);
    QTest::qWait(500);
    for (const char* library : {"libssl", "libcrypto", "libfftw3f", "libzelk_tls", "libzelk_track"})
      QVERIFY2(!maps(idle).contains(QLatin1String(library)), library);
    idle.kill();
    idle.waitForFinished();
    QProcess zelk;
    zelk.setProcessEnvironment(env);
    zelk.start(QStringLiteral(ZELK_EXE), {QStringLiteral("--port"), QStringLiteral("COM40")});
    QVERIFY(zelk.waitForStarted());
    // In the line's own process, which the first open starts; never in the panel's.
    const auto line = [&zelk] {
      QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(zelk.processId()));
      return children.open(QIODevice::ReadOnly) ? children.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
    };
    const auto lineMaps = [&] {
      QFile f(QStringLiteral("/proc/%1/maps").arg(line()));
      return line() > 0 && f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    // (Its maps are the owner's to read only where the test runs as root: it is not dumpable.)
    if (::geteuid() == 0)
      QTRY_VERIFY_WITH_TIMEOUT(lineMaps().contains(QStringLiteral("libzelk_tls.so")) && lineMaps().contains(QStringLiteral("libssl")), 8000);
    else
      QTest::qWait(2000);
    for (const char* library : {"libssl", "libcrypto", "libzelk_tls"}) QVERIFY2(!maps(zelk).contains(QLatin1String(library)), library);
    zelk.kill();
    zelk.waitForFinished();
  }

  void theRateChosenReachesTheLineInsideTls() {
    Panel p(false, 0);
    const auto server = TlsServer(p, *m_pki);
    p.Combo(IDC_BAUD_LIST)->setCurrentText(QStringLiteral("9600"));
    p.OpenPort(40);
    QTRY_COMPARE(LineSpeed(p.pty.Slave()), speed_t(B9600));
  }

  // Each refusal says why, in the window's language; the window stays closed and
  // nothing of the panel's reaches the line.
  void everyRefusalSaysWhy_data() {
    QTest::addColumn<QString>("serverCert");  // empty: a plain server
    QTest::addColumn<bool>("clientAuth");
    QTest::addColumn<bool>("clientCert");
    QTest::addColumn<QString>("keyForAll");  // the file holding the key, readable by all: "key" or "cert" (both in one)
    QTest::addColumn<QString>("why");
    // The first three rows ask for no client certificate, so the server's own is the one thing
    // wrong.
    QTest::addRow("unknown CA") << "rogue" << false << false << "" << "服务器的证书不是由所信任的 CA 签发的。";
    QTest::addRow("name mismatch") << "wrong-name" << false << false << "" << "服务器的证书与地址中的主机名不符。";
    QTest::addRow("expired") << "expired" << false << false << "" << "服务器的证书已过期或尚未生效。";
    QTest::addRow("client certificate wanted") << "server" << true << false << ""
                                               << "服务器要求客户端证书（[tls] 中的 cert 和 key），但未提供或未被接受。";
    QTest::addRow("plain server") << "" << false << false << "" << "服务器没有以 TLS 应答：这个地址上的服务器可能未加密。";
    const QString exposed = QStringLiteral("密钥文件可被其所有者以外的人读取，不予使用（chmod 600）。");
    QTest::addRow("key readable by all") << "server" << true << true << "key" << exposed;
    QTest::addRow("key in the certificate's file, readable by all") << "server" << true << true << "cert" << exposed;
  }
  void everyRefusalSaysWhy() {
    QFETCH(QString, serverCert);
    QFETCH(bool, clientAuth);
    QFETCH(bool, clientCert);
    QFETCH(QString, keyForAll);
    QFETCH(QString, why);
    Panel p(false, 0);
    // The file whose permissions change below. Where keyForAll is empty it stays the owner's
    // throughout.
    QString key = m_pki->Path(QStringLiteral("client.key"));
    if (keyForAll == QLatin1String("cert")) {
      // cert = alone, naming a file with the certificate and its key
      key = m_pki->Path(QStringLiteral("client-and-key.pem"));
      QFile both(key);
      QFile cert(m_pki->Path(QStringLiteral("client.pem"))), own(m_pki->Path(QStringLiteral("client.key")));
      QVERIFY(both.open(QIODevice::WriteOnly | QIODevice::Truncate) && cert.open(QIODevice::ReadOnly) && own.open(QIODevice::ReadOnly));
      // PEM blocks may follow one another in a file: the certificate first, then its key.
      both.write(cert.readAll() + own.readAll());
      both.close();
      WriteSettings("[tls]\nca = " + m_pki->Path("ca.pem").toUtf8() + "\ncert = " + key.toUtf8() + "\n");
    } else {
      WriteSettings(TlsSettings(*m_pki, clientCert));
    }
    p.LoadSettings();
    // Loosened after the settings were loaded, so the refusal must come from looking at the file
    // when the port is opened.
    if (!keyForAll.isEmpty()) QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    Ser2net server(p.pty.DevicePath(), true, serverCert.isEmpty() ? QString() : m_pki->Server(serverCert, clientAuth),
                   m_pki->Path("auth"));
    LinkUrl(40, server.Url(true, true));
    // A plain server passes the TLS greeting on to the line as data; no frame of the panel's follows.
    QByteArrayList stray;
    p.pty.onWireFault = [&stray](const QByteArray& what) { stray << what; };
    QVERIFY(!p.TryOpenPort(40));
    // Put back before the checks below: a failing one leaves the function at once, and later rows
    // use the same Pki.
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(p.prompter.boxes.size(), 1);
    const QString text = p.prompter.boxes[0].text;
    // The reason is compared whole, up to the bracket on the next line; the detail inside it is
    // left open.
    QVERIFY2(text.startsWith(QStringLiteral("COM40 未连接：") + why + QStringLiteral("\n（")), qPrintable(text));
    QVERIFY(!p.dlg->PortOpen());
    QVERIFY(!TestPort().IsOpened());
    // A click after the refusal must not reach the line through a half-open link.
    p.Click(IDC_CENTRE);
    QVERIFY(p.pty.TakeAll().isEmpty());
    // Only the plain server may have passed stray bytes on; one that speaks TLS keeps the
    // handshake to itself.
    QVERIFY2(serverCert.isEmpty() || stray.isEmpty(), stray.join(' ').constData());
    if (!keyForAll.isEmpty()) {
      // The same files, the owner's alone: the client is let in.
      p.prompter.boxes.clear();
      // The server is the same one, still running, so the file's permissions were the whole cause
      // of the refusal.
      QVERIFY2(p.TryOpenPort(40), qPrintable(p.prompter.boxes.isEmpty() ? QString() : p.prompter.boxes[0].text));
    }
  }

  // A server that offers only TLS 1.1 (openssl's own server: ser2net will not).
  void tlsOlderThan12IsRefused() {
    Panel p(false, 0);
    WriteSettings(TlsSettings(*m_pki, false));
    p.LoadSettings();
    const int port = FreePort();
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // OpenSSL 3 does not do TLS 1.1 at its usual security level; @SECLEVEL=0 lowers it so that the
    // server can offer it.
    server.start(QStringLiteral("openssl"), {"s_server", "-quiet", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                                             m_pki->Path("server.pem"), "-key", m_pki->Path("server.key"), "-tls1_1", "-cipher",
                                             "DEFAULT:@SECLEVEL=0"});
    QVERIFY(server.waitForStarted());
    // A started process need not be listening yet, and connecting too early would give a refused
    // connection in place of a TLS refusal.
    QTRY_VERIFY(Listening(port));
    LinkUrl(40, QStringLiteral("tcp+tls://127.0.0.1:%1").arg(port));
    // Switches the panel to English, so this refusal is checked in the other language.
    p.Click(IDC_LANGUAGE);
    QVERIFY(!p.TryOpenPort(40));
    QCOMPARE(p.prompter.boxes.size(), 1);
    QVERIFY2(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM40 not connected: the server offers only TLS older than 1.2.\n(")),
             qPrintable(p.prompter.boxes[0].text));
    server.kill();
    server.waitForFinished();
  }

  void aTlsFileIsGivenByItsAbsolutePath() {
    Panel p(false, 0);
    WriteSettings("[tls]\nca = site-ca.pem\n");
    p.LoadSettings();
    p.dlg->SaySettingsProblems();
    QCOMPARE(p.prompter.boxes.size(), 1);
    // Lines count from 1: [tls] is the first and the ca line the second.
    QVERIFY2(p.prompter.boxes[0].text.contains(QStringLiteral("第 2 行：[tls] 中的文件应写绝对路径，而不是“site-ca.pem”")),
             qPrintable(p.prompter.boxes[0].text));
  }

  void theServerKilledMidHoldIsAHangUpOnce() {
    Panel p(false, 0);
    p.prompter.keepBoxesOpen = true;
    const auto server = TlsServer(p, *m_pki);
    p.OpenPort(40);
    p.Press(IDC_UP);
    QCOMPARE(p.pty.TakeFrames(1).size(), 1);
    server->Kill();
    const auto said = [&p] {
      QStringList texts;
      for (const auto& b : p.prompter.boxes) texts << b.caption + QStringLiteral(": ") + b.text;
      return texts.join(QStringLiteral(" | "));
    };
    // The hang-up, and the stop that went nowhere (whether the server's end came back as
    // an end of stream or as a reset).
    QTRY_VERIFY(p.prompter.boxes.size() >= 2);
    QVERIFY2(p.prompter.boxes.size() == 2, qPrintable(said()));
    QVERIFY2(p.prompter.boxes[0].text.startsWith(QStringLiteral("COM40 ERROR_ACCESS_DENIED，WaitCommEvent() Error Code:")), qPrintable(said()));
    QVERIFY2(p.prompter.boxes[1].text.contains(QStringLiteral("可能仍在运动")), qPrintable(said()));
    p.prompter.CloseOpenBoxes();
    QTRY_VERIFY(!p.dlg->PortOpen());
    p.Release(IDC_UP);
    QTest::qWait(200);
    QVERIFY2(p.prompter.boxes.size() == 2, qPrintable(said()));
  }

 private:
  // Empty until initTestCase; the tests dereference it without a check.
  std::unique_ptr<Pki> m_pki;
};

QTEST_MAIN(TlsTest)
#include "tls_test.moc"
