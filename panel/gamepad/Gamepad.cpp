#include "Gamepad.h"

#include "SdlLibrary.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kPollMs = 10;           // a device without an event node (a virtual one)
constexpr double kPressedAt = 0.5;    // an axis used as a button: half its travel
constexpr const char* kInputFolder = "/dev/input";

static_assert(SDL_CONTROLLER_AXIS_RIGHTY == 3 && SDL_CONTROLLER_AXIS_TRIGGERRIGHT == 5 &&
                  SDL_CONTROLLER_BUTTON_LEFTSHOULDER == 9 && SDL_CONTROLLER_BUTTON_DPAD_RIGHT == 14,
              "the mapping's input numbers are SDL's");
static_assert(SDL_HAT_UP == 1 && SDL_HAT_RIGHT == 2 && SDL_HAT_DOWN == 4 && SDL_HAT_LEFT == 8,
              "the mapping's hat bits are SDL's");

double Deflection(Sint16 raw) { return std::clamp(raw / 32767.0, -1.0, 1.0); }

// An input node that the panel may read and that has a joystick's or a gamepad's
// buttons: the kernel's own word on it, without SDL.
bool AnyJoystickNode() {
  const QStringList nodes = QDir(QString::fromLatin1(kInputFolder)).entryList({QStringLiteral("event*")}, QDir::System);
  for (const QString& node : nodes) {
    const int fd = ::open(QByteArray(kInputFolder + QByteArray("/") + node.toLatin1()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    const bool read = ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0;
    ::close(fd);
    if (!read) continue;
    for (int key = BTN_JOYSTICK; key < BTN_DIGI; ++key)
      if (keys[key / 8] & (1 << (key % 8))) return true;
  }
  return false;
}

}  // namespace

Gamepad::Gamepad(QObject* parent) : QObject(parent) {
  m_poll.setInterval(kPollMs);
  connect(&m_poll, &QTimer::timeout, this, &Gamepad::Pump);
}

Gamepad::~Gamepad() {
  Close();
  if (m_started) m_sdl->SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool Gamepad::Start(bool loadNow) {
  if (QDir(QString::fromLatin1(kInputFolder)).exists()) {
    m_hotplug = new QFileSystemWatcher({QString::fromLatin1(kInputFolder)}, this);
    // A new node is readable for the panel only once udev has set its rights.
    connect(m_hotplug, &QFileSystemWatcher::directoryChanged, this, [this] {
      for (int ms : {0, 300, 1500}) QTimer::singleShot(ms, this, [this] {
        if (!m_started && AnyJoystickNode()) StartSdl();
        Pump();
      });
    });
  }
  return loadNow || AnyJoystickNode() ? StartSdl() : true;
}

bool Gamepad::StartSdl() {
  if (m_started) return true;
  if (m_failed) return false;
  m_sdl = SdlLibrary::Load(&m_problem);
  m_failed = !m_sdl;
  if (m_failed) return false;
  // The operator watches a video window, not the panel; and the panel's own signal
  // handling ends it cleanly, so SDL must not take SIGINT and SIGTERM.
  m_sdl->SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  m_sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (m_sdl->SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    m_problem = QString::fromUtf8(m_sdl->SDL_GetError());
    m_failed = true;
    return false;
  }
  m_started = true;
  Pump();
  return true;
}

void Gamepad::Pump() {
  if (!m_started) return;
  m_sdl->SDL_PumpEvents();
  bool gone = false;
  SDL_Event e;
  while (m_sdl->SDL_PollEvent(&e) == 1) {
    if (e.type == SDL_JOYDEVICEREMOVED && e.jdevice.which == m_instance) gone = true;
  }
  if (gone) {
    Close();
    if (onGone) onGone();
    if (onDevice) onDevice();
  }
  if (!m_joystick) OpenFirst();
  if (m_joystick) ReadStates();
}

void Gamepad::OpenFirst() {
  for (int i = 0; i < m_sdl->SDL_NumJoysticks() && !m_joystick; ++i) {
    if (m_sdl->SDL_IsGameController(i)) {
      m_controller = m_sdl->SDL_GameControllerOpen(i);
      m_joystick = m_controller ? m_sdl->SDL_GameControllerGetJoystick(m_controller) : nullptr;
    } else {
      m_joystick = m_sdl->SDL_JoystickOpen(i);
    }
  }
  if (!m_joystick) return;
  m_instance = m_sdl->SDL_JoystickInstanceID(m_joystick);
  const char* name = m_controller ? m_sdl->SDL_GameControllerName(m_controller) : m_sdl->SDL_JoystickName(m_joystick);
  m_name = QString::fromUtf8(name && *name ? name : "?");
  // Every action is reported once as the device is found, so that the owner knows
  // where each input rests (a stick held over then must come back to the centre first).
  m_values.fill(std::nan(""));
  WatchDevice();
  if (onDevice) onDevice();
}

void Gamepad::Close() {
  if (m_node) {  // this may run inside the notifier's own signal: delete it later
    m_node->setEnabled(false);
    m_node->deleteLater();
    m_node = nullptr;
  }
  if (m_nodeFd >= 0) ::close(m_nodeFd);
  m_nodeFd = -1;
  m_poll.stop();
  if (m_controller) m_sdl->SDL_GameControllerClose(m_controller);
  else if (m_joystick) m_sdl->SDL_JoystickClose(m_joystick);
  m_controller = nullptr;
  m_joystick = nullptr;
  m_instance = -1;
  m_name.clear();
  m_values.fill(0.0);
}

// Wakes when the device has something: its own event node read alongside SDL's (each
// reader of an input node gets every event), drained and dropped here.
void Gamepad::WatchDevice() {
  const char* path = m_sdl->SDL_JoystickPath(m_joystick);
  if (path && *path) m_nodeFd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (m_nodeFd < 0) {
    m_poll.start();
    return;
  }
  m_node = new QSocketNotifier(m_nodeFd, QSocketNotifier::Read, this);
  connect(m_node, &QSocketNotifier::activated, this, [this] {
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(m_nodeFd, buffer, sizeof buffer)) > 0) {
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      // The node went away with its device: SDL sees the removal on the next pump.
      m_node->setEnabled(false);
      m_poll.start();
    }
    Pump();
  });
}

