// Renders the main window offscreen to PNG files, for the README: the window as it
// opens, then at its full height in Chinese and in English.
//   panel-shot OUT_DIR [--dialogs]   (--dialogs: the About box and the access-code dialog too)
//   panel-shot OUT_DIR --traffic COM<n>   the traffic window and its drift plot after
//                                         half a minute of drift trimming on that port
//   panel-shot OUT_DIR --video COM<n> ADDRESS [FOLDER]   the video view and an aim; with
//                                         FOLDER (the settings' record-dir), a recording reviewed
#include "ConfigFolder.h"
#include "ZELKApp.h"
#include "AboutDlg.h"
#include "Resource.h"
#include "AccessCode.h"
#include "PassWord.h"
#include "ReviewWindow.h"
#include "SettingsTable.h"
#include "Prompter.h"
#include "TrafficWindow.h"
#include "Aiming.h"
#include "Following.h"
#include "VideoView.h"
#include "ZELKDlg.h"

#include <QApplication>
#include <csignal>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <cstdio>

namespace {
class SilentPrompter : public Prompter {
 public:
  void MessageBox(QWidget*, const QString&, const QString&, BoxIcon) override {}
  void ShowBox(const QString&, const QString&, BoxIcon, std::function<void()> closed) override {
    if (closed) closed();
  }
  int RunModal(QDialog&) override { return -1; }
};

void RunFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

void Mouse(QWidget* w, QEvent::Type type) {
  const QPointF at(5, 5);
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
  QApplication::sendEvent(w, &e);
}

// Trims the drift of the simulated gimbal on `port` for half a minute, with the poll on.
bool TrafficShots(CZELKDlg& dlg, const QString& port, const QString& out) {
  auto* ports = qobject_cast<QComboBox*>(dlg.Control(IDC_PORT_LIST));
  const int index = ports->findText(port + QLatin1Char(' '), Qt::MatchStartsWith);
  if (index < 0) {
    std::fprintf(stderr, "panel-shot: %s is not in the port list\n", qPrintable(port));
    return false;
  }
  ports->setCurrentIndex(index);
  qobject_cast<QPushButton*>(dlg.Control(IDC_OPEN_PORT))->click();
  if (!dlg.PortOpen()) return false;
  qobject_cast<QLineEdit*>(dlg.Control(IDC_THRESHOLD))->setText(QStringLiteral("150"));
  qobject_cast<QPushButton*>(dlg.Control(IDC_SET_THRESHOLD))->click();
  qobject_cast<QPushButton*>(dlg.Control(IDC_DRIFT_POLLING))->click();
  qobject_cast<QPushButton*>(dlg.Control(IDC_CENTRE))->click();
  RunFor(4000);
  for (const int button : {IDC_DRIFT_MINUS, IDC_DRIFT_PLUS, IDC_DRIFT_MINUS}) {
    Mouse(dlg.Control(button), QEvent::MouseButtonPress);
    RunFor(button == IDC_DRIFT_PLUS ? 5000 : 3000);
    Mouse(dlg.Control(button), QEvent::MouseButtonRelease);
    RunFor(5000);
  }
  qobject_cast<QPushButton*>(dlg.Control(IDC_PHOTO))->click();
  RunFor(1500);
  TrafficWindow* w = dlg.OpenTraffic();
  w->resize(900, 520);
  RunFor(600);
  bool ok = w->grab().save(out + QStringLiteral("/traffic.png"));
  w->Tabs()->setCurrentIndex(1);
  RunFor(600);
  ok = w->grab().save(out + QStringLiteral("/traffic-drift.png")) && ok;
  return ok;
}
// The video view on the simulated gimbal's camera following a moving target; after a
// short pan to the right; then an aim under way.
bool VideoShot(CZELKDlg& dlg, const QString& port, const QString& address, const QString& out) {
  auto* ports = qobject_cast<QComboBox*>(dlg.Control(IDC_PORT_LIST));
  qobject_cast<QPushButton*>(dlg.Control(IDC_REFRESH_PORTS))->click();
  ports->setCurrentIndex(ports->findText(port + QStringLiteral(" ("), Qt::MatchStartsWith));
  qobject_cast<QPushButton*>(dlg.Control(IDC_OPEN_PORT))->click();
  VideoView* view = dlg.OpenVideo(address);
  view->resize(800, 520);
  RunFor(2500);
  bool ok = true;
  // A target waiting in the middle (gimbal-sim --target … --target-wait, its pid given):
  // locked, set going, followed for a few seconds.
  if (const qint64 sim = qEnvironmentVariableIntValue("ZELK_SHOT_SIM_PID"); sim > 0) {
    ok = dlg.Session().Follow().LockAt(QPointF(0.5, 0.5));
    RunFor(300);
    ::kill(pid_t(sim), SIGUSR2);
    RunFor(5000);
    ok = dlg.Session().Follow().Current() == Following::State::Tracking && view->grab().save(out + QStringLiteral("/follow.png")) && ok;
    dlg.Session().Follow().Cancel();
    RunFor(1000);
  }
  Mouse(dlg.Control(IDC_RIGHT), QEvent::MouseButtonPress);
  RunFor(1200);
  Mouse(dlg.Control(IDC_RIGHT), QEvent::MouseButtonRelease);
  RunFor(1500);
  ok = !view->Source().Picture().isNull() && view->grab().save(out + QStringLiteral("/video.png")) && ok;
  // A click on a point down right: the marker on its way to the centre.
  ok = dlg.Session().Aim().AimAt(QPointF(0.78, 0.64)) && ok;
  RunFor(350);
  ok = view->grab().save(out + QStringLiteral("/aim.png")) && ok;
  RunFor(3000);
  return ok;
}

// A few seconds recorded while the gimbal pans and tilts, then reviewed at its third row.
bool ReviewShot(CZELKDlg& dlg, const QString& folder, const QString& out) {
  VideoView* view = dlg.OpenVideo();
  view->Source().Record(true);
  RunFor(1200);
  for (const int button : {IDC_LEFT, IDC_UP, IDC_RIGHT}) {
    Mouse(dlg.Control(button), QEvent::MouseButtonPress);
    RunFor(700);
    Mouse(dlg.Control(button), QEvent::MouseButtonRelease);
    RunFor(700);
  }
  RunFor(1200);
  const QString segment = view->Source().RecordingState().segment;
  view->Source().Record(false);
  RunFor(1000);
  if (segment.isEmpty()) return false;
  ReviewWindow* review = dlg.OpenReview(folder + QLatin1Char('/') + segment);
  review->resize(820, 700);
  for (int i = 0; i < 100 && review->Source().Rows().size() < 3; ++i) RunFor(50);
  if (review->Source().Rows().size() < 3) return false;
  review->Source().Seek(review->Source().Rows()[2].ms * 1000);
  RunFor(1500);
  return review->grab().save(out + QStringLiteral("/review.png"));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);
  SilentPrompter prompter;
  theApp.Port().SetPortsFolder(settings::PortsFolder());
  GimbalSession session(theApp.Port(), theApp.Traffic());
  CZELKDlg dlg(prompter, session);
  dlg.SetSettings(settings::Load(settings::FilePath(), SettingsTable()), QString::fromStdString(settings::FilePath()));
  dlg.show();
  app.processEvents();
  bool ok = dlg.grab().save(out + QStringLiteral("/panel-start.png"));
  dlg.resize(dlg.width(), dlg.maximumHeight());
  app.processEvents();
  ok = dlg.grab().save(out + QStringLiteral("/panel-zh.png")) && ok;
  qobject_cast<QPushButton*>(dlg.Control(IDC_LANGUAGE))->click();
  app.processEvents();
  ok = dlg.grab().save(out + QStringLiteral("/panel-en.png")) && ok;
  if (argc > 4 && QByteArray(argv[2]) == "--video") {
    ok = VideoShot(dlg, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), out) && ok;
    if (argc > 5) ok = ReviewShot(dlg, QString::fromLocal8Bit(argv[5]), out) && ok;
  } else if (argc > 3 && QByteArray(argv[2]) == "--traffic") {
    ok = TrafficShots(dlg, QString::fromLocal8Bit(argv[3]), out) && ok;
  } else if (argc > 2 && QByteArray(argv[2]) == "--dialogs") {
    CAboutDlg about(&dlg);
    about.show();
    app.processEvents();
    ok = about.grab().save(out + QStringLiteral("/about.png")) && ok;
    PassWord password(prompter, AccessCode::Load(), &dlg);
    password.show();
    app.processEvents();
    ok = password.grab().save(out + QStringLiteral("/password.png")) && ok;
  }
  std::printf("%s\n", ok ? "written" : "failed");
  return ok ? 0 : 1;
}
