// The low-latency request on open and its undoing on close, as the line's process opens
// a tty link. No USB adapter here: this program stands in for the driver by answering
// the two serial ioctls itself, and passes every other request on to the C library.
#include "Links.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pty.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Driver { Native, Knows, Refuses, RefusesChanges };
Driver g_driver = Driver::Native;
int g_flags = 0;                  // what the pretend driver holds
std::vector<int> g_setFlags;      // each TIOCSSERIAL it was given

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (g_driver != Driver::Native && (request == TIOCGSERIAL || request == TIOCSSERIAL)) {
    if (g_driver == Driver::Refuses || (g_driver == Driver::RefusesChanges && request == TIOCSSERIAL)) {
      errno = request == TIOCSSERIAL ? EPERM : ENOTTY;
      return -1;
    }
    auto* s = static_cast<serial_struct*>(arg);
    if (request == TIOCGSERIAL) {
      *s = serial_struct{};
      s->flags = g_flags;
    } else {
      g_flags = s->flags;
      g_setFlags.push_back(s->flags);
    }
    return 0;
  }
  using Real = int (*)(int, unsigned long, void*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, arg);
}

namespace {

// The link as the line's process opens it (the low-latency request is the tty link's).
class LowLatency : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(::openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
    ::close(m_slave);  // the link must find the line free
    ::fcntl(m_master, F_SETFL, O_NONBLOCK);
    m_device = name;
    m_request.settings.baud = 115200;
    g_setFlags.clear();
  }
  void TearDown() override {
    g_driver = Driver::Native;
    ::close(m_master);
  }
  std::unique_ptr<zelk::serial::Link> Open() {
    zelk::serial::Opened o = zelk::serial::OpenLink(m_device, m_request);
    EXPECT_EQ(o.warning, zelk::serial::PortStep::None);
    return std::move(o.link);
  }
  int m_master = -1, m_slave = -1;
  std::string m_device;
  zelk::serial::OpenRequest m_request;
};

TEST_F(LowLatency, RaisedOnOpenAndLoweredOnClose) {
  g_driver = Driver::Knows;
  g_flags = 0x1234;  // ASYNC_LOW_LATENCY (0x2000) down
  auto link = Open();
  ASSERT_TRUE(link);
  ASSERT_EQ(g_setFlags.size(), 1u);
  EXPECT_EQ(g_setFlags[0], 0x1234 | ASYNC_LOW_LATENCY);
  link.reset();
  ASSERT_EQ(g_setFlags.size(), 2u);
  EXPECT_EQ(g_setFlags[1], 0x1234);
}

TEST_F(LowLatency, AFlagAlreadyUpIsLeftAsItIs) {
  g_driver = Driver::Knows;
  g_flags = 0x1234 | ASYNC_LOW_LATENCY;
  auto link = Open();
  ASSERT_TRUE(link);
  link.reset();
  EXPECT_TRUE(g_setFlags.empty());
  EXPECT_EQ(g_flags, 0x1234 | ASYNC_LOW_LATENCY);
}

TEST_F(LowLatency, ARefusalIsHarmless) {
  for (Driver d : {Driver::Refuses, Driver::RefusesChanges, Driver::Native}) {
    SCOPED_TRACE(static_cast<int>(d));
    g_driver = d;
    g_flags = 0;
    auto link = Open();
    ASSERT_TRUE(link);
    const unsigned char frame[] = "#QJUG2wPTZ0566";
    ASSERT_EQ(link->Send(frame, 14).count, 14u);
    char got[14] = {};
    std::size_t n = 0;
    for (int i = 0; i < 200 && n < sizeof got; ++i) {
      const ssize_t r = ::read(m_master, got + n, sizeof got - n);
      if (r > 0) n += static_cast<std::size_t>(r);
      else ::usleep(5000);
    }
    EXPECT_EQ(std::string(got, n), "#QJUG2wPTZ0566");
    link.reset();
    EXPECT_TRUE(g_setFlags.empty());
  }
}

}  // namespace