double Gamepad::ValueOf(const GamepadInput& in) const {
  using Kind = GamepadInput::Kind;
  switch (in.kind) {
    case Kind::ControllerAxis:
      return m_controller ? in.sign * Deflection(m_sdl->SDL_GameControllerGetAxis(m_controller, static_cast<SDL_GameControllerAxis>(in.index))) : 0;
    case Kind::ControllerButton:
      return m_controller && m_sdl->SDL_GameControllerGetButton(m_controller, static_cast<SDL_GameControllerButton>(in.index)) ? 1 : 0;
    case Kind::JoystickAxis:
      return in.index < m_sdl->SDL_JoystickNumAxes(m_joystick) ? in.sign * Deflection(m_sdl->SDL_JoystickGetAxis(m_joystick, in.index)) : 0;
    case Kind::JoystickButton:
      return in.index < m_sdl->SDL_JoystickNumButtons(m_joystick) && m_sdl->SDL_JoystickGetButton(m_joystick, in.index) ? 1 : 0;
    case Kind::JoystickHat:
      return in.index < m_sdl->SDL_JoystickNumHats(m_joystick) && (m_sdl->SDL_JoystickGetHat(m_joystick, in.index) & in.sign) ? 1 : 0;
  }
  return 0;
}

void Gamepad::ReadStates() {
  const bool controller = m_controller != nullptr;
  for (std::size_t a = 0; a < kGamepadActions; ++a) {
    const auto action = static_cast<GamepadAction>(a);
    const bool proportional = action == GamepadAction::Pan || action == GamepadAction::Tilt;
    double value = 0;
    for (const GamepadInput& in : m_map.inputs[a]) {
      if (IsControllerInput(in) != controller) continue;
      const double v = ValueOf(in);
      if (proportional) {
        if (std::fabs(v) > std::fabs(value)) value = v;
      } else if (v >= kPressedAt) {
        value = 1;
      }
    }
    if (value != m_values[a]) {
      m_values[a] = value;
      if (onAction) onAction(action, value);
    }
  }
}
